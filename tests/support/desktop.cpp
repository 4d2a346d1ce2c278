#include "desktop.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <cstring>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

namespace
{
// A guard against a desktop that hangs; a busy machine only takes longer.
constexpr double startSeconds = 60.0;

// sway's user when the tests run as root, as CI's do.
constexpr uid_t swayUser = 65534;

bool WaitFor(const Process &session, const std::function<bool()> &ready)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(startSeconds);
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (ready())
            return true;
        if (session.Ended())
            return ready();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// The first file in `folder` whose name begins with `prefix`, or "".
std::string FileStartingWith(const std::string &folder, const std::string &prefix)
{
    std::error_code error;
    const std::filesystem::directory_iterator files(folder, error);
    const auto found = std::find_if(begin(files), end(files), [&](const std::filesystem::directory_entry &file) {
        return file.path().filename().string().rfind(prefix, 0) == 0;
    });
    return found == end(files) ? "" : found->path().string();
}

// Whether an X server answers on display `number`'s socket.
bool Answers(const std::string &number)
{
    const std::string path = "/tmp/.X11-unix/X" + number;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int client = socket(AF_UNIX, SOCK_STREAM, 0);
    if (client < 0)
        return false;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API takes a sockaddr
    const bool answered = connect(client, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    close(client);
    return answered;
}

// A command run in a session of its own, with what it writes to standard
// error on its output too: the session can be ended with all it started.
// As root, in a process namespace of its own too: a compositor's helpers
// (Xwayland, a command of its configuration) start sessions of their own,
// and only the namespace's end takes every one of them with it, also when
// the test is killed. The namespace's first process is a shell that waits
// for the command: a command that changes its user (sway's) no longer dies
// with its parent, and the first process must.
std::unique_ptr<Process> InSession(const std::vector<std::string> &command,
                                   const std::map<std::string, std::string> &env)
{
    std::vector<std::string> args{"/bin/sh", "-c", R"(exec "$@" 2>&1)", "sh"};
    if (geteuid() == 0)
        args.insert(args.end(), {"/usr/bin/unshare", "--pid", "--fork", "--kill-child", "/bin/sh", "-c",
                                 R"("$@" & wait "$!")", "sh"});
    args.insert(args.end(), command.begin(), command.end());
    return std::make_unique<Process>("/usr/bin/setsid", Process::Options{args, "/", env});
}
} // namespace

const char *NameOf(Desktop::Kind kind)
{
    switch (kind)
    {
    case Desktop::Kind::Gnome:
        return "Gnome";
    case Desktop::Kind::Sway:
        return "Sway";
    case Desktop::Kind::Xfce:
        return "Xfce";
    }
    return "?";
}

Desktop::Desktop(Kind kind, const std::string &xDisplay) : kind(kind)
{
    switch (kind)
    {
    case Kind::Gnome:
        StartGnome();
        break;
    case Kind::Sway:
        StartSway();
        break;
    case Kind::Xfce:
        StartXfce(xDisplay);
        break;
    }
}

Desktop::~Desktop()
{
    if (!session)
        return;
    // setsid made the session's first process its group's leader; its id
    // kept, as a process waited for has none.
    const pid_t group = session->Pid();
    ::kill(-group, SIGTERM);
    static_cast<void>(session->Wait(10.0));
    ::kill(-group, SIGKILL);
    RemoveStaleLocks();
}

void Desktop::RemoveStaleLocks() const
{
    // The namespace's end kills Xwayland with no time to remove its lock and
    // socket, and the lock names its pid in that namespace, which a process
    // of the machine may have: no X server would take the display again. So
    // the desktop's own displays that no server answers on any more, given
    // a moment to die, are made free here.
    for (const std::string &number : xDisplays)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (Answers(number) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (Answers(number))
            continue;
        std::error_code ignored;
        std::filesystem::remove("/tmp/.X" + number + "-lock", ignored);
        std::filesystem::remove("/tmp/.X11-unix/X" + number, ignored);
    }
}

std::string Desktop::Failure()
{
    return failure + (session ? "; it said:\n" + session->Output() : "");
}

void Desktop::StartGnome()
{
    // As GNOME runs it without a screen, with a session bus of its own; it
    // starts Xwayland and names its display in its log.
    session = InSession({"/usr/bin/dbus-run-session", "--", "/usr/bin/mutter", "--wayland", "--headless",
                         "--virtual-monitor", "1280x800"},
                        {{"XDG_RUNTIME_DIR", runtime.Path()}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
    const std::string marker = "Using public X11 display ";
    std::string display, authority;
    const bool started = WaitFor(*session, [&] {
        const std::string &said = session->Output();
        const size_t at = said.find(marker);
        if (at == std::string::npos)
            return false;
        display = said.substr(at + marker.size(), said.find_first_of(", \n", at + marker.size()) - at - marker.size());
        authority = FileStartingWith(runtime.Path(), ".mutter-Xwaylandauth.");
        return !authority.empty();
    });
    if (!started)
    {
        failure = "mutter named no X display and no X authority file";
        return;
    }
    // Its line names both of its displays: the public one, and the one of
    // its own services.
    const std::string &said = session->Output();
    const size_t at = said.find(marker);
    const std::string line = said.substr(at, said.find('\n', at) - at);
    const std::regex number(":([0-9]+)");
    for (auto found = std::sregex_iterator(line.begin(), line.end(), number); found != std::sregex_iterator(); ++found)
        xDisplays.push_back((*found)[1]);
    environment = {{"DISPLAY", display}, {"XAUTHORITY", authority}};
}

void Desktop::StartSway()
{
    // sway will not run as root: there it runs as nobody, who is given its
    // runtime folder, and lets root onto its X server.
    const bool root = geteuid() == 0;
    std::vector<std::string> asItsUser;
    if (root)
    {
        std::filesystem::permissions(runtime.Path(), std::filesystem::perms::owner_all);
        if (chown(runtime.Path().c_str(), swayUser, swayUser) != 0)
        {
            failure = "cannot give sway's user its runtime folder";
            return;
        }
        asItsUser = {"/usr/bin/setpriv", "--reuid=" + std::to_string(swayUser), "--regid=" + std::to_string(swayUser),
                     "--clear-groups"};
    }
    // Xwayland at once, not at the first X program; once it is there, its
    // display for the test.
    const std::string ready = runtime / "display";
    WriteFile(runtime / "config", std::string("xwayland force\nexec sh -c '") +
                                      (root ? "xhost +SI:localuser:root >/dev/null && " : "") + "echo \"$DISPLAY\" >" +
                                      ready + "'\n");
    std::vector<std::string> command = asItsUser;
    command.insert(command.end(), {"/usr/bin/env", "-i", "HOME=" + runtime.Path(), "XDG_RUNTIME_DIR=" + runtime.Path(),
                                   "PATH=/usr/bin:/bin",
                                   // Without a screen, a GPU or input devices.
                                   "WLR_BACKENDS=headless", "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1",
                                   "/usr/bin/sway", "-c", runtime / "config"});
    session = InSession(command, {});
    std::string display;
    const bool started = WaitFor(*session, [&] {
        display = Lines(ReadFile(ready)).empty() ? "" : Lines(ReadFile(ready)).front();
        swaySocket = FileStartingWith(runtime.Path(), "sway-ipc.");
        return !display.empty() && !swaySocket.empty();
    });
    if (!started)
    {
        failure = "sway started no Xwayland, or opened no command socket";
        return;
    }
    xDisplays.push_back(display.substr(1));
    environment = {{"DISPLAY", display}};
}

void Desktop::StartXfce(const std::string &xDisplay)
{
    // With a session bus of its own, as Xfce's session gives it: without,
    // it starts one that outlives it and stops the next xfwm4.
    session =
        InSession({"/usr/bin/dbus-run-session", "--", "/usr/bin/xfwm4", "--compositor=off"}, {{"DISPLAY", xDisplay}});
    // It manages the screen once it answers as the window manager.
    const bool started = WaitFor(*session, [&] {
        Process asked("/bin/sh", {{"-c", "exec wmctrl -m 2>&1"}, "/", {{"DISPLAY", xDisplay}}});
        return asked.Wait(startSeconds) == 0 && asked.Output().find("Name: Xfwm4") != std::string::npos;
    });
    if (!started)
    {
        failure = "xfwm4 did not take over the X server " + xDisplay;
        return;
    }
    environment = {{"DISPLAY", xDisplay}};
}

std::optional<int> Desktop::Run(const std::string &tool, const std::vector<std::string> &args,
                                const std::map<std::string, std::string> &env)
{
    Process run(tool, {args, "/", env});
    return run.Wait(startSeconds);
}

bool Desktop::Close(unsigned long window)
{
    // sway's criteria name an Xwayland window by its X id, in decimal.
    if (kind == Kind::Sway)
        return Run("/usr/bin/swaymsg", {"[id=" + std::to_string(window) + "] kill"}, {{"SWAYSOCK", swaySocket}}) == 0;
    std::ostringstream id;
    id << "0x" << std::hex << window;
    return Run("/usr/bin/wmctrl", {"-i", "-c", id.str()}, environment) == 0;
}
