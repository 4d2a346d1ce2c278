// Damaged assets, as a player's disk or download may hand them to the game:
// pictures that fail half way through decoding, and archives with bytes
// flipped at random. The game must start and close as always, or stop with
// the archive failure; never crash, hang or print anything else.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <functional>
#include <random>
#include <sstream>

#include <zlib.h>

#include "game_run.h"
#include "paths.h"

namespace
{
using Strings = std::vector<std::string>;

// A damaged run must end within this of the start, and again of the close
// request, or it counts as hung: the suite's one guard against hangs, as
// generous as the rest of it, since a sanitized build on a busy machine is
// slow. How fast a damaged picture is turned down is bench/findings' to say.
constexpr double hangSeconds = 120.0;

std::string BigEndian(uint32_t value)
{
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

uint32_t Crc32(const std::string &bytes)
{
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef *>(bytes.data()), static_cast<uInt>(bytes.size())));
}

std::string Chunk(const std::string &type, const std::string &data)
{
    return BigEndian(static_cast<uint32_t>(data.size())) + type + data + BigEndian(Crc32(type + data));
}

const std::string pngSignature = "\x89PNG\r\n\x1a\n";

// A PNG that declares an 8-bit RGBA picture of the given size and then holds a
// little compressed data, far too little for that size.
std::string PngDeclaring(uint32_t width, uint32_t height)
{
    const std::string header = BigEndian(width) + BigEndian(height) + std::string("\x08\x06\x00\x00\x00", 5);
    // A valid zlib header followed by a stored block cut short.
    const std::string data = std::string("\x78\x01\x00\x10\x00\xef\xff", 7) + std::string(16, '\0');
    return pngSignature + Chunk("IHDR", header) + Chunk("IDAT", data) + Chunk("IEND", "");
}

// The big-endian 32-bit number at `at`, as PNG writes lengths.
uint32_t BigEndianAt(const std::string &bytes, size_t at)
{
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Offsets of the data of every chunk of that type in a PNG; the chunk's
// length is the 4 bytes before its type, 8 before its data.
std::vector<size_t> ChunkData(const std::string &png, const std::string &type)
{
    std::vector<size_t> found;
    for (size_t at = pngSignature.size(); at + 12 <= png.size();)
    {
        const uint32_t length = BigEndianAt(png, at);
        if (png.compare(at + 4, 4, type) == 0)
            found.push_back(at + 8);
        at += 12 + length;
    }
    return found;
}

// The game's own picture with one byte changed half way through its last
// data chunk, so that the rows before it decode first; the chunk's checksum
// is left as it was, so the chunk no longer matches it.
std::string PictureWithADamagedDataChunk()
{
    std::string png = ReadFile(testpaths::menuPicture);
    const std::vector<size_t> data = ChunkData(png, "IDAT");
    EXPECT_FALSE(data.empty()) << "the menu picture should have a data chunk";
    if (!data.empty())
        png[data.back() + BigEndianAt(png, data.back() - 8) / 2] ^= 0x55;
    return png;
}

std::string PictureCutShortAfterItsHeader()
{
    const std::string png = ReadFile(testpaths::menuPicture);
    return png.substr(0, ChunkData(png, "IDAT").front());
}

struct DamagedPicture
{
    const char *name;
    std::function<std::string()> make;
};

void PrintTo(const DamagedPicture &value, std::ostream *out)
{
    *out << value.name;
}

class DamagedPictureTest : public ::testing::TestWithParam<DamagedPicture>
{
};

// The picture as the menu's in a sound archive: the PNG loader turns it down
// (bench/findings measures how fast), and the game runs and closes as ever.
void ExpectPictureLoadsNothing(const std::string &picture)
{
    const TempDir work, scratch;
    PutMenuPicture(scratch.Path(), picture);
    Pack(scratch.Path(), work / "data.dat", "zip");

    GameLaunch launch{work.Path()};
    launch.timeoutSeconds = hangSeconds;
    const GameRun run = RunAndClose(launch);
    EXPECT_EQ(run.status, 0) << "crashed, or still running " << hangSeconds << " s after the close request";
    EXPECT_EQ(run.output, normalRunOutput);
    const Strings loads = run.Calls("al_load_bitmap_f");
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0].rfind(".png -> null ", 0), 0u) << loads[0];
}

TEST_P(DamagedPictureTest, LoadsNothingAndTheGameClosesNormally)
{
    ExpectPictureLoadsNothing(GetParam().make());
}

INSTANTIATE_TEST_SUITE_P(Pictures, DamagedPictureTest,
                         ::testing::Values(DamagedPicture{"DamagedDataChunk", PictureWithADamagedDataChunk},
                                           DamagedPicture{"CutShortAfterItsHeader", PictureCutShortAfterItsHeader},
                                           // Too big for the library to allocate.
                                           DamagedPicture{"Huge", [] { return PngDeclaring(30000, 30000); }},
                                           // Too wide for the PNG decoder to accept.
                                           DamagedPicture{"WidestPossible", [] { return PngDeclaring(0x7fffffff, 1); }},
                                           // Nearly the largest bitmap the library allocates (2 GiB).
                                           DamagedPicture{"LargestTheLibraryAllocates",
                                                          [] { return PngDeclaring(23000, 23000); }}),
                         [](const auto &info) { return std::string(info.param.name); });

// Flips a few bytes of `bytes` at random, and says which.
// cppcheck-suppress constParameterReference ; drawing a number changes the generator
std::string FlipSomeBytes(std::string bytes, std::mt19937 &random, std::string &flipped)
{
    std::ostringstream where;
    const unsigned count = 1 + (random() % 4);
    for (unsigned i = 0; i < count; ++i)
    {
        const size_t at = random() % bytes.size();
        const auto mask = static_cast<char>(1 + (random() % 255));
        bytes[at] = static_cast<char>(bytes[at] ^ mask);
        where << (i ? ", " : "") << "byte " << at << " ^ " << (static_cast<unsigned>(mask) & 0xffu);
    }
    flipped = where.str();
    return bytes;
}

// Runs the game on each archive that `make` lays out in its working
// directory, and describes; each run must be a normal one or, where the
// archive itself may be damaged (`archiveMayFail`), the archive failure.
void ExpectEveryRunNormalOrArchiveFailure(int runs, bool archiveMayFail,
                                          const std::function<std::string(const std::string &work)> &make)
{
    int normal = 0, archiveFailure = 0;
    for (int run = 0; run < runs; ++run)
    {
        const TempDir work;
        const std::string damage = make(work.Path());
        GameLaunch launch{work.Path()};
        launch.timeoutSeconds = hangSeconds;
        const GameRun result = RunAndClose(launch);
        if (result.status == 0 && result.output == normalRunOutput)
            ++normal;
        else if (archiveMayFail && result.status == 1 && result.output == archiveFailureOutput)
            ++archiveFailure;
        else
            ADD_FAILURE() << "run " << run << " (" << damage << ") ended "
                          << (result.status ? "with status " + std::to_string(*result.status)
                                            : "by a signal, or hung after the close request")
                          << " and printed " << ::testing::PrintToString(result.output);
    }
    std::cout << runs << " runs: " << normal << " normal, " << archiveFailure << " archive failures\n";
}

// Every input the fuzz targets found (tests/fuzz/findings; docs/fuzzing.md
// says what each did), run through the real game: an archive-* file as the
// whole data.dat, a picture-* file as the menu picture in a sound archive.
// Each ends as the game always ends, within the time-out: a normal run, or
// for an archive the archive failure. A new finding is run as it is added.
std::vector<std::string> FindingFiles()
{
    std::vector<std::string> files;
    std::transform(std::filesystem::directory_iterator(testpaths::fuzzFindings), std::filesystem::directory_iterator(),
                   std::back_inserter(files),
                   [](const std::filesystem::directory_entry &entry) { return entry.path().filename().string(); });
    std::sort(files.begin(), files.end());
    return files;
}

class FuzzFindingTest : public ::testing::TestWithParam<std::string>
{
};

TEST_P(FuzzFindingTest, EndsAsAlwaysWithoutHanging)
{
    const std::string &file = GetParam();
    const bool isArchive = file.rfind("archive-", 0) == 0;
    ASSERT_TRUE(isArchive || file.rfind("picture-", 0) == 0)
        << file << ": a finding's name begins with archive- or picture-, after the target that found it";
    const std::string input = ReadFile(std::string(testpaths::fuzzFindings) + "/" + file);
    ASSERT_FALSE(input.empty()) << file;
    // A picture finding, in a sound archive, loads as nothing.
    if (!isArchive)
    {
        ExpectPictureLoadsNothing(input);
        return;
    }
    // An archive finding is refused with the archive failure.
    const TempDir work;
    WriteFile(work.Path() + "/data.dat", input);
    GameLaunch launch{work.Path()};
    launch.timeoutSeconds = hangSeconds;
    // A game that stops during its start-up is waited for, not closed.
    const GameRun run = RunAndClose(launch);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, archiveFailureOutput);
}

INSTANTIATE_TEST_SUITE_P(Findings, FuzzFindingTest, ::testing::ValuesIn(FindingFiles()), [](const auto &info) {
    std::string name = info.param.substr(0, info.param.find('.'));
    std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
});

constexpr int mutationRuns = 30;

TEST(MutatedArchiveTest, GameArchiveWithBytesFlipped)
{
    const std::string archive = ReadFile(testpaths::builtArchive);
    std::mt19937 random(20261215);
    ExpectEveryRunNormalOrArchiveFailure(mutationRuns, true, [&](const std::string &work) {
        std::string flipped;
        WriteFile(work + "/data.dat", FlipSomeBytes(archive, random, flipped));
        return "data.dat: " + flipped;
    });
}

TEST(MutatedArchiveTest, SoundArchiveWithPictureBytesFlipped)
{
    const std::string picture = ReadFile(testpaths::menuPicture);
    std::mt19937 random(1215);
    // The archive is sound: only the picture is damaged.
    ExpectEveryRunNormalOrArchiveFailure(mutationRuns, false, [&](const std::string &work) {
        const TempDir scratch;
        std::string flipped;
        PutMenuPicture(scratch.Path(), FlipSomeBytes(picture, random, flipped));
        Pack(scratch.Path(), work + "/data.dat", "zip");
        return "gfx/menu_bg.png: " + flipped;
    });
}

} // namespace
