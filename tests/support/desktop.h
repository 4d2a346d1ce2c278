#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "process.h"

// A desktop that players run, headless, with the X server that X programs
// such as the game use on it: GNOME's compositor (mutter) and sway, each
// through Xwayland, and Xfce's window manager (xfwm4) on the test's own X
// server. Stopped, with all it started, with the object.
class Desktop
{
public:
    enum class Kind
    {
        Gnome,
        Sway,
        Xfce,
    };

    // Xfce's window manager takes `xDisplay`; the compositors make their own.
    Desktop(Kind kind, const std::string &xDisplay);
    ~Desktop();
    Desktop(const Desktop &) = delete;
    Desktop &operator=(const Desktop &) = delete;

    // What a program on this desktop finds in its environment: its X
    // display, and the X authority file where its X server asks for one.
    // Empty if the desktop did not start.
    const std::map<std::string, std::string> &Environment() const { return environment; }

    // Why it did not start: what it said.
    std::string Failure();

    // Asks the desktop to close the window as its own close does: GNOME's
    // and Xfce's on _NET_CLOSE_WINDOW (as their close buttons and taskbars
    // do), sway's with its kill command. Returns whether it took the request.
    bool Close(unsigned long window);

private:
    void StartGnome();
    void StartSway();
    void StartXfce(const std::string &xDisplay);
    // Frees the desktop's own X displays that its end left locked.
    void RemoveStaleLocks() const;
    // Runs one of the desktop's tools; its status.
    static std::optional<int> Run(const std::string &tool, const std::vector<std::string> &args,
                                  const std::map<std::string, std::string> &env);

    Kind kind;
    TempDir runtime; // XDG_RUNTIME_DIR, and the home of sway's user
    std::unique_ptr<Process> session;
    std::map<std::string, std::string> environment;
    std::string swaySocket;
    std::vector<std::string> xDisplays; // its Xwayland's, by number
    std::string failure;
};

// The desktop's name, for test names and messages.
const char *NameOf(Desktop::Kind kind);
