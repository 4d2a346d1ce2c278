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
    // An image loader that fails half way can leave its bitmap behind. As a
    // memory bitmap it stays off the display, whose destruction would
    // otherwise spin on it; the library's uninstall frees it at exit.
    const int flags = al_get_new_bitmap_flags();
    al_set_new_bitmap_flags((flags & ~(ALLEGRO_VIDEO_BITMAP | ALLEGRO_CONVERT_BITMAP)) | ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_BITMAP *picture = al_load_bitmap(filename);
    al_set_new_bitmap_flags(flags);
    if (!picture)
        return -1;
    // Back to the kind the game asked for: a video bitmap, which draws fast.
    al_convert_bitmap(picture);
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
