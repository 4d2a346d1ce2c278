// The Windows build, as unpacked from its zip, under Wine in a real X server:
// its window, its lines as they happen on a pipe, its exit statuses. Wine's
// window belongs to Wine's own process, so it is found by its title.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "game_run.h"
#include "paths.h"

namespace
{
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

constexpr double timeoutSeconds = 30.0;
constexpr uint32_t background = 31u << 16 | 131u << 8 | 194u;
const std::string program = std::string(QUILLORN_WINDOWS_GAME) + "/quillorn.exe";

struct WineRun
{
    std::optional<int> status;
    Strings output;
    bool linesLive = false; // "Menu Started!" arrived while the game ran
    std::string title;
    int blueWidth = 0, blueHeight = 0; // the extent of the background colour
    bool blueFilled = false;           // every pixel inside that extent is background
};

// The background-coloured area around the middle of the captured window,
// which under Wine without a window manager includes Wine's own frame; its
// caption may hold the same colour, so the area is grown from the middle.
void MeasureBlue(const std::vector<uint32_t> &pixels, int width, int height, WineRun &run)
{
    const auto isBackground = [&](int x, int y) { return pixels[static_cast<size_t>(y) * width + x] == background; };
    const int middleX = width / 2, middleY = height / 2;
    if (pixels.empty() || !isBackground(middleX, middleY))
        return;
    int left = middleX, right = middleX, top = middleY, bottom = middleY;
    while (left > 0 && isBackground(left - 1, middleY))
        --left;
    while (right + 1 < width && isBackground(right + 1, middleY))
        ++right;
    while (top > 0 && isBackground(middleX, top - 1))
        --top;
    while (bottom + 1 < height && isBackground(middleX, bottom + 1))
        ++bottom;
    run.blueWidth = right - left + 1;
    run.blueHeight = bottom - top + 1;
    run.blueFilled = true;
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x)
            run.blueFilled = run.blueFilled && isBackground(x, y);
}

// Windows' C runtime writes text with CRLF line ends; the lines are the same.
Strings WindowsLines(const std::string &text)
{
    Strings lines = Lines(text);
    for (std::string &line : lines)
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
    return lines;
}

// Runs the game under Wine in `work`; once its start-up has ended, captures
// and closes its window. A game that stops during start-up is waited for.
WineRun RunUnderWine(const std::string &work, const Strings &args = {})
{
    Strings wineArgs{program};
    wineArgs.insert(wineArgs.end(), args.begin(), args.end());
    Process game("/usr/bin/wine", {wineArgs, work, {}});
    WineRun run;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    bool started = false;
    while (!started && std::chrono::steady_clock::now() < deadline)
    {
        const bool ended = game.Ended();
        for (const std::string &line : WindowsLines(game.Output()))
            started = started || line == "Menu Started!";
        run.linesLive = started && !ended;
        if (ended)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (run.linesLive)
    {
        // Wine shows a window before its first frame is drawn, and may put
        // another window in its place when it sets up drawing: look again
        // until the frame shows.
        const xwindow::Connection x;
        xwindow::Info window;
        const auto drawnBy = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
        while (x.display && run.blueWidth == 0 && std::chrono::steady_clock::now() < drawnBy)
        {
            window = xwindow::FindByTitle(x.display, "Quillorn", 1.0);
            if (window.id)
            {
                int width = 0, height = 0;
                const std::vector<uint32_t> pixels = xwindow::Capture(x.display, window.id, width, height);
                MeasureBlue(pixels, width, height, run);
            }
            if (run.blueWidth == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        run.title = window.title;
        if (window.id)
            xwindow::RequestClose(x.display, window.id);
    }
    run.status = game.Wait(timeoutSeconds);
    run.output = WindowsLines(game.Output());
    return run;
}

// A working directory with the zip's data.dat, or another archive.
class WineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fs::exists(program)) << program << " is missing: run scripts/build-windows";
        fs::copy_file(std::string(QUILLORN_WINDOWS_GAME) + "/data.dat", work / "data.dat");
    }
    TempDir work;
};

void ExpectNormalRun(const WineRun &run)
{
    EXPECT_TRUE(run.linesLive) << "the start-up lines did not reach the pipe while the game ran";
    EXPECT_EQ(run.title, "Quillorn");
    EXPECT_EQ(run.blueWidth, 640);
    EXPECT_EQ(run.blueHeight, 480);
    EXPECT_TRUE(run.blueFilled) << "the window's inside is not all background";
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, normalRunOutput);
}

TEST_F(WineTest, NormalRunShowsTheBlueWindowAndEndsCleanlyOnClose)
{
    for (const Strings &args : {Strings{}, Strings{"--fullscreen", "-w", "1", "data.dat"}})
    {
        SCOPED_TRACE(::testing::PrintToString(args));
        ExpectNormalRun(RunUnderWine(work.Path(), args));
    }
}

TEST_F(WineTest, WithoutAnArchiveStopsWithStatusOne)
{
    const TempDir elsewhere;
    const WineRun run = RunUnderWine(elsewhere.Path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, (Strings{"Game Started!", "Error with PHYSFS_addToSearchPath()."}));
}

// Windows' own image loader is not the one the Linux build uses.
TEST_F(WineTest, DamagedPictureLoadsNothingAndTheGameClosesNormally)
{
    std::string picture = ReadFile(testpaths::menuPicture);
    picture[picture.size() / 2] ^= 0x55; // inside the compressed data; its checksum no longer matches
    const TempDir scratch;
    PutMenuPicture(scratch.Path(), picture);
    fs::remove(work / "data.dat");
    Pack(scratch.Path(), work / "data.dat", "zip");
    ExpectNormalRun(RunUnderWine(work.Path()));
}

TEST_F(WineTest, TenStartsAndClosesInARow)
{
    for (int cycle = 0; cycle < 10; ++cycle)
    {
        SCOPED_TRACE(cycle);
        const WineRun run = RunUnderWine(work.Path());
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.output, normalRunOutput);
    }
}

} // namespace
