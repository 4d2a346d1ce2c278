// The Linux tarball, unpacked in a minimal Debian chroot that has only an X
// server and X11's and OpenGL's runtime libraries: the game runs there on
// the chroot's own X server, from a folder whose path holds a space, started
// from elsewhere, and its menu entry installs and starts it too.
// scripts/test-linux sets the chroot up and runs this once for each release.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "game_run.h"

namespace
{
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

constexpr uint32_t background = 31u << 16 | 131u << 8 | 194u;

std::string Setting(const char *name)
{
    const char *value = std::getenv(name); // NOLINT(concurrency-mt-unsafe): read before any thread starts
    return value ? value : "";
}

// The chroot, and the unpacked tarball's folder inside it.
const std::string root = Setting("QUILLORN_LINUX_ROOT");
const std::string folder = Setting("QUILLORN_LINUX_GAME");

// A program in the chroot, with a clean environment on this X server, started
// from `from` (a folder of the chroot): the launcher must find its own.
GameLaunch InChroot(const std::string &program, const std::string &from = "/tmp",
                    const std::string &home = "/root")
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
                      R"(cd "$1" && exec "$0")"};
    launch.program = program;
    launch.args = {from};
    launch.timeoutSeconds = 60.0;
    return launch;
}

// How a menu would start an entry: the Exec line's one quoted argument, as
// install-desktop-file writes it, unescaped the two ways the format asks.
std::string ExecProgram(const std::string &entry)
{
    std::string exec;
    for (const std::string &line : Lines(entry))
        if (line.rfind("Exec=", 0) == 0)
            exec = line.substr(5);
    std::string unescaped; // the desktop file's string escapes
    for (size_t i = 0; i < exec.size(); ++i)
        unescaped += exec[i] == '\\' && i + 1 < exec.size() ? exec[++i] : exec[i];
    if (unescaped.size() < 2 || unescaped.front() != '"' || unescaped.back() != '"')
        return "";
    std::string program; // the quoted argument's escapes
    for (size_t i = 1; i + 1 < unescaped.size(); ++i)
        program += unescaped[i] == '\\' ? unescaped[++i] : unescaped[i];
    return program;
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

void ExpectNormalRun(const GameLaunch &launch)
{
    std::vector<uint32_t> pixels;
    int width = 0, height = 0;
    GameLaunch shown = launch;
    shown.runSeconds = 0.3;
    shown.whileShown = [&](Display *display, const xwindow::Info &window) {
        pixels = xwindow::Capture(display, window.id, width, height);
    };
    const GameRun run = RunAndClose(shown);
    ASSERT_NE(run.window.id, 0u) << "no window appeared";
    EXPECT_EQ(run.window.width, 640);
    EXPECT_EQ(run.window.height, 480);
    EXPECT_EQ(run.window.title, "Quillorn");
    ASSERT_EQ(pixels.size(), 640u * 480u);
    for (const auto &[x, y] : {std::pair{0, 0}, {639, 479}, {320, 240}})
        EXPECT_EQ(pixels[(y * 640) + x], background) << "pixel " << x << "," << y;
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, normalRunOutput);
}

TEST_F(LinuxTest, LauncherRunsTheGameFromAnyFolderAndWritesNothingOutsideIt)
{
    const std::string home = "/tmp/player";
    fs::remove_all(root + home);
    fs::create_directories(root + home);
    for (const std::string &from : {std::string("/tmp"), folder})
    {
        SCOPED_TRACE(from);
        ExpectNormalRun(InChroot(folder + "/quillorn", from, home));
    }
    EXPECT_TRUE(fs::is_empty(root + home)) << "the game wrote into the player's home";
}

TEST_F(LinuxTest, WithoutAnArchiveStopsWithStatusOne)
{
    const std::string copy = folder + " without data";
    fs::remove_all(root + copy);
    fs::copy(root + folder, root + copy, fs::copy_options::recursive);
    fs::remove(root + copy + "/data.dat");
    const GameRun run = RunToExit(InChroot(copy + "/quillorn"));
    fs::remove_all(root + copy);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, (Strings{"Game Started!", "Error with PHYSFS_addToSearchPath()."}));
}

TEST_F(LinuxTest, InstalledMenuEntryStartsTheGame)
{
    const std::string home = "/tmp/menu-player";
    fs::remove_all(root + home);
    fs::create_directories(root + home);
    const GameRun installed = RunToExit(InChroot(folder + "/install-desktop-file", "/", home));
    ASSERT_EQ(installed.status, 0);
    const std::string entry = root + home + "/.local/share/applications/quillorn.desktop";
    ASSERT_TRUE(fs::exists(entry));

    Process validate("/usr/bin/desktop-file-validate", {{entry}, ".", {}});
    EXPECT_EQ(validate.Wait(60.0), 0) << validate.Output();
    const std::string program = ExecProgram(ReadFile(entry));
    EXPECT_EQ(program, folder + "/quillorn");
    EXPECT_NE(ReadFile(entry).find("\nIcon=" + folder + "/icons/256x256/quillorn.png\n"), std::string::npos);
    ExpectNormalRun(InChroot(program));
}

} // namespace
