#pragma once

#include <cstdint>

// The screen shown while the game is in GAME_STATE_MENU.
class Menu
{
public:
    Menu();
    ~Menu();
    Menu(const Menu &) = delete;
    Menu &operator=(const Menu &) = delete;

    void Render();

private:
    // IDs of the menu's pictures in the game's registry; -1 where none.
    int32_t gfx[10];
};
