// The Windows build, as unpacked from its zip, under Wine in a real X server:
// a windowed program with its icon and version, its window, its lines as they
// happen on a pipe or in a console, a failure in a box when nobody reads them,
// its exit statuses. Wine's window belongs to Wine's own process, so it is
// found by its title.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <thread>

#include "game_run.h"
#include "lines.h"
#include "paths.h"

namespace
{
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

// The guard against hangs, as generous as the rest of the suite's: Wine on
// a busy machine is slow to start and to draw.
constexpr double timeoutSeconds = 120.0;
const std::string program = std::string(QUILLORN_WINDOWS_GAME) + "/quillorn.exe";
const char *const probe = QUILLORN_WINE_PROBE;

// Wine's prefix of the tests' own, which scripts/test-windows made, also
// when ctest runs them in a developer's shell, whose own prefix it would
// otherwise be. Its Wine ends with the test process, before the test's X
// server does: the next test's Wine starts on the next test's server.
class WinePrefix : public ::testing::Environment
{
public:
    // Each test checks that it is there (a failure here would skip them).
    // NOLINTNEXTLINE(concurrency-mt-unsafe): set before the test starts any thread
    void SetUp() override { static_cast<void>(setenv("WINEPREFIX", QUILLORN_WINE_PREFIX, 1)); }
    void TearDown() override
    {
        Process stop("/usr/bin/wineserver", {{"-k"}, ".", {}});
        static_cast<void>(stop.Wait(60.0));
    }
};
[[maybe_unused]] auto *const winePrefix = ::testing::AddGlobalTestEnvironment(new WinePrefix);

struct WineRun
{
    std::optional<int> status;
    Strings output;
    bool linesLive = false; // "Menu Started!" arrived while the game ran
    std::string title;
    int blueWidth = 0, blueHeight = 0; // the extent of the background colour
    bool blueFilled = false;           // every pixel inside that extent is background
    std::vector<xwindow::IconFrame> icons; // the window's, as Wine hands them to X
};

// The background-coloured area around the middle of the captured window,
// which under Wine without a window manager includes Wine's own frame; its
// caption may hold the same colour, so the area is grown from the middle.
void MeasureBlue(const std::vector<uint32_t> &pixels, int width, int height, WineRun &run)
{
    const auto isBackground = [&](int x, int y) { return pixels[static_cast<size_t>(y) * width + x] == menuBackground; };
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
        for (const std::string &line : Lines(game.Output()))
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
        {
            run.icons = xwindow::Icons(x.display, window.id);
            xwindow::RequestClose(x.display, window.id);
        }
    }
    run.status = game.Wait(timeoutSeconds);
    run.output = Lines(game.Output());
    return run;
}

std::string Output(const std::string &tool, const Strings &args)
{
    Process run(tool, {args, ".", {}});
    EXPECT_EQ(run.Wait(60.0), 0) << tool;
    return run.Output();
}

// The program's icon group, as the resource tools take it out of the program.
std::string ProgramIcon(const TempDir &into)
{
    Output("/usr/bin/wrestool", {"-x", "--type=group_icon", "-o", into / "quillorn.ico", program});
    return into / "quillorn.ico";
}

// What Wine puts on the X window for the icons that the title bar and
// Alt-Tab take from the window: the program's own, at the small and the big
// size of the screen's scaling (16 and 32 at 100%).
std::vector<xwindow::IconFrame> WindowIcons(const Strings &sizes = {"16", "32"})
{
    const TempDir frames;
    const std::string icon = ProgramIcon(frames);
    Strings pictures;
    for (const std::string &size : sizes)
    {
        const std::string picture = frames / (size + ".png");
        Output("/usr/bin/icotool", {"-x", "-w", size, "-o", picture, icon});
        pictures.push_back(picture);
    }
    return IconPictures(pictures);
}

// The screen's scaling, as Windows' display settings set it, while this
// lasts: Wine's prefix holds it (these tests run one at a time).
class Scaling
{
public:
    explicit Scaling(int percent)
    {
        EXPECT_EQ(Reg({"add", key, "/v", "LogPixels", "/t", "REG_DWORD", "/d", std::to_string(96 * percent / 100), "/f"}), 0);
    }
    ~Scaling() { EXPECT_EQ(Reg({"delete", key, "/v", "LogPixels", "/f"}), 0); }
    Scaling(const Scaling &) = delete;
    Scaling &operator=(const Scaling &) = delete;

private:
    static std::optional<int> Reg(const Strings &args)
    {
        Strings command{"reg"};
        command.insert(command.end(), args.begin(), args.end());
        Process reg("/usr/bin/wine", {command, ".", {}});
        return reg.Wait(timeoutSeconds);
    }
    static constexpr const char *key = R"(HKCU\Control Panel\Desktop)";
};

// A working directory with the zip's data.dat, or another archive.
class WineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fs::exists(program)) << program << " is missing: run scripts/build-windows";
        ASSERT_TRUE(fs::is_directory(QUILLORN_WINE_PREFIX))
            << "no Wine prefix at \"" << QUILLORN_WINE_PREFIX << "\": run scripts/test-windows";
        fs::copy_file(std::string(QUILLORN_WINDOWS_GAME) + "/data.dat", work / "data.dat");
    }
    TempDir work;
};

void ExpectNormalRun(const WineRun &run)
{
    EXPECT_TRUE(run.linesLive) << "the start-up lines did not reach the pipe while the game ran";
    EXPECT_EQ(run.title, "Quillorn");
    ExpectIcons(run.icons, WindowIcons());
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

// At 125%, the title bar asks for 20 pixels and Alt-Tab for 40: the icon
// group's own frames of those sizes, not the 16 and 32 scaled up.
TEST_F(WineTest, AtAScreensScalingTheWindowTakesTheIconsOfThatScaling)
{
    const Scaling scaling(125);
    const WineRun run = RunUnderWine(work.Path());
    ExpectIcons(run.icons, WindowIcons({"20", "40"}));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, normalRunOutput);
}

// What a player sees, through the probe that starts the game as Explorer (a
// double-click) or cmd.exe would: Explorer's gets a box holding the line,
// and ends once its button is pressed; cmd.exe's writes into the console.
// Sent to a pipe or a file, the lines are read: no box waits for a player,
// so the game ends on its own, well within the time-out.
TEST_F(WineTest, WithoutAnArchiveSaysWhyInABoxOnlyWhenNobodyReadsTheOutput)
{
    ASSERT_TRUE(fs::exists(probe)) << probe << " is missing: run scripts/test-windows";
    std::string windowsProgram = "Z:" + program;
    std::replace(windowsProgram.begin(), windowsProgram.end(), '/', '\\');
    const TempDir elsewhere;
    const std::pair<const char *, Strings> cases[] = {
        {"detached", {"box-title: Quillorn", "box-text: " + lines::fatal::archive, "status: 1"}},
        {"console", {"console: " + archiveFailureOutput[0], "console: " + archiveFailureOutput[1], "status: 1"}},
    };
    for (const auto &[mode, seen] : cases)
    {
        SCOPED_TRACE(mode);
        Process run("/usr/bin/wine", {{probe, mode, windowsProgram}, elsewhere.Path(), {}});
        EXPECT_EQ(run.Wait(2 * timeoutSeconds), 0);
        EXPECT_EQ(Lines(run.Output()), seen);
    }

    const WineRun piped = RunUnderWine(elsewhere.Path());
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.output, archiveFailureOutput);
    Process toFile("/bin/sh", {{"-c", R"(exec /usr/bin/wine "$0" >output.txt)", program}, elsewhere.Path(), {}});
    EXPECT_EQ(toFile.Wait(timeoutSeconds), 1);
    EXPECT_EQ(Lines(ReadFile(elsewhere / "output.txt")), archiveFailureOutput);
}

// A windowed program, so a double-click opens no console, with the game's
// icon at every size Explorer uses and the version information it shows, as
// the resource tools read them from the shipped program.
TEST_F(WineTest, ProgramIsWindowedWithItsIconAndVersion)
{
    EXPECT_NE(Output("/usr/bin/x86_64-w64-mingw32-objdump", {"-p", program}).find("(Windows GUI)"), std::string::npos);

    const TempDir icons;
    const Strings listed = Lines(Output("/usr/bin/icotool", {"-l", ProgramIcon(icons)}));
    Strings sizes;
    std::transform(listed.begin(), listed.end(), std::back_inserter(sizes),
                   [](const std::string &line) { return line.substr(line.find("--width")); });
    std::sort(sizes.begin(), sizes.end());
    // The title bar's at 100, 125, 150 and 200%, Alt-Tab's and the taskbar's
    // at the same, and Explorer's largest.
    const int frames[] = {16, 20, 24, 256, 32, 40, 48, 64};
    Strings wanted;
    std::transform(std::begin(frames), std::end(frames), std::back_inserter(wanted), [](int size) {
        return "--width=" + std::to_string(size) + " --height=" + std::to_string(size) +
               " --bit-depth=32 --palette-size=0";
    });
    EXPECT_EQ(sizes, wanted);

    const std::string resources = Output("/usr/bin/x86_64-w64-mingw32-windres", {"-i", program, "-O", "rc"});
    for (const char *field : {R"("ProductName", "Quillorn")", R"("ProductVersion", ")", R"("FileVersion", ")",
                              R"("FileDescription", "Quillorn, a small 2D game")",
                              R"("LegalCopyright", "Copyright (c) )", R"("OriginalFilename", "quillorn.exe")"})
        EXPECT_NE(resources.find(std::string("VALUE ") + field), std::string::npos) << field;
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
