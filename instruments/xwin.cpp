// Drives a program's window from a script, as a window manager would:
//   xwin find PID [SECONDS]   prints "WINDOW WIDTHxHEIGHT TITLE" once it is shown
//   xwin close PID            asks the window to close (WM_DELETE_WINDOW)
//   xwin shot PID FILE.png    saves the window's picture
//   xwin pixel PID X Y        prints the pixel as "R G B"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>

#include "xwindow.h"

namespace
{
constexpr double findTimeoutSeconds = 10.0;

int Usage()
{
    std::cerr << "usage: xwin find PID [SECONDS] | close PID | shot PID FILE.png | pixel PID X Y\n";
    return 2;
}

bool SavePng(const std::vector<uint32_t> &pixels, int width, int height, const char *path)
{
    if (!al_init() || !al_init_image_addon())
        return false;
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_BITMAP *picture = al_create_bitmap(width, height);
    if (!picture)
        return false;
    al_set_target_bitmap(picture);
    al_lock_bitmap(picture, ALLEGRO_PIXEL_FORMAT_ANY, ALLEGRO_LOCK_WRITEONLY);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const uint32_t p = pixels[static_cast<size_t>(y) * width + x];
            al_put_pixel(x, y, al_map_rgb(p >> 16 & 0xff, p >> 8 & 0xff, p & 0xff));
        }
    al_unlock_bitmap(picture);
    const bool saved = al_save_bitmap(path, picture);
    al_destroy_bitmap(picture);
    return saved;
}
} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return Usage();
    const char *command = argv[1];
    const auto pid = static_cast<pid_t>(std::strtol(argv[2], nullptr, 10));

    const xwindow::Connection x;
    if (!x.display)
    {
        std::cerr << "xwin: cannot open the X display\n";
        return 1;
    }
    const double timeout = std::strcmp(command, "find") == 0 && argc > 3 ? std::strtod(argv[3], nullptr) : findTimeoutSeconds;
    const xwindow::Info window = xwindow::Find(x.display, pid, timeout);
    if (!window.id)
    {
        std::cerr << "xwin: no window of process " << pid << "\n";
        return 1;
    }

    if (std::strcmp(command, "find") == 0)
    {
        std::printf("0x%lx %dx%d %s\n", window.id, window.width, window.height, window.title.c_str());
        return 0;
    }
    if (std::strcmp(command, "close") == 0)
        return xwindow::RequestClose(x.display, window.id) ? 0 : 1;

    int width = 0, height = 0;
    const std::vector<uint32_t> pixels = xwindow::Capture(x.display, window.id, width, height);
    if (pixels.empty())
    {
        std::cerr << "xwin: cannot read the window's pixels\n";
        return 1;
    }
    if (std::strcmp(command, "shot") == 0 && argc == 4)
        return SavePng(pixels, width, height, argv[3]) ? 0 : 1;
    if (std::strcmp(command, "pixel") == 0 && argc == 5)
    {
        const auto px = static_cast<int>(std::strtol(argv[3], nullptr, 10));
        const auto py = static_cast<int>(std::strtol(argv[4], nullptr, 10));
        if (px < 0 || py < 0 || px >= width || py >= height)
            return Usage();
        const uint32_t p = pixels[static_cast<size_t>(py) * width + px];
        std::printf("%u %u %u\n", p >> 16 & 0xff, p >> 8 & 0xff, p & 0xff);
        return 0;
    }
    return Usage();
}
