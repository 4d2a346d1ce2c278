#include <cstdio>
#include <cstdlib>

#include "game.h"

#ifdef __EMSCRIPTEN__
#include <emscripten/emscripten.h>
#endif
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif
#ifdef __linux__
#include <atomic>
#include <chrono>
#include <thread>

#include <X11/Xlib.h>
#endif

#ifdef __EMSCRIPTEN__
// Leaving or closing the page is the close request, and the page calls this
// on it (pagehide): the loop, waiting inside a present, never gets control
// back, so the game shuts down here, as after Run. The forced exit ends the
// program for good; a plain exit would leave that waiting loop to wake up in
// a game that no longer exists.
extern "C" EMSCRIPTEN_KEEPALIVE void LeavePage()
{
    game.reset();
    emscripten_force_exit(EXIT_SUCCESS);
}
#endif

int main()
{
#ifdef _WIN32
    // A windowed program gets no output of its own. Started from a console,
    // its lines go to that console (attached already is fine too); sent to a
    // file or a pipe, they stay there.
    if (GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_UNKNOWN &&
        (AttachConsole(ATTACH_PARENT_PROCESS) || GetLastError() == ERROR_ACCESS_DENIED))
        static_cast<void>(std::freopen("CONOUT$", "w", stdout));
#endif
    // Status lines must reach a launcher or a log as they happen, also when
    // standard output is a pipe. Windows' C runtime has no line buffering:
    // there each write goes out at once.
#ifdef _WIN32
    const int mode = _IONBF;
#else
    const int mode = _IOLBF;
#endif
    // With no buffer of its own, standard output still works, only later.
    static_cast<void>(std::setvbuf(stdout, nullptr, mode, 0));

#ifdef __linux__
    // Losing the X server would end the game through Xlib's exit on the
    // library's event thread while this thread still draws, and crash it.
    // Stop at once instead, with one line, and without the shutdown, which
    // would only talk to the server that is gone. Both threads may find it
    // gone: the first to do so ends the process, and the other waits for it.
    XSetIOErrorHandler([](Display *) -> int {
        static std::atomic_flag ending = ATOMIC_FLAG_INIT;
        while (ending.test_and_set())
            std::this_thread::sleep_for(std::chrono::seconds(1));
        std::puts("Lost the connection to the display.");
        std::_Exit(EXIT_FAILURE);
    });
#endif
#ifdef __EMSCRIPTEN__
    // SDL listens for keys on the whole page and swallows Tab, which would
    // take the page's controls from keyboard players. The game reads no keys
    // yet: SDL listens on the canvas alone, which takes no focus.
    setenv("SDL_EMSCRIPTEN_KEYBOARD_ELEMENT", "#canvas", 1);
#endif
    Game::Create();
#ifdef __EMSCRIPTEN__
    // The page cannot tell from the program's start when its first frame
    // comes: start-up waits for the browser's picture decoder.
    EM_ASM(if (Module.onStartedUp) Module.onStartedUp(););
#endif
    game->Run();
    game.reset();
    return 0;
}
