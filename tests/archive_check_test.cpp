// The check that refuses, before mounting, the archives PhysicsFS would
// misread: a sound archive of each kind it knows passes and mounts, and each
// kind of trap is caught.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <physfs.h>

#include "archive.h"
#include "archives.h"
#include "process.h"

namespace
{
// Archives of one empty entry called `name`, in each kind's layout.
std::string Wad(const std::string &name, const char *kind = "PWAD")
{
    return kind + LittleEndian(1) + LittleEndian(12) + LittleEndian(0) + LittleEndian(0) + Field(name, 8);
}
std::string Grp(const std::string &name)
{
    return "KenSilverman" + LittleEndian(1) + Field(name, 12) + LittleEndian(0);
}
std::string Mvl(const std::string &name)
{
    return "DMVL" + LittleEndian(1) + Field(name, 13) + LittleEndian(0);
}
std::string Hog(const std::string &name)
{
    return "DHF" + Field(name, 13) + LittleEndian(0);
}
std::string Hog2(const std::string &name)
{
    return Field("HOG2" + LittleEndian(1) + LittleEndian(68 + 48), 68) + Field(name, 36) + LittleEndian(0) +
           LittleEndian(0) + LittleEndian(0);
}

// The start of a 6-byte UTF-8 sequence and its five continuations, ending
// the name: the decoder steps over the name's zero.
const std::string sixByteSequence = "\xFC\x80\x80\x80\x80\x80";

bool IsMisread(const std::string &archive)
{
    const TempDir dir;
    WriteFile(dir / "data.dat", archive);
    return IsMisreadArchiveFile((dir / "data.dat").c_str());
}

enum Verdict
{
    Mounts,
    Misread,
    // Not misread, and refused by PhysicsFS itself.
    Refused,
};

struct Case
{
    const char *name;
    std::string archive;
    Verdict verdict;
};

void PrintTo(const Case &value, std::ostream *out)
{
    *out << value.name;
}

class ArchiveCheckTest : public ::testing::TestWithParam<Case>
{
};

TEST_P(ArchiveCheckTest, RefusesOnlyWhatPhysicsFsWouldMisread)
{
    const Case &test = GetParam();
    EXPECT_EQ(IsMisread(test.archive), test.verdict == Misread);
    if (test.verdict == Misread)
        return;
    ASSERT_TRUE(PHYSFS_init(nullptr)) << PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode());
    const bool mounted = PHYSFS_mountMemory(test.archive.data(), test.archive.size(), nullptr, "test", nullptr, 0);
    EXPECT_EQ(mounted, test.verdict == Mounts) << PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode());
    PHYSFS_deinit();
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ArchiveCheckTest,
    ::testing::Values(Case{"SoundWad", Wad("MENU"), Mounts}, Case{"SoundGrp", Grp("MENU.ART"), Mounts},
                      Case{"SoundMvl", Mvl("MENU.PCX"), Mounts}, Case{"SoundHog", Hog("MENU.PCX"), Mounts},
                      Case{"SoundPak", Pak("gfx/menu.lmp"), Mounts},
                      // Names may hold UTF-8 that is not plain ASCII.
                      Case{"WadWithTwoByteCharacters", Wad("M\xC3\xA9NU"), Mounts},
                      Case{"WadNameWithSixByteSequence", Wad("AB" + sixByteSequence), Misread},
                      Case{"IwadNameWithSixByteSequence", Wad(sixByteSequence, "IWAD"), Misread},
                      Case{"GrpNameWithSixByteSequence", Grp(sixByteSequence), Misread},
                      Case{"MvlNameWithSixByteSequence", Mvl(sixByteSequence), Misread},
                      Case{"HogNameWithSixByteSequence", Hog(sixByteSequence), Misread},
                      Case{"Hog2NameWithSixByteSequence", Hog2(sixByteSequence), Misread},
                      // A lone 0xFF: the check does not try to follow the decoder.
                      Case{"WadNameWithByteFF", Wad("A\xFF"), Misread},
                      Case{"PakNameWithoutEnd", Pak(std::string(56, 'A')), Misread},
                      Case{"HogOfEndlessEntries", "DHF" + Field("A", 13) + LittleEndian(0xFFFFFFEF), Misread},
                      // Cut short, before or inside the directory.
                      Case{"WadDirectoryCutShort", Wad(sixByteSequence).substr(0, 20), Refused},
                      Case{"JustAMagic", "PWAD", Refused}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
