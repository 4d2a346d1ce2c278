#include "xwindow.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <utility>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace xwindow
{
namespace
{

bool HasPid(Display *display, Window window, pid_t pid)
{
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    Atom type;
    int format;
    unsigned long count, remaining;
    unsigned char *data = nullptr;
    bool match = false;
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &remaining,
                           &data) == Success &&
        data)
    {
        match =
            count == 1 && format == 32 && *reinterpret_cast<unsigned long *>(data) == static_cast<unsigned long>(pid);
        XFree(data);
    }
    return match;
}

std::string Title(Display *display, Window window)
{
    const Atom nameAtom = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long count, remaining;
    unsigned char *data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, nameAtom, 0, 1024, False, utf8, &type, &format, &count, &remaining,
                           &data) == Success &&
        data)
    {
        title.assign(reinterpret_cast<char *>(data), count);
        XFree(data);
        return title;
    }
    char *name = nullptr;
    if (XFetchName(display, window, &name) && name)
    {
        title = name;
        XFree(name);
    }
    return title;
}

// The first viewable window under `parent`, depth first, that `matches`,
// the innermost of those nested in each other. A window manager that
// reparents puts the game's window inside its frame, so the whole tree is
// searched, not only the root's children.
// NOLINTNEXTLINE(misc-no-recursion): as deep as the window tree, a few levels
Info Search(Display *display, Window parent, const std::function<bool(Window)> &matches)
{
    Window root, grandparent, *children = nullptr;
    unsigned int count = 0;
    Info found;
    if (!XQueryTree(display, parent, &root, &grandparent, &children, &count))
        return found;
    for (unsigned int i = 0; i < count && !found.id; ++i)
    {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        // The innermost first: a frame may carry its window's title too
        // (GNOME's does, on Debian 13).
        found = Search(display, children[i], matches);
        if (!found.id && matches(children[i]))
        {
            found.id = children[i];
            found.width = attributes.width;
            found.height = attributes.height;
            found.title = Title(display, children[i]);
        }
    }
    if (children)
        XFree(children);
    return found;
}

// Other programs' windows may go while the tree is walked (a browser's
// popups, say): asking about one that has gone is no failure of the search.
// Any other error is Xlib's to report, as ever.
XErrorHandler xlibHandler = nullptr;
int IgnoreGoneWindows(Display *display, XErrorEvent *error)
{
    return error->error_code == BadWindow ? 0 : xlibHandler(display, error);
}

Info SearchUntil(Display *display, double timeoutSeconds, const std::function<bool(Window)> &matches)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    for (;;)
    {
        xlibHandler = XSetErrorHandler(IgnoreGoneWindows);
        Info found = Search(display, DefaultRootWindow(display), matches);
        XSync(display, False);
        XSetErrorHandler(xlibHandler);
        if (found.id || std::chrono::steady_clock::now() >= deadline)
            return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace

Connection::Connection(const char *name, double retrySeconds) : display(XOpenDisplay(name))
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(retrySeconds);
    while (!display && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        display = XOpenDisplay(name);
    }
}

Info Find(Display *display, pid_t pid, double timeoutSeconds)
{
    return SearchUntil(display, timeoutSeconds, [&](Window window) { return HasPid(display, window, pid); });
}

Info FindByTitle(Display *display, const std::string &title, double timeoutSeconds)
{
    return SearchUntil(display, timeoutSeconds, [&](Window window) { return Title(display, window) == title; });
}

Info FindByClass(Display *display, const std::string &windowClass, double timeoutSeconds)
{
    const auto lower = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return text;
    };
    return SearchUntil(display, timeoutSeconds,
                       [&](Window window) { return lower(ClassOf(display, window)) == lower(windowClass); });
}

std::string Shown(Display *display)
{
    std::string shown;
    // Never matches: visits every viewable window once.
    static_cast<void>(SearchUntil(display, 0.0, [&](Window window) {
        shown += Title(display, window) + " (" + ClassOf(display, window) + ")\n";
        return false;
    }));
    return shown;
}

std::string ClassOf(Display *display, Window window)
{
    XClassHint hint{};
    if (!XGetClassHint(display, window, &hint))
        return "";
    std::string name = hint.res_class ? hint.res_class : "";
    XFree(hint.res_name);
    XFree(hint.res_class);
    return name;
}

std::vector<IconFrame> Icons(Display *display, Window window)
{
    const Atom iconAtom = XInternAtom(display, "_NET_WM_ICON", False);
    Atom type;
    int format;
    unsigned long count, remaining;
    unsigned char *data = nullptr;
    std::vector<IconFrame> frames;
    // Up to 64 MB, far more than any icon: all of it at once.
    if (XGetWindowProperty(display, window, iconAtom, 0, 1L << 24, False, XA_CARDINAL, &type, &format, &count,
                           &remaining, &data) != Success ||
        !data)
        return frames;
    // Xlib hands 32-bit items over as longs, whatever their size.
    const auto *items = reinterpret_cast<const unsigned long *>(data);
    bool whole = format == 32 && remaining == 0;
    for (unsigned long at = 0; whole && at < count;)
    {
        whole = count - at >= 2;
        if (!whole)
            break;
        IconFrame frame;
        frame.width = static_cast<int>(items[at]);
        frame.height = static_cast<int>(items[at + 1]);
        const unsigned long size = items[at] * items[at + 1];
        at += 2;
        whole = count - at >= size;
        if (!whole)
            break;
        for (unsigned long i = 0; i < size; ++i)
            frame.pixels.push_back(static_cast<uint32_t>(items[at + i]));
        at += size;
        frames.push_back(std::move(frame));
    }
    XFree(data);
    if (!whole)
        frames.clear();
    return frames;
}

bool RequestClose(Display *display, Window window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
    XSync(display, False);
    return sent;
}

std::vector<uint32_t> Capture(Display *display, Window window, int &width, int &height)
{
    std::vector<uint32_t> pixels;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes))
        return pixels;
    XImage *image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image)
        return pixels;
    width = attributes.width;
    height = attributes.height;
    pixels.reserve(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const unsigned long p = XGetPixel(image, x, y);
            const auto channel = [p](unsigned long mask) {
                unsigned long value = p & mask;
                while (mask && !(mask & 1))
                {
                    mask >>= 1;
                    value >>= 1;
                }
                return static_cast<uint32_t>(value & 0xff);
            };
            pixels.push_back(channel(image->red_mask) << 16 | channel(image->green_mask) << 8 |
                             channel(image->blue_mask));
        }
    XDestroyImage(image);
    return pixels;
}

} // namespace xwindow
