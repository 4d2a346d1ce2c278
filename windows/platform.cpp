// The game's platform on Windows.
#include "platform.h"

#include <cstdio>
#include <utility>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <allegro5/allegro_windows.h>

namespace
{
// The program's icon group in its resources (windows/quillorn.rc.in).
constexpr WORD iconResource = 1;

// The icon's edge in pixels for `metric` (SM_CXSMICON, the title bar's;
// SM_CXICON, Alt-Tab's and the taskbar's) at the window's scaling. Allegro
// makes the game aware of each screen's scaling; Windows before 10 knows
// only the system's.
int IconSize(HWND window, int metric)
{
    using DpiForWindow = UINT(WINAPI *)(HWND);
    using MetricsForDpi = int(WINAPI *)(int, UINT);
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    // GetProcAddress gives every function one type.
    const auto dpiForWindow = reinterpret_cast<DpiForWindow>(
        reinterpret_cast<void (*)()>(GetProcAddress(user32, "GetDpiForWindow")));
    const auto metricsForDpi = reinterpret_cast<MetricsForDpi>(
        reinterpret_cast<void (*)()>(GetProcAddress(user32, "GetSystemMetricsForDpi")));
    if (dpiForWindow && metricsForDpi)
        return metricsForDpi(metric, dpiForWindow(window));
    return GetSystemMetrics(metric);
}

// Gives the window the program's own icon, at the sizes its scaling asks
// for, in place of the system's default. The window owns each icon: the one
// it had is destroyed here, and the last by Allegro with the window.
void SetIcons(HWND window)
{
    for (const auto &[kind, metric] : {std::pair{ICON_SMALL, SM_CXSMICON}, {ICON_BIG, SM_CXICON}})
    {
        const int size = IconSize(window, metric);
        auto *icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(iconResource),
                                                   IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
        if (!icon)
            continue;
        if (auto *old = reinterpret_cast<HICON>(SendMessageW(window, WM_SETICON, kind, reinterpret_cast<LPARAM>(icon))))
            DestroyIcon(old);
    }
}

// Moved to a screen of another scaling, the window takes the sizes that
// scaling asks for. Allegro handles the message as ever.
bool OnWindowMessage(ALLEGRO_DISPLAY *display, UINT message, WPARAM /*wparam*/, LPARAM /*lparam*/,
                     LRESULT * /*result*/, void * /*userdata*/)
{
    if (message == WM_DPICHANGED)
        SetIcons(al_get_win_window_handle(display));
    return false;
}
} // namespace

void platform::BeforeStartUp()
{
    // A windowed program gets no output of its own. Started from a console,
    // its lines go to that console (attached already is fine too); sent to a
    // file or a pipe, they stay there.
    if (GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_UNKNOWN &&
        (AttachConsole(ATTACH_PARENT_PROCESS) || GetLastError() == ERROR_ACCESS_DENIED))
        static_cast<void>(std::freopen("CONOUT$", "w", stdout));
    // Status lines must reach a launcher or a log as they happen. The C
    // runtime has no line buffering: each write goes out at once. With no
    // buffer of its own, standard output still works, only later.
    static_cast<void>(std::setvbuf(stdout, nullptr, _IONBF, 0));
}

ALLEGRO_DISPLAY *platform::CreateDisplay(int width, int height)
{
    // Allegro's window class has no icon, and Allegro never loads the
    // program's: the window takes it here, as soon as it exists.
    ALLEGRO_DISPLAY *display = al_create_display(width, height);
    if (!display)
        return nullptr;
    SetIcons(al_get_win_window_handle(display));
    static_cast<void>(al_win_add_window_callback(display, OnWindowMessage, nullptr));
    return display;
}

// Nothing outside the program waits for start-up to end.
void platform::StartedUp() {}

void platform::ShowFatal(const char *message, const char *title)
{
    // Started by a double-click, a windowed program's lines reach nobody: the
    // player reads this one in a box instead, once the window has gone.
    if (!GetConsoleWindow() && GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_UNKNOWN)
        MessageBoxA(nullptr, message, title, MB_OK | MB_ICONERROR);
}

const char *platform::ProgramPath()
{
    return nullptr;
}

// Windows' own loader reads every kind of picture already, through Allegro.
bool platform::LoadPicture(ALLEGRO_FILE * /*file*/, const char * /*extension*/, ALLEGRO_BITMAP ** /*picture*/)
{
    return false;
}
