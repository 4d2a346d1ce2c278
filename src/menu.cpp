#include "menu.h"

#include <algorithm>
#include <cstdio>

#include "game.h"
#include "graphics.h"

namespace
{
constexpr const char *backgroundPath = "gfx/menu_bg.png";
enum MenuPicture
{
    MENU_PICTURE_BACKGROUND = 0,
};
} // namespace

Menu::Menu()
{
    std::puts("Menu Started!");
    std::fill(std::begin(gfx), std::end(gfx), -1);
    // A missing background is not fatal: the menu simply has no picture.
    gfx[MENU_PICTURE_BACKGROUND] = game->gfx->Load(backgroundPath);
}

Menu::~Menu()
{
    std::puts("Menu Stopped!");
}

void Menu::Render()
{
    // The menu shows the background colour alone for now; the picture is
    // loaded and kept in gfx for the screen to come. A test build draws it,
    // to compare the browser's drawing with the desktop's.
#ifdef QUILLORN_MENU_DRAWS_PICTURE
    game->gfx->Blit(gfx[MENU_PICTURE_BACKGROUND], 0, 0, 0);
#endif
}
