// The bitmap registry against the real library, mostly on memory bitmaps.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>

#include "graphics.h"
#include "process.h"

namespace
{
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

class RegistryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Here, not in SetUpTestSuite: GoogleTest skips a suite whose set-up fails.
        ASSERT_TRUE(al_init());
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        CaptureStdout();
        gfx = std::make_unique<Graphics>();
        EXPECT_EQ(GetCapturedStdout(), "Graphics Started!\n");
        red = SavePicture("red.png", al_map_rgb(255, 0, 0));
        green = SavePicture("green.png", al_map_rgb(0, 255, 0));
        corrupt = dir / "corrupt.png";
        WriteFile(corrupt, "\x89PNG\r\n\x1a\ncut short");
        // A 24-bit BMP of 0 by 0 pixels: a file header and an info header.
        noPixels = dir / "no-pixels.bmp";
        const unsigned char bmp[54] = {'B', 'M', 54, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,  40,
                                       0,   0,   0,  0, 0, 0, 0, 0, 0, 0, 0,  1, 0, 24, 0};
        WriteFile(noPixels, std::string(reinterpret_cast<const char *>(bmp), sizeof bmp));
    }

    std::string SavePicture(const std::string &name, ALLEGRO_COLOR colour)
    {
        ALLEGRO_BITMAP *picture = al_create_bitmap(4, 4);
        al_set_target_bitmap(picture);
        al_clear_to_color(colour);
        std::string path = dir / name;
        EXPECT_TRUE(al_save_bitmap(path.c_str(), picture));
        al_destroy_bitmap(picture);
        return path;
    }

    TempDir dir;
    std::unique_ptr<Graphics> gfx;
    std::string red, green, corrupt, noPixels;
};

TEST_F(RegistryTest, IdsCountFromZeroInLoadOrderAndFailedLoadsUseNone)
{
    // A sound picture whose name has no extension, or another kind's: the
    // loader goes by the name, never by the bytes.
    const std::string unnamed = dir / "no-extension", misnamed = dir / "png-named.bmp";
    WriteFile(unnamed, ReadFile(red));
    WriteFile(misnamed, ReadFile(red));
    const struct
    {
        std::string file;
        int id;
    } loads[] = {
        {red, 0},      {dir / "missing.png", -1}, {green, 1}, {corrupt, -1}, {unnamed, -1}, {misnamed, -1},
        {red, 2},      {noPixels, 3},
    };
    for (const auto &load : loads)
        EXPECT_EQ(gfx->Load(load.file.c_str()), load.id) << load.file;
}

TEST_F(RegistryTest, OnlyLoadedIdsAreValid)
{
    ASSERT_EQ(gfx->Load(red.c_str()), 0);
    ASSERT_EQ(gfx->Load(green.c_str()), 1);
    for (const int id : {0, 1})
        EXPECT_TRUE(gfx->IsValidID(id)) << id;
    for (const int id : {-1, INT_MIN, 2, 3, INT_MAX})
        EXPECT_FALSE(gfx->IsValidID(id)) << id;
}

TEST_F(RegistryTest, BlitDrawsValidIdsAndNothingElse)
{
    ASSERT_EQ(gfx->Load(red.c_str()), 0);
    ALLEGRO_BITMAP *target = al_create_bitmap(8, 8);
    al_set_target_bitmap(target);
    al_clear_to_color(al_map_rgb(0, 0, 0));

    const auto pixel = [target](int x, int y) {
        unsigned char r, g, b;
        al_unmap_rgb(al_get_pixel(target, x, y), &r, &g, &b);
        return std::vector<int>{r, g, b};
    };
    for (const int id : {-1, 1, 99, INT_MIN})
        gfx->Blit(id, 0, 0, 0);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            ASSERT_EQ(pixel(x, y), (std::vector<int>{0, 0, 0})) << x << "," << y;

    gfx->Blit(0, 4, 4, 0);
    EXPECT_EQ(pixel(4, 4), (std::vector<int>{255, 0, 0}));
    EXPECT_EQ(pixel(3, 3), (std::vector<int>{0, 0, 0}));
    al_destroy_bitmap(target);
}

TEST_F(RegistryTest, DestroyingStopsTheImageAddonWithOrWithoutPictures)
{
    for (const bool loadFirst : {false, true})
    {
        SCOPED_TRACE(loadFirst);
        if (!gfx)
            gfx = std::make_unique<Graphics>();
        if (loadFirst)
        {
            ASSERT_EQ(gfx->Load(red.c_str()), 0);
        }
        ASSERT_TRUE(al_is_image_addon_initialized());
        CaptureStdout();
        gfx.reset();
        EXPECT_EQ(GetCapturedStdout(), "Graphics Stopped!\n");
        EXPECT_FALSE(al_is_image_addon_initialized());
    }
}

// Ends the whole test program with a message if the scope is not left in time:
// a hang must fail quickly instead of stalling the suite.
class Watchdog
{
public:
    Watchdog(double seconds, std::string what)
        : thread([this, seconds, what = std::move(what)] {
              std::unique_lock<std::mutex> lock(mutex);
              if (!done.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return finished; }))
              {
                  std::cerr << "Hung for " << seconds << " s: " << what << "\n";
                  std::_Exit(EXIT_FAILURE);
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            finished = true;
        }
        done.notify_one();
        thread.join();
    }

private:
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::thread thread;
};

// The registry as the game has it: pictures converted to video bitmaps of
// an open display. Each test closes the display, then the registry, as the
// game's shutdown does.
class RegistryOnADisplayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(al_init());
        al_set_new_bitmap_flags(ALLEGRO_CONVERT_BITMAP); // the library's default
        display = al_create_display(320, 256);
        ASSERT_NE(display, nullptr) << "no X server to open a display on";
        CaptureStdout();
        gfx = std::make_unique<Graphics>();
    }

    ALLEGRO_DISPLAY *display = nullptr;
    std::unique_ptr<Graphics> gfx;
};

// Every kind of picture the image addon can write, cut short at several
// points, loaded with the game's display open (JPEG excepted, see below); then the display must close,
// as it does at the game's shutdown, before the registry goes.
TEST_F(RegistryOnADisplayTest, PicturesCutShortLeaveTheDisplayFreeToClose)
{
    const TempDir dir;
    // What Debian's Allegro writes and reads, 5.2.8 and 5.2.10 alike (its
    // builds leave QOI out): a build that lost one fails here.
    for (const char *kind : {".png", ".jpg", ".webp", ".bmp", ".pcx", ".tga"})
    {
        ALLEGRO_BITMAP *picture = al_create_bitmap(200, 200);
        al_set_target_bitmap(picture);
        al_clear_to_color(al_map_rgb(31, 131, 194));
        const std::string whole = dir / (std::string("whole") + kind);
        const bool saved = al_save_bitmap(whole.c_str(), picture);
        al_destroy_bitmap(picture);
        if (!saved)
        {
            ADD_FAILURE() << "the image addon cannot write " << kind;
            continue;
        }
        // The library's JPEG loader reads past its buffer when a file ends
        // early (it hands the decoder no bytes instead of an end marker), so
        // a JPEG is only loaded whole.
        if (std::string(kind) == ".jpg")
        {
            EXPECT_GE(gfx->Load(whole.c_str()), 0) << whole;
            continue;
        }
        const std::string bytes = ReadFile(whole);
        for (const size_t cut : {size_t{16}, bytes.size() / 2, bytes.size() - 1})
        {
            const std::string file = dir / ("cut" + std::to_string(cut) + kind);
            WriteFile(file, bytes.substr(0, cut));
            gfx->Load(file.c_str());
            EXPECT_EQ(al_get_new_bitmap_flags(), ALLEGRO_CONVERT_BITMAP) << file;
        }
        EXPECT_GE(gfx->Load(whole.c_str()), 0) << whole;
    }
    {
        const Watchdog watchdog(20.0, "destroying the display after loading damaged pictures");
        al_destroy_display(display);
    }
    gfx.reset();
    // GoogleTest's own failure messages were captured with the registry's
    // lines: shown again, where the test failed.
    if (const std::string captured = GetCapturedStdout(); HasFailure())
        std::cout << captured;
}

// A picture taller and wider than one band of the registry's copy into
// video memory: drawn on the display's back buffer, every pixel read back is
// the source's, so no band's rows come from anywhere else.
TEST_F(RegistryOnADisplayTest, PictureOfManyBandsDrawsEveryPixelAsLoaded)
{
    constexpr int width = 300, height = 250; // 54 rows a band: five bands

    const auto source = [](int x, int y) {
        return std::vector<int>{x & 255, y & 255, ((x * 7) + (y * 13)) & 255};
    };
    ALLEGRO_BITMAP *picture = al_create_bitmap(width, height);
    ASSERT_NE(picture, nullptr);
    al_set_target_bitmap(picture);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const std::vector<int> rgb = source(x, y);
            al_put_pixel(x, y,
                         al_map_rgb(static_cast<unsigned char>(rgb[0]), static_cast<unsigned char>(rgb[1]),
                                    static_cast<unsigned char>(rgb[2])));
        }
    const TempDir dir;
    const std::string file = dir / "bands.png";
    ASSERT_TRUE(al_save_bitmap(file.c_str(), picture));
    al_destroy_bitmap(picture);

    const int id = gfx->Load(file.c_str());
    ASSERT_EQ(id, 0);
    ALLEGRO_BITMAP *backbuffer = al_get_backbuffer(display);
    al_set_target_bitmap(backbuffer);
    al_clear_to_color(al_map_rgb(0, 0, 0));
    gfx->Blit(id, 0, 0, 0);
    const ALLEGRO_LOCKED_REGION *drawn =
        al_lock_bitmap(backbuffer, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_READONLY);
    ASSERT_NE(drawn, nullptr);
    int wrong = 0;
    std::string first;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const auto *pixel = static_cast<const unsigned char *>(drawn->data) +
                                (static_cast<ptrdiff_t>(y) * drawn->pitch) + (static_cast<ptrdiff_t>(x) * 4);
            const std::vector<int> seen{pixel[0], pixel[1], pixel[2]};
            if (seen != source(x, y) && wrong++ == 0)
                first = std::to_string(x) + "," + std::to_string(y) + ": " + ::testing::PrintToString(seen) +
                        " instead of " + ::testing::PrintToString(source(x, y));
        }
    al_unlock_bitmap(backbuffer);
    EXPECT_EQ(wrong, 0) << "pixels unlike the source's, the first at " << first;

    al_destroy_display(display);
    gfx.reset();
    // GoogleTest's own failure messages were captured with the registry's
    // lines: shown again, where the test failed.
    if (const std::string captured = GetCapturedStdout(); HasFailure())
        std::cout << captured;
}

} // namespace
