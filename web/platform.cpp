// The game's platform in the browser: Emscripten, with the page's JavaScript
// in platform.js beside this file.
#include "platform.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <strings.h>

#include <allegro5/allegro_opengl.h>
#include <emscripten/emscripten.h>

#include "game.h"

// In platform.js.
extern "C"
{
    // Decodes the PNG in the bytes, away from the page's thread, while the game
    // waits for it, and keeps the picture until UploadPicture takes it. Returns
    // whether it could be decoded.
    int DecodePicture(const unsigned char *bytes, size_t size, int premultiply, int *width, int *height);
    // Into the texture's top left corner, leaving the context as it was; with no
    // texture, the picture is only let go. Returns whether it was uploaded.
    int UploadPicture(unsigned int texture);
    // Tells the page that start-up is over.
    void TellThePageStartUpIsOver();
}

// Leaving or closing the page is the close request, and the page calls this
// on it (pagehide): the loop, waiting inside a present, never gets control
// back, so the game shuts down here, as after Run. The forced exit ends the
// program for good; a plain exit would leave that waiting loop to wake up in
// a game that no longer exists.
extern "C" EMSCRIPTEN_KEEPALIVE void LeavePage()
{
    game.reset();
    emscripten_force_exit(EXIT_SUCCESS);
}

void platform::BeforeStartUp()
{
    // Status lines must reach the page's console as they happen. With no
    // buffer of its own, standard output still works, only later.
    static_cast<void>(std::setvbuf(stdout, nullptr, _IOLBF, 0));
    // SDL listens for keys on the whole page and swallows Tab, which would
    // take the page's controls from keyboard players. The game reads no keys
    // yet: SDL listens on the canvas alone, which takes no focus.
    setenv("SDL_EMSCRIPTEN_KEYBOARD_ELEMENT", "#canvas", 1);
}

// The page's icons are the page's: the canvas has none of its own.
ALLEGRO_DISPLAY *platform::CreateDisplay(int width, int height)
{
    return al_create_display(width, height);
}

// The page cannot tell from the program's start when its first frame comes:
// start-up waits for the browser's picture decoder.
void platform::StartedUp()
{
    TellThePageStartUpIsOver();
}

// The page shows the game's lines itself.
void platform::ShowFatal(const char * /*message*/, const char * /*title*/) {}

// PhysicsFS finds the program's folder from the running executable; a page
// has none, so it is given a path in the working directory.
const char *platform::ProgramPath()
{
    return "./quillorn";
}

// The browser decodes a PNG itself, and the program has no PNG decoder of
// its own: a video bitmap holding the PNG in the file, or null if it cannot
// be read, decoded or held in a texture. Other kinds load as on the desktop.
bool platform::LoadPicture(ALLEGRO_FILE *file, const char *extension, ALLEGRO_BITMAP **picture)
{
    if (strcasecmp(extension, ".png") != 0)
        return false;
    *picture = nullptr;
    const int64_t size = al_fsize(file);
    if (size <= 0)
        return true;
    std::vector<unsigned char> bytes(static_cast<size_t>(size));
    if (al_fread(file, bytes.data(), bytes.size()) != bytes.size())
        return true;
    // As the library's own loader does, unless the game asks otherwise.
    const bool premultiply = !(al_get_new_bitmap_flags() & ALLEGRO_NO_PREMULTIPLIED_ALPHA);
    int width = 0;
    int height = 0;
    if (!DecodePicture(bytes.data(), bytes.size(), premultiply, &width, &height))
        return true;
    // A texture of RGBA bytes, the order the picture is uploaded in.
    const int format = al_get_new_bitmap_format();
    al_set_new_bitmap_format(ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE);
    ALLEGRO_BITMAP *uploaded = al_create_bitmap(width, height);
    al_set_new_bitmap_format(format);
    if (!UploadPicture(uploaded ? al_get_opengl_texture(uploaded) : 0) && uploaded)
    {
        al_destroy_bitmap(uploaded);
        uploaded = nullptr;
    }
    *picture = uploaded;
    return true;
}
