#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include <X11/Xlib.h>

// What the tests and the launcher need from the X server, done the way a
// window manager would: find a program's window by its process id, read its
// size, title and pixels, and ask it to close.
namespace xwindow
{

struct Connection
{
    // A busy X server can turn a new client away for a moment: tries again
    // for up to retrySeconds before giving up (display is then null).
    explicit Connection(const char *name = nullptr, double retrySeconds = 10.0);
    ~Connection()
    {
        if (display)
            XCloseDisplay(display);
    }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // The tests and tools make their X calls on it directly.
    Display *display; // NOLINT(misc-non-private-member-variables-in-classes)
};

struct Info
{
    Window id = 0;
    int width = 0;
    int height = 0;
    std::string title;
};

// The first viewable top-level window whose _NET_WM_PID is pid, waiting up to
// timeoutSeconds for it to appear; id is 0 if none did.
Info Find(Display *display, pid_t pid, double timeoutSeconds);

// The same for the first whose title is `title`: for a program whose window
// belongs to another process, such as a Windows program under Wine.
Info FindByTitle(Display *display, const std::string &title, double timeoutSeconds);

// The same for the first whose WM_CLASS has the class `windowClass`, in
// any case (GTK 3 names zenity's "Zenity", GTK 4 "zenity"): a program's
// window found without its title, which the test may be checking.
Info FindByClass(Display *display, const std::string &windowClass, double timeoutSeconds);

// The viewable windows, "TITLE (CLASS)" one a line, innermost first: what a
// test that found nothing saw instead.
std::string Shown(Display *display);

// The class half of the window's WM_CLASS, which a desktop matches with a
// menu entry's StartupWMClass; empty if it has none.
std::string ClassOf(Display *display, Window window);

// One picture of a window's icon, as _NET_WM_ICON holds it.
struct IconFrame
{
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels; // 0xAARRGGBB, straight alpha, row by row
};

// Every picture of the window's _NET_WM_ICON, in its order; empty if it has
// none, or the property is cut short.
std::vector<IconFrame> Icons(Display *display, Window window);

// Sends the WM_DELETE_WINDOW request a window manager sends for the close button.
bool RequestClose(Display *display, Window window);

// The window's pixels as 0xRRGGBB, row by row; empty if it cannot be read.
std::vector<uint32_t> Capture(Display *display, Window window, int &width, int &height);

} // namespace xwindow
