// Draws the menu background, data/gfx/menu_bg.png: a dusk sky with a quill
// feather and a scatter of stars. Rerun it when the picture should change:
//   project/make_menu_bg data/gfx/menu_bg.png
#include <cmath>
#include <cstdio>
#include <cstdlib>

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

ALLEGRO_COLOR Pixel(int x, int y)
{
    const float t = static_cast<float>(y) / height;
    float r = Mix(0.05f, 0.12f, t), g = Mix(0.08f, 0.51f, t), b = Mix(0.22f, 0.76f, t);

    if (Hash(static_cast<unsigned>(y * width + x)) % 900 == 0 && y < height * 2 / 3)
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
            const float shade = 1.0f - 0.5f * d / halfVane;
            r = 0.95f * shade;
            g = 0.88f * shade;
            b = 0.70f * shade;
        }
    }
    if (x > 140 && x <= 170 && std::fabs(y - (400.0f + (170 - x) * 0.9f)) < 1.5f)
        r = g = b = 0.2f;
    return al_map_rgb_f(r, g, b);
}
} // namespace

int main(int argc, char **argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    if (!al_init())
    {
        std::fprintf(stderr, "Error initializing Allegro.\n");
        return 1;
    }
    if (!al_init_image_addon())
    {
        std::fprintf(stderr, "Error initializing the image addon.\n");
        return 1;
    }
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_BITMAP *picture = al_create_bitmap(width, height);
    if (!picture)
    {
        std::fprintf(stderr, "Error creating the bitmap.\n");
        return 1;
    }

    al_set_target_bitmap(picture);
    al_lock_bitmap(picture, ALLEGRO_PIXEL_FORMAT_ANY, ALLEGRO_LOCK_WRITEONLY);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            al_put_pixel(x, y, Pixel(x, y));
    al_unlock_bitmap(picture);

    const bool saved = al_save_bitmap(argv[1], picture);
    al_destroy_bitmap(picture);
    if (!saved)
    {
        std::fprintf(stderr, "Error saving %s.\n", argv[1]);
        return 1;
    }
    return 0;
}
