// The game's platform on Windows.
#include "platform.h"

#include <cstdio>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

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
