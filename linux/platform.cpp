// The game's platform on Linux: X11.
// al_x_set_initial_icon is in Allegro's unstable API: this file alone uses it.
#define ALLEGRO_UNSTABLE
#include "platform.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <allegro5/allegro_x.h>
#include <png.h>

#include "icons.h"

namespace
{
// One size of the icon as a memory bitmap, each pixel as its PNG has it,
// with straight alpha, as X's _NET_WM_ICON takes it; null when it cannot be
// read.
ALLEGRO_BITMAP *IconFrame(const icons::Icon &icon)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, icon.png, icon.length))
        return nullptr;
    image.format = PNG_FORMAT_RGBA;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    // It lets the image go however it ends.
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
        return nullptr;

    ALLEGRO_STATE state;
    al_store_state(&state, ALLEGRO_STATE_NEW_BITMAP_PARAMETERS);
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    // R, G, B, A in memory, as libpng wrote them.
    al_set_new_bitmap_format(ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE);
    ALLEGRO_BITMAP *frame = al_create_bitmap(static_cast<int>(image.width), static_cast<int>(image.height));
    al_restore_state(&state);
    if (!frame)
        return nullptr;
    ALLEGRO_LOCKED_REGION *region = al_lock_bitmap(frame, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_WRITEONLY);
    if (!region)
    {
        al_destroy_bitmap(frame);
        return nullptr;
    }
    const size_t row = PNG_IMAGE_ROW_STRIDE(image);
    for (size_t y = 0; y < image.height; ++y)
        std::memcpy(static_cast<unsigned char *>(region->data) + (static_cast<ptrdiff_t>(y) * region->pitch),
                    pixels.data() + (y * row), row);
    al_unlock_bitmap(frame);
    return frame;
}
} // namespace

void platform::BeforeStartUp()
{
    // Status lines must reach a launcher or a log as they happen, also when
    // standard output is a pipe. With no buffer of its own, standard output
    // still works, only later.
    static_cast<void>(std::setvbuf(stdout, nullptr, _IOLBF, 0));

    // Losing the X server would end the game through Xlib's exit on the
    // library's event thread while this thread still draws, and crash it.
    // Stop at once instead, with one line, and without the shutdown, which
    // would only talk to the server that is gone. Both threads may find it
    // gone: the first to do so ends the process, and the other waits for it.
    XSetIOErrorHandler([](Display *) -> int {
        static std::atomic_flag ending = ATOMIC_FLAG_INIT;
        while (ending.test_and_set())
            std::this_thread::sleep_for(std::chrono::seconds(1));
        std::puts("Lost the connection to the display.");
        std::_Exit(EXIT_FAILURE);
    });
}

ALLEGRO_DISPLAY *platform::CreateDisplay(int width, int height)
{
    // The icon's every size, for the desktop to take the one it shows; a
    // size that cannot be read is left out, and the game goes on without it.
    std::vector<ALLEGRO_BITMAP *> frames;
    for (size_t i = 0; i < icons::count; ++i)
        if (ALLEGRO_BITMAP *frame = IconFrame(icons::all[i]))
            frames.push_back(frame);
    // Allegro puts its own icon on a new window before it shows it: the
    // largest of the game's is there instead, from the first frame.
    if (!frames.empty())
        static_cast<void>(al_x_set_initial_icon(frames.back()));

    ALLEGRO_DISPLAY *display = al_create_display(width, height);
    // The failure stops the game: the library's uninstall destroys the
    // frames, with all else it made.
    if (!display)
        return nullptr;
    if (!frames.empty())
        al_set_display_icons(display, static_cast<int>(frames.size()), frames.data());
    for (ALLEGRO_BITMAP *frame : frames)
        al_destroy_bitmap(frame);
    return display;
}

// Nothing outside the program waits for start-up to end.
void platform::StartedUp() {}

// Started from a terminal or a launcher, the line is in the output or the log.
void platform::ShowFatal(const char * /*message*/, const char * /*title*/) {}

const char *platform::ProgramPath()
{
    return nullptr;
}

// Allegro's own loaders read every kind of picture.
bool platform::LoadPicture(ALLEGRO_FILE * /*file*/, const char * /*extension*/, ALLEGRO_BITMAP ** /*picture*/)
{
    return false;
}
