#include "game.h"
#include "platform.h"

int main()
{
    platform::BeforeStartUp();
    Game::Create();
    platform::StartedUp();
    game->Run();
    game.reset();
    return 0;
}
