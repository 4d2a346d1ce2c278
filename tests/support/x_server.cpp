#include "x_server.h"

#include <csignal>

#include <chrono>
#include <filesystem>
#include <thread>

#include "paths.h"

namespace
{
// The suite runs a server for each test at once, and so may a chroot beside
// it, which shares this machine's abstract X sockets. sway's Xwayland looks
// for a free display among the first 33 alone, so the tests' servers take
// theirs from 100 on and leave those to the desktops.
constexpr int firstDisplay = 100;
constexpr int lastDisplay = 999;
} // namespace

XServer::XServer()
{
    for (int number = firstDisplay; number <= lastDisplay && name.empty(); ++number)
    {
        // Taken by a live server, or by a dead one that the desktops' tests
        // free: either way not ours to try.
        const std::string display = std::to_string(number);
        if (std::filesystem::exists("/tmp/.X" + display + "-lock"))
            continue;
        // Without -noreset the server resets when its last client leaves, and
        // a game that connects meanwhile cannot open its display. A server
        // that finds the display taken after all (by a test beside, or on the
        // abstract socket alone) ends at once, and the next is tried.
        server = std::make_unique<Process>(testpaths::xvfb,
                                           Process::Options{{":" + display, "-displayfd", "1", "-screen", "0",
                                                             "1280x1024x24", "-nolisten", "tcp", "-noreset"},
                                                            ".",
                                                            {}});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (name.empty() && !server->Ended() && std::chrono::steady_clock::now() < deadline)
        {
            const std::vector<std::string> lines = Lines(server->Output());
            if (lines.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            else
                name = ":" + lines.front();
        }
        if (name.empty() && !server->Ended())
            break; // hung: no other display would fare better
    }
}

XServer::~XServer()
{
    // Asked to end, it removes its lock file and socket; killed, it leaves them.
    // (Past the wait, Wait kills it.)
    if (server && !server->Ended())
    {
        ::kill(server->Pid(), SIGTERM);
        static_cast<void>(server->Wait(10.0));
    }
}

void XServer::Kill()
{
    if (!server)
        return;
    if (!server->Ended())
        ::kill(server->Pid(), SIGKILL);
    static_cast<void>(server->Wait(10.0));
}
