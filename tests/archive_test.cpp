// What the game finds in data.dat, with archives the tests pack themselves.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "game_run.h"
#include "paths.h"

namespace
{
using Strings = std::vector<std::string>;
const std::string menuPath = "gfx/menu_bg.png";

struct ArchiveCase
{
    const char *name;
    // Lays out data.dat (and anything else) in the working directory.
    std::function<void(const std::string &work, const std::string &scratch)> make;
    // "ok", "null" (found, but no picture), "missing" (not in the archive),
    // or null when start-up must fail.
    const char *menuLoad;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ArchiveCase &value, std::ostream *out)
{
    *out << value.name;
}

class ArchiveTest : public ::testing::TestWithParam<ArchiveCase>
{
};

TEST_P(ArchiveTest, StartsOrStopsAsTheArchiveAllows)
{
    const ArchiveCase &archive = GetParam();
    const TempDir work, scratch;
    archive.make(work.Path(), scratch.Path());

    if (!archive.menuLoad)
    {
        const GameRun run = RunToExit({work.Path()});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, archiveFailureOutput);
        return;
    }
    const GameRun run = RunAndClose({work.Path()});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, normalRunOutput);
    const std::string menuLoad = archive.menuLoad;
    const bool missing = menuLoad == "missing";
    EXPECT_EQ(run.Calls("al_fopen"), Strings{menuPath + " rb -> " + (missing ? "null" : "ok")});
    const auto loads = run.Calls("al_load_bitmap_f");
    ASSERT_EQ(loads.size(), missing ? 0u : 1u);
    if (!missing)
    {
        EXPECT_EQ(loads[0].rfind(".png -> " + menuLoad + " ", 0), 0u) << loads[0];
    }
    // A loaded picture is copied into a video bitmap and its staging copy
    // destroyed, and the registry destroys the video bitmap at the end; a
    // picture that failed to load leaves nothing for the registry to destroy.
    // (The window's icon comes and goes before the registry starts.)
    const bool loaded = menuLoad == "ok";
    EXPECT_EQ(run.Calls("al_create_bitmap", "al_set_window_title"), loaded ? Strings{"640x480 -> video"} : Strings{});
    EXPECT_EQ(run.Calls("al_destroy_bitmap", "al_set_window_title").size(), loaded ? 2u : 0u);
}

void MenuPictureIn(const std::string &tree)
{
    PutMenuPicture(tree, ReadFile(testpaths::menuPicture));
}

std::string HalfOfBuiltArchive()
{
    const std::string whole = ReadFile(testpaths::builtArchive);
    return whole.substr(0, whole.size() / 2);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ArchiveTest,
    ::testing::Values(
        ArchiveCase{"Zip", [](const std::string &work, const std::string &) { CopyBuiltArchive(work); }, "ok"},
        ArchiveCase{"Directory",
                    [](const std::string &work, const std::string &) { MenuPictureIn(work + "/data.dat"); }, "ok"},
        ArchiveCase{"SevenZip",
                    [](const std::string &work, const std::string &scratch) {
                        MenuPictureIn(scratch);
                        Pack(scratch, work + "/data.dat", "7zip");
                    },
                    "ok"},
        ArchiveCase{"WithoutMenuPicture",
                    [](const std::string &work, const std::string &scratch) {
                        WriteFile(scratch + "/gfx/other.txt", "not the menu\n");
                        Pack(scratch, work + "/data.dat", "zip");
                    },
                    "missing"},
        ArchiveCase{"MenuPictureOutsideTheArchive",
                    [](const std::string &work, const std::string &scratch) {
                        WriteFile(scratch + "/readme.txt", "nothing here\n");
                        Pack(scratch, work + "/data.dat", "zip");
                        MenuPictureIn(work);
                    },
                    "missing"},
        ArchiveCase{"CorruptMenuPicture",
                    [](const std::string &work, const std::string &scratch) {
                        PutMenuPicture(scratch, "\x89PNG\r\n\x1a\nthis is no picture");
                        Pack(scratch, work + "/data.dat", "zip");
                    },
                    "null"},
        ArchiveCase{"EmptyFile",
                    [](const std::string &work, const std::string &) { WriteFile(work + "/data.dat", ""); }, nullptr},
        ArchiveCase{"TextFile",
                    [](const std::string &work, const std::string &) {
                        WriteFile(work + "/data.dat", "gfx/menu_bg.png\nis not an archive\n");
                    },
                    nullptr},
        ArchiveCase{
            "TruncatedZip",
            [](const std::string &work, const std::string &) { WriteFile(work + "/data.dat", HalfOfBuiltArchive()); },
            nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
