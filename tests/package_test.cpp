// The Debian package: built by CPack, unpacked into a throw-away root, and
// started through its launcher from an unrelated directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "game_run.h"
#include "paths.h"

namespace fs = std::filesystem;

namespace
{
// Runs a shell command and returns its standard output, or fails the test.
std::string Shell(const std::string &command)
{
    TempDir scratch;
    const std::string output = scratch / "output.txt";
    const int status = std::system((command + " >'" + output + "' 2>&1").c_str());
    EXPECT_EQ(status, 0) << command << "\n" << ReadFile(output);
    return ReadFile(output);
}

class PackageTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        packages = std::make_unique<TempDir>();
        Shell("cd '" + std::string(testpaths::buildDir) + "' && '" + testpaths::cpack + "' -G DEB -B '" +
              packages->Path() + "'");
        for (const auto &entry : fs::directory_iterator(packages->Path()))
            if (entry.path().extension() == ".deb")
                deb = entry.path();
        root = packages->Path() + "/root";
        Shell("dpkg-deb -x '" + deb + "' '" + root + "'");
    }
    static void TearDownTestSuite() { packages.reset(); }

    static inline std::unique_ptr<TempDir> packages;
    static inline std::string deb, root;
};

TEST_F(PackageTest, HoldsTheGameItsDataLauncherMenuEntryAndIcon)
{
    ASSERT_FALSE(deb.empty()) << "cpack made no .deb";
    std::vector<std::string> files;
    for (const std::string &line : Lines(Shell("dpkg-deb -c '" + deb + "'")))
        if (line[0] != 'd')
            files.push_back(line.substr(line.find("./")));
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{
                         "./usr/games/quillorn",
                         "./usr/lib/games/quillorn/quillorn",
                         "./usr/share/applications/quillorn.desktop",
                         "./usr/share/games/quillorn/data.dat",
                         "./usr/share/icons/hicolor/64x64/apps/quillorn.png",
                     }));

    const std::string control = Shell("dpkg-deb -f '" + deb + "' Package Section Depends");
    EXPECT_NE(control.find("Package: quillorn"), std::string::npos) << control;
    EXPECT_NE(control.find("Section: games"), std::string::npos) << control;
    for (const char *library : {"liballegro5.2", "liballegro-image5.2", "liballegro-physfs5.2", "libphysfs1"})
        EXPECT_NE(control.find(library), std::string::npos) << library << " missing from " << control;
}

TEST_F(PackageTest, MenuEntryIsValid)
{
    EXPECT_EQ(Shell("desktop-file-validate '" + root + "/usr/share/applications/quillorn.desktop'"), "");
}

TEST_F(PackageTest, LauncherStartsTheGameFromAnyDirectory)
{
    TempDir elsewhere;
    GameLaunch launch{elsewhere.Path()};
    launch.program = root + "/usr/games/quillorn";
    const GameRun run = RunAndClose(launch);
    EXPECT_NE(run.window.id, 0u);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, normalRunOutput);
}

} // namespace
