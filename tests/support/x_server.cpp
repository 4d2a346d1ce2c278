#include "x_server.h"

#include <csignal>

#include <chrono>
#include <thread>

#include "paths.h"

XServer::XServer()
    // Without -noreset the server resets when its last client leaves, and a
    // game that connects meanwhile cannot open its display.
    : server(testpaths::xvfb,
             {{"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"}, ".", {}})
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (name.empty() && !server.Ended() && std::chrono::steady_clock::now() < deadline)
    {
        const std::vector<std::string> lines = Lines(server.Output());
        if (lines.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        else
            name = ":" + lines.front();
    }
}

XServer::~XServer()
{
    // Asked to end, it removes its lock file and socket; killed, it leaves them.
    // (Past the wait, Wait kills it.)
    if (!server.Ended())
    {
        ::kill(server.Pid(), SIGTERM);
        static_cast<void>(server.Wait(10.0));
    }
}

void XServer::Kill()
{
    if (!server.Ended())
        ::kill(server.Pid(), SIGKILL);
    static_cast<void>(server.Wait(10.0));
}
