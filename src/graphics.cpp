#include "graphics.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include <allegro5/allegro_image.h>

#include "game.h"
#include "platform.h"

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

namespace
{
// The byte order the image loaders write; a picture staged in it needs no
// conversion while it loads.
constexpr int stagingFormat = ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE;
// On the desktop, copying in bands keeps each lock's buffer small enough to
// be reused from the heap: a buffer the size of the picture cost as much to
// fault in as decoding it. In the browser the bands make no measurable
// difference either way.
constexpr int bandBytes = 64 * 1024;

// A copy of the staged picture as the bitmap kind and format the game asks
// for (a video bitmap, which draws fast), or null if none can be made.
ALLEGRO_BITMAP *CopyAsNewBitmap(ALLEGRO_BITMAP *staged)
{
    const int width = al_get_bitmap_width(staged);
    const int height = al_get_bitmap_height(staged);
    ALLEGRO_BITMAP *copy = al_create_bitmap(width, height);
    if (!copy)
        return nullptr;
    const ALLEGRO_LOCKED_REGION *from = al_lock_bitmap(staged, stagingFormat, ALLEGRO_LOCK_READONLY);
    if (!from)
    {
        al_destroy_bitmap(copy);
        return nullptr;
    }
    // A picture may have no pixels at all: a BMP can declare 0 by 0.
    const int bandRows = std::max(1, bandBytes / std::max(1, width * 4));
    for (int top = 0; top < height && copy; top += bandRows)
    {
        const int rows = std::min(bandRows, height - top);
        const ALLEGRO_LOCKED_REGION *to =
            al_lock_bitmap_region(copy, 0, top, width, rows, stagingFormat, ALLEGRO_LOCK_WRITEONLY);
        if (!to)
        {
            al_destroy_bitmap(copy);
            copy = nullptr;
            break;
        }
        // Pitches may be negative: rows can run upwards in memory.
        for (int row = 0; row < rows; ++row)
            std::memcpy(static_cast<char *>(to->data) + (static_cast<ptrdiff_t>(row) * to->pitch),
                        static_cast<const char *>(from->data) + (static_cast<ptrdiff_t>(top + row) * from->pitch),
                        static_cast<size_t>(width) * 4);
        al_unlock_bitmap(copy);
    }
    al_unlock_bitmap(staged);
    return copy;
}

} // namespace

int Graphics::Load(const char *filename)
{
    // The loader is the one for the name's extension. Left to itself the
    // library picks one by the file's first bytes, and a damaged picture may
    // then pass for a TGA that claims gigabytes of pixels and fills them.
    const char *extension = std::strrchr(filename, '.');
    ALLEGRO_FILE *file = extension ? al_fopen(filename, "rb") : nullptr;
    if (!file)
        return -1;
    if (ALLEGRO_BITMAP *own = nullptr; platform::LoadPicture(file, extension, &own))
    {
        al_fclose(file);
        return Keep(own);
    }

    // An image loader that fails half way can leave its bitmap behind. Staged
    // as a memory bitmap it never belongs to the display, whose destruction
    // would otherwise spin on it; the library's uninstall frees it at exit.
    const int flags = al_get_new_bitmap_flags();
    const int format = al_get_new_bitmap_format();
    al_set_new_bitmap_flags((flags & ~(ALLEGRO_VIDEO_BITMAP | ALLEGRO_CONVERT_BITMAP)) | ALLEGRO_MEMORY_BITMAP);
    al_set_new_bitmap_format(stagingFormat);
    ALLEGRO_BITMAP *picture = al_load_bitmap_f(file, extension);
    al_set_new_bitmap_flags(flags);
    al_set_new_bitmap_format(format);
    al_fclose(file);
    if (!picture)
        return -1;

    // Kept as it was staged if no other kind can hold it, as the library
    // itself falls back to a memory bitmap.
    if (ALLEGRO_BITMAP *copy = CopyAsNewBitmap(picture))
    {
        al_destroy_bitmap(picture);
        picture = copy;
    }
    return Keep(picture);
}

int Graphics::Keep(ALLEGRO_BITMAP *picture)
{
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
