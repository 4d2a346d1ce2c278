#include <cstdio>

#include "game.h"

int main(int, char **)
{
    // Status lines must reach a launcher or a log as they happen, also when
    // standard output is a pipe. Windows' C runtime has no line buffering:
    // there each write goes out at once.
#ifdef _WIN32
    std::setvbuf(stdout, nullptr, _IONBF, 0);
#else
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
#endif

    Game::Create();
    game->Run();
    game.reset();
    return 0;
}
