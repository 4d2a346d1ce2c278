// Draws the game's art: a dusk sky with a quill feather and a scatter of
// stars, as the menu background or, cropped to the feather, as the icon.
// scripts/draw-art draws them all and packs each PNG as small as it goes:
//   draw_art menu OUTPUT.png | draw_art icon SIZE OUTPUT.png
#include <algorithm>
#include <cmath>
#include <iostream>
#include <cstdlib>
#include <cstring>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>

namespace
{
constexpr int width = 640;
constexpr int height = 480;

float Mix(float a, float b, float t)
{
    return a + (b - a) * t;
}

// Small deterministic hash, so the stars land in the same places every run.
unsigned Hash(unsigned x)
{
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

ALLEGRO_COLOR Scene(float x, float y)
{
    const float t = y / static_cast<float>(height);
    float r = Mix(0.05f, 0.12f, t), g = Mix(0.08f, 0.51f, t), b = Mix(0.22f, 0.76f, t);

    if (Hash(static_cast<unsigned>(static_cast<int>(y) * width + static_cast<int>(x))) % 900 == 0 && y < height * 2.0f / 3.0f)
        r = g = b = 0.95f;

    // The quill: a feather vane along a curved shaft from the lower left.
    const float u = (x - 170.0f) / 330.0f;
    if (u > 0.0f && u < 1.0f)
    {
        const float shaftY = 400.0f - 300.0f * u - 60.0f * std::sin(u * 3.1416f);
        const float halfVane = 55.0f * std::sin(u * 3.1416f) * (1.0f - 0.35f * u);
        const float d = std::fabs(y - shaftY);
        if (d < 2.0f)
            r = g = b = 0.98f;
        else if (d < halfVane && static_cast<int>((y - shaftY) * 0.4f + x * 0.6f) % 7 != 0)
        {
            // In 24 steps: with the sky's rows, the picture keeps under 256
            // colours, so it packs losslessly as a palette PNG.
            const float shade = 1.0f - std::floor(12.0f * d / halfVane) / 24.0f;
            r = 0.95f * shade;
            g = 0.88f * shade;
            b = 0.70f * shade;
        }
    }
    if (x > 140 && x <= 170 && std::fabs(y - (400.0f + (170 - x) * 0.9f)) < 1.5f)
        r = g = b = 0.2f;
    return al_map_rgb_f(r, g, b);
}

struct Art
{
    int size[2];
    // The part of the scene shown: left, top, width, height.
    float view[4];
    // Samples per pixel along each axis; more smooths a scaled-down view.
    int samples;
};
constexpr Art menuArt{{width, height}, {0, 0, width, height}, 1};
// The feather, square, at any size; finer sampling where it is scaled down more.
Art IconArt(int size)
{
    return {{size, size}, {130, 50, 390, 390}, std::max(1, 256 / size)};
}

ALLEGRO_COLOR Pixel(const Art &art, int x, int y)
{
    float r = 0, g = 0, b = 0;
    for (int sy = 0; sy < art.samples; ++sy)
        for (int sx = 0; sx < art.samples; ++sx)
        {
            const auto samples = static_cast<float>(art.samples);
            const float u = (static_cast<float>(x) + (static_cast<float>(sx) + 0.5f) / samples) /
                            static_cast<float>(art.size[0]);
            const float v = (static_cast<float>(y) + (static_cast<float>(sy) + 0.5f) / samples) /
                            static_cast<float>(art.size[1]);
            float cr, cg, cb;
            al_unmap_rgb_f(Scene(art.view[0] + u * art.view[2], art.view[1] + v * art.view[3]), &cr, &cg, &cb);
            r += cr;
            g += cg;
            b += cb;
        }
    const auto n = static_cast<float>(art.samples * art.samples);
    return al_map_rgb_f(r / n, g / n, b / n);
}
} // namespace

int main(int argc, char **argv)
{
    const bool menu = argc == 3 && std::strcmp(argv[1], "menu") == 0;
    const int iconSize = argc == 4 && std::strcmp(argv[1], "icon") == 0 ? static_cast<int>(std::strtol(argv[2], nullptr, 10)) : 0;
    if (!menu && (iconSize < 16 || iconSize > 1024))
    {
        std::cerr << "usage: " << argv[0] << " menu OUTPUT.png | icon SIZE OUTPUT.png\n";
        return 2;
    }
    const char *output = argv[argc - 1];
    const Art art = menu ? menuArt : IconArt(iconSize);
    if (!al_init())
    {
        std::cerr << "Error initializing Allegro.\n";
        return 1;
    }
    if (!al_init_image_addon())
    {
        std::cerr << "Error initializing the image addon.\n";
        return 1;
    }
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_BITMAP *picture = al_create_bitmap(art.size[0], art.size[1]);
    if (!picture)
    {
        std::cerr << "Error creating the bitmap.\n";
        return 1;
    }

    al_set_target_bitmap(picture);
    al_lock_bitmap(picture, ALLEGRO_PIXEL_FORMAT_ANY, ALLEGRO_LOCK_WRITEONLY);
    for (int y = 0; y < art.size[1]; ++y)
        for (int x = 0; x < art.size[0]; ++x)
            al_put_pixel(x, y, Pixel(art, x, y));
    al_unlock_bitmap(picture);

    const bool saved = al_save_bitmap(output, picture);
    al_destroy_bitmap(picture);
    if (!saved)
    {
        std::cerr << "Error saving " << output << ".\n";
        return 1;
    }
    return 0;
}
