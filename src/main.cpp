#include <cstdio>

#include "game.h"

int main(int, char **)
{
    // Status lines must reach a launcher or a log as they happen, also when
    // standard output is a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    Game::Create();
    game->Run();
    game.reset();
    return 0;
}
