#pragma once

#include <memory>

#include <allegro5/allegro.h>

#include "fwd/game.h"

class Game
{
public:
    // Builds the game into the holder `game`; on a start-up failure the
    // process ends inside this call with exit status 1.
    static void Create();

    ~Game();
    Game(const Game &) = delete;
    Game &operator=(const Game &) = delete;

    // Prints the message as one line and ends the process with status 1.
    [[noreturn]] void Error(const char *format, ...) __attribute__((format(printf, 2, 3)));

    // The frame loop; returns once the window has been closed.
    void Run();

    // The components reach the registry and the menu through the game.
    std::unique_ptr<Graphics> gfx;  // NOLINT(misc-non-private-member-variables-in-classes)
    std::unique_ptr<Menu> menu;     // NOLINT(misc-non-private-member-variables-in-classes)

private:
    Game();

    void UpdateEventSystem();
    void Quit() { quit = true; }
    void Clear(int r, int g, int b);
    void Flip();

    ALLEGRO_DISPLAY *display = nullptr;
    ALLEGRO_TIMER *timer = nullptr;
    ALLEGRO_EVENT_QUEUE *queue = nullptr;
    ALLEGRO_EVENT event{};
    GAME_STATE state = GAME_STATE_MENU;
    bool quit = false;
    bool ticked = false;

    // The loop tests drive single passes and inspect the loop's fields.
    friend class GameLoopTest;
};

// The one game; every component reaches it through this holder.
extern std::unique_ptr<Game> game;

