// Faults that strike while the real game runs: the X server goes away, and
// data.dat changes under it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <thread>

#include "game_run.h"
#include "paths.h"
#include "x_server.h"

namespace
{
using Strings = std::vector<std::string>;

TEST(FaultTest, XServerGoneEndsTheGameWithOneLineAndStatus1)
{
    // Beside the one the test runs on, one that it can take away.
    XServer x;
    ASSERT_FALSE(x.Display().empty()) << "Xvfb did not start";
    const TempDir work;
    CopyBuiltArchive(work.Path());
    Process game(testpaths::program, {{}, work.Path(), {{"DISPLAY", x.Display()}}});
    ASSERT_TRUE(WaitForLine(game, "Menu Started!", 60.0)) << game.Output();
    // Let it draw for a while first.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    x.Kill();
    // By itself: an exit status, not a signal, well within the guard
    // against hangs.
    EXPECT_EQ(game.Wait(120.0), 1) << "crashed, or still running 120 s after the X server went away";
    EXPECT_EQ(Lines(game.Output()),
              (Strings{"Game Started!", "Graphics Started!", "Menu Started!", "Lost the connection to the display."}));
}

// What happens to data.dat, in the working directory, while the game runs.
struct Change
{
    const char *name;
    std::function<void(const std::string &archive)> make;
};

void PrintTo(const Change &value, std::ostream *out)
{
    *out << value.name;
}

class ArchiveChangedTest : public ::testing::TestWithParam<Change>
{
};

TEST_P(ArchiveChangedTest, GameGoesOnDrawingAndClosesNormally)
{
    const TempDir work;
    CopyBuiltArchive(work.Path());
    const std::string archive = work / "data.dat";
    uint32_t before = 0, after = 0;
    int width = 0, height = 0;
    GameLaunch launch{work.Path()};
    launch.whileShown = [&](Display *display, const xwindow::Info &window) {
        before = CentrePixel(CaptureMenuFrame(display, window.id, width, height), width, height);
        GetParam().make(archive);
        // Long enough for dozens of frames after the change.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        after = CentrePixel(xwindow::Capture(display, window.id, width, height), width, height);
    };
    // Frames go on: a second's worth more after the change, however long a
    // busy machine takes to draw them.
    std::optional<size_t> presentsAtChange;
    launch.shownUntil = [&](const GameRun &sofar) {
        const size_t presents = sofar.Calls("al_flip_display").size();
        presentsAtChange = presentsAtChange.value_or(presents);
        return presents >= *presentsAtChange + 60;
    };
    const GameRun run = RunAndClose(launch);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, normalRunOutput);
    EXPECT_EQ(before, menuBackground) << "the frame before the change is not the background";
    EXPECT_EQ(after, before) << "the frame changed with data.dat";
    EXPECT_TRUE(run.shownUntilMet) << "fewer than 60 frames after data.dat changed";
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ArchiveChangedTest,
    ::testing::Values(Change{"TruncatedToNothing", [](const std::string &archive) { WriteFile(archive, ""); }},
                      Change{"CutInHalf",
                             [](const std::string &archive) {
                                 const std::string whole = ReadFile(archive);
                                 WriteFile(archive, whole.substr(0, whole.size() / 2));
                             }},
                      // Other bytes in the same file, as a copy over it would leave.
                      Change{"OverwrittenInPlace",
                             [](const std::string &archive) { WriteFile(archive, "not an archive any more\n"); }},
                      // A new file renamed over it, as a package upgrade does.
                      Change{"ReplacedByAnotherFile",
                             [](const std::string &archive) {
                                 WriteFile(archive + ".new", "another file\n");
                                 ASSERT_EQ(std::rename((archive + ".new").c_str(), archive.c_str()), 0);
                             }},
                      Change{"Deleted",
                             [](const std::string &archive) { ASSERT_EQ(std::remove(archive.c_str()), 0); }}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
