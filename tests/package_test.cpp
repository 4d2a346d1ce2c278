// The Debian package: built by CPack, unpacked into a throw-away root, and
// started through its launcher from an unrelated directory, and as its menu
// entry starts it: with a log, the game's icon, and a dialog for a failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <vector>

#include "desktop.h"
#include "game_run.h"
#include "paths.h"
#include "x_server.h"

namespace fs = std::filesystem;

namespace
{
struct ShellResult
{
    int status;
    std::string output; // standard output and error
};

ShellResult RunShell(const std::string &command)
{
    const TempDir scratch;
    const std::string output = scratch / "output.txt";
    // The commands a packager would type, with the test's own paths quoted.
    const int status = std::system((command + " >'" + output + "' 2>&1").c_str()); // NOLINT(cert-env33-c,concurrency-mt-unsafe)
    return {status, ReadFile(output)};
}

// Runs a shell command and returns its output, or fails the test.
std::string Shell(const std::string &command)
{
    const ShellResult result = RunShell(command);
    EXPECT_EQ(result.status, 0) << command << "\n" << result.output;
    return result.output;
}

class PackageTest : public ::testing::Test
{
protected:
    // Builds and unpacks the package once for the suite. A failure here is
    // kept and fails every test: GoogleTest would only skip them.
    static void SetUpTestSuite()
    {
        packages = std::make_unique<TempDir>();
        const std::string build = "cd '" + std::string(testpaths::buildDir) + "' && '" + testpaths::cpack +
                                  "' -G DEB -B '" + packages->Path() + "'";
        if (const ShellResult built = RunShell(build); built.status != 0)
        {
            setupError = build + "\n" + built.output;
            return;
        }
        for (const auto &entry : fs::directory_iterator(packages->Path()))
            if (entry.path().extension() == ".deb")
                deb = entry.path();
        if (deb.empty())
        {
            setupError = "cpack made no .deb";
            return;
        }
        root = packages->Path() + "/root";
        if (const ShellResult unpacked = RunShell("dpkg-deb -x '" + deb + "' '" + root + "'"); unpacked.status != 0)
            setupError = "dpkg-deb -x failed:\n" + unpacked.output;
    }
    static void TearDownTestSuite() { packages.reset(); }

    void SetUp() override { ASSERT_EQ(setupError, "") << "the package could not be built and unpacked"; }

    static inline std::unique_ptr<TempDir> packages;
    static inline std::string deb, root, setupError;
};

TEST_F(PackageTest, HoldsTheGameWithItsDocumentationMenuEntryAndIcons)
{
    std::vector<std::string> files;
    for (const std::string &line : Lines(Shell("dpkg-deb -c '" + deb + "'")))
        if (line[0] != 'd')
            files.push_back(line.substr(line.find("./")));
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{
                         "./usr/games/quillorn",
                         "./usr/lib/games/quillorn/quillorn",
                         "./usr/share/applications/quillorn.desktop",
                         "./usr/share/doc/quillorn/changelog.gz",
                         "./usr/share/doc/quillorn/copyright",
                         "./usr/share/games/quillorn/data.dat",
                         "./usr/share/icons/hicolor/128x128/apps/quillorn.png",
                         "./usr/share/icons/hicolor/256x256/apps/quillorn.png",
                         "./usr/share/icons/hicolor/48x48/apps/quillorn.png",
                         "./usr/share/icons/hicolor/64x64/apps/quillorn.png",
                         "./usr/share/man/man6/quillorn.6.gz",
                         "./usr/share/metainfo/org.quillorn.quillorn.metainfo.xml",
                     }));

    const std::string control = Shell("dpkg-deb -f '" + deb + "' Package Section Depends");
    EXPECT_NE(control.find("Package: quillorn"), std::string::npos) << control;
    EXPECT_NE(control.find("Section: games"), std::string::npos) << control;
    for (const char *library : {"liballegro5.2", "liballegro-image5.2", "liballegro-physfs5.2", "libphysfs1", "libx11-6"})
        EXPECT_NE(control.find(library), std::string::npos) << library << " missing from " << control;
}

// Debian's own checkers, at their strictest, find nothing to report.
TEST_F(PackageTest, PassesDebiansChecks)
{
    // Tags only: lintian also remarks on running as root.
    const std::vector<std::string> lines = Lines(Shell("lintian --pedantic -I '" + deb + "'"));
    std::vector<std::string> tags;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(tags), [](const std::string &line) {
        return line.size() > 2 && std::string("EWIPX").find(line[0]) != std::string::npos && line[1] == ':';
    });
    EXPECT_EQ(tags, std::vector<std::string>{});
    EXPECT_EQ(Shell("desktop-file-validate '" + root + "/usr/share/applications/quillorn.desktop'"), "");
    // Debian 12's older validator remarks on the current <developer> tag, as information only.
    const std::string metainfo = Shell("appstreamcli validate --pedantic --no-net '" + root +
                                       "/usr/share/metainfo/org.quillorn.quillorn.metainfo.xml'");
    EXPECT_NE(metainfo.find("Validation was successful"), std::string::npos) << metainfo;
}

TEST_F(PackageTest, LauncherStartsTheGameFromAnyDirectory)
{
    const TempDir elsewhere;
    GameLaunch launch{elsewhere.Path()};
    launch.program = root + "/usr/games/quillorn";
    launch.env = {{"HOME", elsewhere.Path()}, {"XDG_STATE_HOME", ""}};
    launch.capture = true;
    ExpectNormalRun(RunAndClose(launch));
    // Mesa may keep its shader cache in the home; the launcher writes nothing there.
    EXPECT_FALSE(fs::exists(elsewhere / ".local/state")) << "a log was written";
}

// The menu entry's command, as a menu runs it with the package installed:
// the program named by the entry is the launcher on the PATH.
GameLaunch AsTheMenuStartsIt(const std::string &usr, const std::string &entry, const std::string &home)
{
    std::vector<std::string> exec = ExecArguments(entry);
    EXPECT_EQ(exec, (std::vector<std::string>{"quillorn", "--from-menu"}));
    GameLaunch launch{home};
    launch.program = usr + "/games/" + exec.at(0);
    launch.args.assign(exec.begin() + 1, exec.end());
    launch.env = {{"HOME", home}, {"XDG_STATE_HOME", ""}};
    return launch;
}

TEST_F(PackageTest, MenuEntryStartsTheGameWithALogAndTheGamesIcon)
{
    const TempDir home;
    const std::string entry = ReadFile(root + "/usr/share/applications/quillorn.desktop");
    const std::string log = home / ".local/state/quillorn/quillorn.log";
    ExpectMenuRanTheGame(RunFromMenu(AsTheMenuStartsIt(root + "/usr", entry, home.Path()), log), entry, log);
}

// The launcher's PATH: a folder of links to the programs it runs and, of the
// dialogs, to `dialogs` alone, whatever else the machine has.
std::string PathWith(const TempDir &folder, const std::vector<std::string> &dialogs)
{
    std::vector<std::string> programs{"date", "dirname", "mkdir", "mv", "readlink", "sed"};
    programs.insert(programs.end(), dialogs.begin(), dialogs.end());
    for (const std::string &program : programs)
    {
        std::string found;
        for (const char *bin : {"/usr/bin/", "/bin/"})
            if (found.empty() && fs::exists(bin + program))
                found = bin + program;
        if (found.empty())
            ADD_FAILURE() << program << " is not installed (scripts/packages/test.txt lists it)";
        else
            fs::create_symlink(found, folder / program);
    }
    return folder.Path();
}

// Which dialog the launcher shows, from what the desktop has, most at home
// first: GNOME's, KDE's, X's own. With none, the log still holds the line.
struct DialogCase
{
    const char *name;
    std::vector<std::string> dialogs; // on the launcher's PATH
    const char *shown;
};

void PrintTo(const DialogCase &value, std::ostream *out)
{
    *out << value.name;
}

class PackageDialogTest : public PackageTest, public ::testing::WithParamInterface<DialogCase>
{
};

// Without data.dat, the menu's game says why in a dialog, and the log holds
// the line; started from a pipe or a terminal the same launcher writes no log
// and shows no dialog (which would hold it past the time-out).
TEST_P(PackageDialogTest, AFailureShowsADialogAndKeepsALogOnlyWhenStartedFromTheMenu)
{
    const DialogCase &dialog = GetParam();
    const TempDir copy, home, bin;
    fs::copy(root + "/usr", copy / "usr", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::remove(copy / "usr/share/games/quillorn/data.dat");
    const std::string entry = ReadFile(root + "/usr/share/applications/quillorn.desktop");

    const std::string log = home / ".local/state/quillorn/quillorn.log";
    GameLaunch fromMenu = AsTheMenuStartsIt(copy / "usr", entry, home.Path());
    fromMenu.env["PATH"] = PathWith(bin, dialog.dialogs);
    ExpectMenuShowedTheFailure(RunFromMenu(fromMenu, log), log, log, dialog.shown);

    const TempDir otherHome;
    GameLaunch fromPipe{otherHome.Path()};
    fromPipe.program = copy / "usr/games/quillorn";
    fromPipe.env = {{"HOME", otherHome.Path()}, {"XDG_STATE_HOME", ""}, {"PATH", fromMenu.env["PATH"]}};
    fromPipe.timeoutSeconds = 60.0;
    ExpectTerminalsReadTheFailure(fromPipe, [&] { return fs::exists(otherHome / ".local/state"); });
}

INSTANTIATE_TEST_SUITE_P(
    EachDesktop, PackageDialogTest,
    ::testing::Values(DialogCase{"Gnome", {"zenity", "kdialog", "xmessage"}, "zenity"},
                      DialogCase{"Kde", {"kdialog", "xmessage"}, "kdialog"},
                      DialogCase{"PlainX", {"xmessage"}, "xmessage"}, DialogCase{"NoDialog", {}, ""}),
    [](const auto &info) { return std::string(info.param.name); });

// The test's own connections, and the programs it starts, go to the
// desktop's X server while this lasts.
class OnDesktop
{
public:
    explicit OnDesktop(const Desktop &desktop)
    {
        for (const char *name : {"DISPLAY", "XAUTHORITY"})
        {
            // NOLINTBEGIN(concurrency-mt-unsafe): the test runner has one thread
            if (const char *value = std::getenv(name))
                before[name] = value;
            const auto set = desktop.Environment().find(name);
            if (set == desktop.Environment().end())
                unsetenv(name);
            else
                setenv(name, set->second.c_str(), 1);
        }
    }
    ~OnDesktop()
    {
        for (const char *name : {"DISPLAY", "XAUTHORITY"})
            if (before.count(name))
                setenv(name, before[name].c_str(), 1);
            else
                unsetenv(name);
        // NOLINTEND(concurrency-mt-unsafe)
    }
    OnDesktop(const OnDesktop &) = delete;
    OnDesktop &operator=(const OnDesktop &) = delete;

private:
    std::map<std::string, std::string> before;
};

class PackageDesktopTest : public PackageTest, public ::testing::WithParamInterface<Desktop::Kind>
{
protected:
    void SetUp() override
    {
        PackageTest::SetUp();
        ASSERT_FALSE(desktop.Environment().empty()) << NameOf(GetParam()) << "'s desktop did not start: " << desktop.Failure();
    }
    // Xfce's window manager takes the test's own X server.
    // NOLINTNEXTLINE(concurrency-mt-unsafe): read before any thread starts
    Desktop desktop{GetParam(), std::getenv("DISPLAY") ? std::getenv("DISPLAY") : ""};
    // The desktop's own close, in place of the test's.
    std::function<void(Display *, const xwindow::Info &)> close = [this](Display *, const xwindow::Info &window) {
        EXPECT_TRUE(desktop.Close(window.id)) << "the desktop did not take the close request";
    };
};

// Started by its launcher, as from a terminal: the window a player sees on
// the desktop, with the game's icon where the desktop reads it; the
// desktop's own close ends the game as its close button would.
TEST_P(PackageDesktopTest, TheGameShowsItsWindowWithItsIconAndTheDesktopsCloseEndsIt)
{
    const OnDesktop on(desktop);
    const TempDir elsewhere;
    GameLaunch launch{elsewhere.Path()};
    launch.program = root + "/usr/games/quillorn";
    launch.env = {{"HOME", elsewhere.Path()}, {"XDG_STATE_HOME", ""}};
    launch.close = close;
    launch.capture = true;
    ExpectNormalRun(RunAndClose(launch));
}

// Started from its menu entry: by GNOME's own launcher (gio launch, which
// hands the game over and ends), elsewhere as a menu runs the entry's Exec.
TEST_P(PackageDesktopTest, TheMenuEntryStartsTheGameWhoseWindowTheEntryNames)
{
    const OnDesktop on(desktop);
    const TempDir home;
    const std::string entryFile = root + "/usr/share/applications/quillorn.desktop";
    const std::string entry = ReadFile(entryFile);
    const std::string log = home / ".local/state/quillorn/quillorn.log";
    GameLaunch launch = AsTheMenuStartsIt(root + "/usr", entry, home.Path());
    if (GetParam() == Desktop::Kind::Gnome)
    {
        launch.program = "/usr/bin/gio";
        launch.args = {"launch", entryFile};
        // The launcher on the PATH, as the package installs it.
        launch.env["PATH"] = root + "/usr/games:/usr/bin:/bin";
        launch.detaches = true;
    }
    launch.close = close;
    ExpectMenuRanTheGame(RunFromMenu(launch, log), entry, log);
}

INSTANTIATE_TEST_SUITE_P(EachDesktop, PackageDesktopTest,
                         ::testing::Values(Desktop::Kind::Gnome, Desktop::Kind::Sway, Desktop::Kind::Xfce),
                         [](const auto &info) { return std::string(NameOf(info.param)); });

// A desktop whose Xwayland ends with it leaves its X display free: a lock
// left behind names a pid of the desktop's own namespace, and kept every X
// server off that display for good, until sway found none free.
TEST(DesktopLocksTest, ADesktopThatEndsLeavesItsXDisplayFree)
{
    for (const Desktop::Kind kind : {Desktop::Kind::Gnome, Desktop::Kind::Sway})
    {
        std::string lock;
        {
            Desktop desktop(kind, "");
            const auto &environment = desktop.Environment();
            const auto display = environment.find("DISPLAY");
            ASSERT_NE(display, environment.end()) << NameOf(kind) << "'s desktop did not start: " << desktop.Failure();
            lock = "/tmp/.X" + display->second.substr(1) + "-lock";
            ASSERT_TRUE(std::filesystem::exists(lock)) << NameOf(kind) << "'s X server holds no " << lock;
        }
        EXPECT_FALSE(std::filesystem::exists(lock)) << NameOf(kind) << " left " << lock;
    }
}

// The suite runs many tests at once, each with its own X server, and a
// chroot's suite may run beside it on the same abstract X sockets. sway's
// Xwayland looks only at the first 33 displays: with the tests' servers
// there, sway found none free and did not start.
TEST(DesktopLocksTest, SwayFindsAnXDisplayBesideManyTestServers)
{
    std::vector<std::unique_ptr<XServer>> servers;
    for (int i = 0; i < 33; ++i)
    {
        servers.push_back(std::make_unique<XServer>());
        ASSERT_FALSE(servers.back()->Display().empty()) << "test server " << i << " did not start";
    }
    Desktop desktop(Desktop::Kind::Sway, "");
    EXPECT_TRUE(desktop.Environment().count("DISPLAY")) << "sway did not start: " << desktop.Failure();
}

} // namespace
