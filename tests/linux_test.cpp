// The Linux tarball, unpacked in a minimal Debian chroot that has only an X
// server, xmessage and X11's and OpenGL's runtime libraries: the game runs
// there on the chroot's own X server, from a folder whose path holds a space,
// started from elsewhere, and its menu entry installs and starts it too, with
// a log and, for a failure, a dialog.
// scripts/test-linux sets the chroot up and runs this once for each release.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>

#include "game_run.h"

namespace
{
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

std::string Setting(const char *name)
{
    const char *value = std::getenv(name); // NOLINT(concurrency-mt-unsafe): read before any thread starts
    return value ? value : "";
}

// The chroot, and the unpacked tarball's folder inside it.
const std::string root = Setting("QUILLORN_LINUX_ROOT");
const std::string folder = Setting("QUILLORN_LINUX_GAME");

// A program in the chroot, with a clean environment on this X server, started
// from `from` (a folder of the chroot) with `args`: the launcher must find its
// own.
GameLaunch InChroot(const std::string &program, const std::string &from = "/tmp", const std::string &home = "/root",
                    const Strings &args = {})
{
    GameLaunch launch{"/"};
    // Without the call tracer, which the chroot lacks; and without Mesa's
    // shader cache, the system's own, so that what is left is the game's.
    launch.wrapper = {"/usr/bin/env",
                      "-u",
                      "LD_PRELOAD",
                      "/usr/sbin/chroot",
                      root,
                      "/usr/bin/env",
                      "-i",
                      "DISPLAY=" + Setting("DISPLAY"),
                      "HOME=" + home,
                      "PATH=/usr/bin:/bin",
                      "MESA_SHADER_CACHE_DISABLE=true",
                      "/bin/sh",
                      "-c",
                      R"(cd "$1" && shift && exec "$0" "$@")"};
    launch.program = program;
    launch.args = {from};
    launch.args.insert(launch.args.end(), args.begin(), args.end());
    launch.timeoutSeconds = 60.0;
    return launch;
}

// A copy of the game's folder without data.dat, removed with the object.
struct FolderWithoutData
{
    FolderWithoutData()
    {
        fs::remove_all(root + path);
        fs::copy(root + folder, root + path, fs::copy_options::recursive);
        fs::remove(root + path + "/data.dat");
    }
    ~FolderWithoutData() { fs::remove_all(root + path); }
    FolderWithoutData(const FolderWithoutData &) = delete;
    FolderWithoutData &operator=(const FolderWithoutData &) = delete;
    const std::string path = folder + " without data";
};

// A player's home in the chroot, empty; and the menu entry the folder's
// install-desktop-file writes there, as a menu would start it.
std::string EmptyHome(const std::string &home)
{
    fs::remove_all(root + home);
    fs::create_directories(root + home);
    return home;
}

Strings InstallMenuEntry(const std::string &game, const std::string &home, std::string &entry)
{
    const GameRun installed = RunToExit(InChroot(game + "/install-desktop-file", "/", home));
    EXPECT_EQ(installed.status, 0);
    const std::string path = root + home + "/.local/share/applications/quillorn.desktop";
    Process validate("/usr/bin/desktop-file-validate", {{path}, ".", {}});
    EXPECT_EQ(validate.Wait(60.0), 0) << validate.Output();
    entry = ReadFile(path);
    return ExecArguments(entry);
}

GameLaunch MenuLaunch(const Strings &exec, const std::string &home)
{
    if (exec.empty())
    {
        ADD_FAILURE() << "the menu entry has no Exec";
        return InChroot("/bin/false");
    }
    return InChroot(exec.front(), "/", home, Strings(std::next(exec.begin()), exec.end()));
}

class LinuxTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fs::exists(root + folder + "/quillorn"))
            << "set QUILLORN_LINUX_ROOT and QUILLORN_LINUX_GAME (scripts/test-linux)";
    }
};

TEST_F(LinuxTest, LauncherRunsTheGameFromAnyFolderAndWritesNothingOutsideIt)
{
    const std::string home = "/tmp/player";
    fs::remove_all(root + home);
    fs::create_directories(root + home);
    for (const std::string &from : {std::string("/tmp"), folder})
    {
        SCOPED_TRACE(from);
        GameLaunch launch = InChroot(folder + "/quillorn", from, home);
        launch.capture = true;
        ExpectNormalRun(RunAndClose(launch));
    }
    EXPECT_TRUE(fs::is_empty(root + home)) << "the game wrote into the player's home";
}

TEST_F(LinuxTest, InstalledMenuEntryStartsTheGameWithALogAndTheGamesIcon)
{
    const std::string home = EmptyHome("/tmp/menu-player");
    std::string entry;
    const Strings exec = InstallMenuEntry(folder, home, entry);
    EXPECT_EQ(exec, (Strings{folder + "/quillorn", "--from-menu"}));
    EXPECT_EQ(EntryValue(entry, "Icon"), folder + "/icons/256x256/quillorn.png");

    const std::string log = root + home + "/.local/state/quillorn/quillorn.log";
    const GameLaunch launch = MenuLaunch(exec, home);
    ExpectMenuRanTheGame(RunFromMenu(launch, log), entry, log);
}

// The menu's game that cannot start says why in a dialog, and keeps its log
// in the state folder the player's desktop names, with four runs before it.
// Started from a pipe or a terminal, the lines are read where they arrive:
// no log, no dialog (which would hold the launcher past the time-out).
TEST_F(LinuxTest, AFailureShowsADialogAndKeepsALogOnlyWhenStartedFromTheMenu)
{
    const FolderWithoutData copy;
    const std::string home = EmptyHome("/tmp/menu-player");
    std::string entry;
    GameLaunch launch = MenuLaunch(InstallMenuEntry(copy.path, home, entry), home);
    const std::string logs = home + "/state/quillorn";
    const auto homeSetting = std::find_if(launch.wrapper.begin(), launch.wrapper.end(),
                                          [](const std::string &arg) { return arg.rfind("HOME=", 0) == 0; });
    launch.wrapper.insert(homeSetting + 1, "XDG_STATE_HOME=" + home + "/state");
    fs::create_directories(root + logs);
    for (const char *older : {"quillorn.log", "quillorn.1.log", "quillorn.2.log", "quillorn.3.log", "quillorn.4.log"})
        WriteFile(root + logs + "/" + older, std::string(older) + "\n");

    // The chroot has X's own dialog alone.
    ExpectMenuShowedTheFailure(RunFromMenu(launch, root + logs + "/quillorn.log"), root + logs + "/quillorn.log",
                               logs + "/quillorn.log", "xmessage");
    // The run before is the first of the older; the oldest is gone.
    Strings kept;
    std::transform(fs::directory_iterator(root + logs), fs::directory_iterator(), std::back_inserter(kept),
                   [](const fs::directory_entry &file) { return file.path().filename().string(); });
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (Strings{"quillorn.1.log", "quillorn.2.log", "quillorn.3.log", "quillorn.4.log", "quillorn.log"}));
    EXPECT_EQ(ReadFile(root + logs + "/quillorn.1.log"), "quillorn.log\n");
    EXPECT_EQ(ReadFile(root + logs + "/quillorn.4.log"), "quillorn.3.log\n");

    const std::string terminalHome = EmptyHome("/tmp/terminal-player");
    const GameLaunch fromPipe = InChroot(copy.path + "/quillorn", "/tmp", terminalHome);
    ExpectTerminalsReadTheFailure(fromPipe, [&] { return !fs::is_empty(root + terminalHome); });
}

} // namespace
