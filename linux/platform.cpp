// The game's platform on Linux: X11.
#include "platform.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <X11/Xlib.h>

void platform::BeforeStartUp()
{
    // Status lines must reach a launcher or a log as they happen, also when
    // standard output is a pipe. With no buffer of its own, standard output
    // still works, only later.
    static_cast<void>(std::setvbuf(stdout, nullptr, _IOLBF, 0));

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
}

// Nothing outside the program waits for start-up to end.
void platform::StartedUp() {}

// Started from a terminal or a launcher, the line is in the output or the log.
void platform::ShowFatal(const char * /*message*/, const char * /*title*/) {}

const char *platform::ProgramPath()
{
    return nullptr;
}

// Allegro's own loaders read every kind of picture.
bool platform::LoadPicture(ALLEGRO_FILE * /*file*/, const char * /*extension*/, ALLEGRO_BITMAP ** /*picture*/)
{
    return false;
}
