#pragma once

// Shared by every component that needs to name the game's states or types
// without pulling in the headers that define them.

class Game;
class Graphics;
class Menu;

enum GAME_STATE
{
    GAME_STATE_MENU = 0,
    GAME_STATE_PLAY = 1,
};
