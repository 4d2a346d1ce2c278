#include "graphics.h"

#include <cstdio>

#include <allegro5/allegro_image.h>

#include "game.h"

Graphics::Graphics()
{
    std::puts("Graphics Started!");
    if (!al_init_image_addon())
        game->Error("Error initializing the image addon.");
}

Graphics::~Graphics()
{
    std::puts("Graphics Stopped!");
    for (ALLEGRO_BITMAP *picture : bitmap)
        if (picture)
            al_destroy_bitmap(picture);
    al_shutdown_image_addon();
}

int Graphics::Load(const char *filename)
{
    ALLEGRO_BITMAP *picture = al_load_bitmap(filename);
    if (!picture)
        return -1;
    bitmap.push_back(picture);
    return static_cast<int>(bitmap.size()) - 1;
}

void Graphics::Blit(int id, float x, float y, int flags)
{
    if (IsValidID(id))
        al_draw_bitmap(bitmap[id], x, y, flags);
}

bool Graphics::IsValidID(int id) const
{
    if (id < 0 || id >= static_cast<int>(bitmap.size()))
        return false;
    return bitmap[id] != nullptr;
}
