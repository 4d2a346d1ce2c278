// The real game binary under a real X server: its window, its output, its
// exit status, and the library calls it makes, recorded by a preloaded tracer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>

#include <allegro5/allegro.h>

#include "game_run.h"
#include "lines.h"
#include "paths.h"

namespace
{
using Strings = std::vector<std::string>;
// The game passes the version of the library headers it was built with.
const std::string headerVersion = std::to_string(ALLEGRO_VERSION) + "." + std::to_string(ALLEGRO_SUB_VERSION) + "." +
                                  std::to_string(ALLEGRO_WIP_VERSION);

class ProgramTest : public ::testing::Test
{
protected:
    void SetUp() override { CopyBuiltArchive(work.Path()); }
    TempDir work;
};

TEST_F(ProgramTest, NormalRunShowsTheBlueWindowAndEndsCleanlyOnClose)
{
    for (const Strings &args : {Strings{}, Strings{"--fullscreen", "-w", "1", "data.dat", ""}})
    {
        SCOPED_TRACE(::testing::PrintToString(args));
        GameLaunch launch{work.Path(), args};
        launch.capture = true;
        ExpectNormalRun(RunAndClose(launch));
    }
}

TEST_F(ProgramTest, StartsAndShutsDownInOrder)
{
    const GameRun run = RunAndClose({work.Path()});
    ASSERT_EQ(run.status, 0);

    // Every call and status line up to the timer's start, and from the close
    // request on; the frames in between are another test's.
    Strings startup, shutdown;
    bool running = false, closed = false;
    for (const std::string &call : run.calls)
    {
        if (closed)
            shutdown.push_back(call);
        else if (!running)
        {
            // Durations vary from run to run; the rest of each line must not.
            const bool timed = call.rfind("PHYSFS_mount", 0) == 0 || call.rfind("al_load_bitmap", 0) == 0;
            startup.push_back(timed ? call.substr(0, call.rfind(' ')) : call);
        }
        running = running || call == "al_start_timer";
        closed = closed || call == "al_get_next_event " + std::to_string(ALLEGRO_EVENT_DISPLAY_CLOSE);
    }
    EXPECT_EQ(startup, (Strings{
                           "puts Game Started!",
                           "al_install_system " + headerVersion + " atexit",
                           // The window's icon at each size, on the window
                           // as it is made; the window keeps its own copy.
                           "al_create_bitmap 48x48 -> memory",
                           "al_create_bitmap 64x64 -> memory",
                           "al_create_bitmap 128x128 -> memory",
                           "al_create_bitmap 256x256 -> memory",
                           "al_create_display 640x480",
                           "al_destroy_bitmap",
                           "al_destroy_bitmap",
                           "al_destroy_bitmap",
                           "al_destroy_bitmap",
                           "al_set_window_title Quillorn",
                           "al_create_timer 0.016666666666666666",
                           "al_create_event_queue",
                           "al_get_display_event_source",
                           "al_register_event_source",
                           "al_get_timer_event_source",
                           "al_register_event_source",
                           "al_set_physfs_file_interface",
                           "PHYSFS_init null",
                           "PHYSFS_mount data.dat null 0 -> 1",
                           "puts Graphics Started!",
                           "al_init_image_addon",
                           "puts Menu Started!",
                           // The PNG loader, by the name's extension.
                           "al_fopen gfx/menu_bg.png rb -> ok",
                           "al_load_bitmap_f .png -> ok",
                           "al_fclose",
                           // Loaded into memory, then copied to video memory,
                           // which draws fast.
                           "al_create_bitmap 640x480 -> video",
                           "al_destroy_bitmap",
                           "al_start_timer",
                       }));
    // The close request's pass may still draw its frame; the shutdown follows.
    // The game leaves the event queue to the library's own uninstall.
    const auto firstStop = std::find(shutdown.begin(), shutdown.end(), "puts Game Stopped!");
    EXPECT_EQ(
        Strings(firstStop, shutdown.end()),
        (Strings{"puts Game Stopped!", "PHYSFS_deinit", "al_destroy_timer", "al_destroy_display", "puts Menu Stopped!",
                 "puts Graphics Stopped!", "al_destroy_bitmap", "al_shutdown_image_addon"}));
    for (const std::string &call : Strings(shutdown.begin(), firstStop))
        EXPECT_TRUE(call.rfind("al_clear_to_color", 0) == 0 || call == "al_flip_display") << call;
    EXPECT_TRUE(run.Calls("al_destroy_event_queue").empty());
}

TEST_F(ProgramTest, TenStartsAndClosesInARow)
{
    for (int cycle = 0; cycle < 10; ++cycle)
    {
        SCOPED_TRACE(cycle);
        const GameRun run = RunAndClose({work.Path()});
        // Told apart from a close the game lost: no window, no close sent.
        EXPECT_NE(run.window.id, 0u) << "the game's window was never found, so no close was sent";
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.output, normalRunOutput);
    }
}

size_t TicksTaken(const GameRun &run)
{
    const Strings events = run.Calls("al_get_next_event");
    return static_cast<size_t>(std::count(events.begin(), events.end(), std::to_string(ALLEGRO_EVENT_TIMER)));
}

TEST_F(ProgramTest, EveryTickTakenDrawsOneFrame)
{
    GameLaunch launch{work.Path()};
    // Two seconds of ticks, however long a busy machine takes to deliver them.
    launch.shownUntil = [](const GameRun &sofar) { return TicksTaken(sofar) >= 120; };
    const GameRun run = RunAndClose(launch);
    ASSERT_EQ(run.status, 0);

    const size_t ticks = TicksTaken(run);
    const size_t frames = run.Calls("al_flip_display").size();
    EXPECT_TRUE(run.shownUntilMet) << "the timer's 120th tick never came: " << ticks << " ticks";
    // The first pass draws whatever it took, so one frame may come without a tick.
    EXPECT_GE(frames, ticks);
    EXPECT_LE(frames, ticks + 1);
    const Strings clears = run.Calls("al_clear_to_color");
    EXPECT_EQ(clears, Strings(clears.size(), "31 131 194"));
}

// A start-up step that fails ends the program with one line and status 1,
// without any shutdown line and without crashing or hanging: the failed call
// is the last one the game made before printing its message, and the library
// is then uninstalled while its graphics driver is still whole.
void ExpectStoppedRightAfter(const GameRun &run, const std::string &failedCall)
{
    ASSERT_GE(run.calls.size(), 3u);
    EXPECT_EQ(run.calls[run.calls.size() - 3].substr(0, failedCall.size()), failedCall);
    EXPECT_EQ(run.calls[run.calls.size() - 2], "puts " + run.output.back());
    EXPECT_EQ(run.calls.back(), "al_uninstall_system");
}
struct StartupFailure
{
    const char *name;
    // What fails: a call the tracer makes fail, or the machine (no display:
    // DISPLAY unset; no archive: data.dat missing).
    const char *failingCall;
    Strings output;
    const char *stoppedAfter; // the last call made, as traced
    bool windowOpened;        // the window had its title before the stop
    std::map<std::string, std::string> env{};
    bool withoutArchive = false;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const StartupFailure &value, std::ostream *out)
{
    *out << value.name;
}

class StartupFailureTest : public ProgramTest, public ::testing::WithParamInterface<StartupFailure>
{
};

TEST_P(StartupFailureTest, EndsWithItsMessageAndStatusOne)
{
    const StartupFailure &failure = GetParam();
    const TempDir empty;
    GameLaunch launch{failure.withoutArchive ? empty.Path() : work.Path()};
    launch.env = failure.env;
    if (*failure.failingCall)
        launch.env["CALLTRACE_FAIL"] = failure.failingCall;
    const GameRun run = RunToExit(launch);

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, failure.output);
    ExpectStoppedRightAfter(run, failure.stoppedAfter);
    EXPECT_EQ(run.Calls("al_set_window_title"), failure.windowOpened ? Strings{"Quillorn"} : Strings{})
        << (failure.windowOpened ? "the window should be open" : "the window should not be open");
}

const std::string &started = lines::start[0];
INSTANTIATE_TEST_SUITE_P(
    EachStage, StartupFailureTest,
    ::testing::Values(
        StartupFailure{"Allegro", "al_install_system", {started, lines::fatal::allegro}, "al_install_system", false},
        StartupFailure{"Display", "al_create_display", {started, lines::fatal::display}, "al_create_display", false},
        StartupFailure{"Timer", "al_create_timer", {started, lines::fatal::timer}, "al_create_timer", true},
        StartupFailure{"Queue", "al_create_event_queue", {started, lines::fatal::queue}, "al_create_event_queue", true},
        StartupFailure{"PhysfsInit", "PHYSFS_init", {started, lines::fatal::physfsInit}, "PHYSFS_init", true},
        StartupFailure{"PhysfsMount", "PHYSFS_mount", archiveFailureOutput, "PHYSFS_mount", true},
        StartupFailure{"ImageAddon",
                       "al_init_image_addon",
                       {started, lines::start[1], lines::fatal::imageAddon},
                       "al_init_image_addon",
                       true},
        StartupFailure{"WithoutADisplay",
                       "",
                       {started, lines::fatal::display},
                       "al_create_display",
                       false,
                       {{"DISPLAY", ""}}},
        StartupFailure{"WithoutAnArchive",
                       "",
                       archiveFailureOutput,
                       "PHYSFS_mount data.dat null 0 -> 0",
                       true,
                       {},
                       true}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
