#include "archive.h"

#include <cstdint>
#include <cstring>

namespace
{
uint32_t LittleEndian32(const unsigned char *bytes)
{
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Quake's PAK archives: "PACK", the directory's offset and size, and in it
// entries of a 56-byte name, an offset and a size. PhysicsFS takes each name
// to end with a zero inside its 56 bytes, and reads on past it otherwise.
bool HasNoEnd(const unsigned char *name, size_t length)
{
    return !std::memchr(name, 0, length);
}

// The kinds whose names PhysicsFS matches without regard to case compare
// them through its UTF-8 decoder, which at a byte from 0xFC up (the start of
// a 6-byte sequence) moves one byte further than it read: at a name's end it
// steps over the zero and reads on. Such bytes are never valid UTF-8, and
// these kinds' real names are plain ASCII.
bool LeadsTheDecoderPastItsEnd(const unsigned char *name, size_t length)
{
    for (size_t i = 0; i < length && name[i] != 0; ++i)
        if (name[i] >= 0xFC)
            return true;
    return false;
}

// Where an archive lists its entries: `count` of `entrySize` bytes from
// `offset`, each with a name of `nameLength` bytes at `nameAt` within it.
struct Directory
{
    uint32_t offset, count;
    size_t entrySize, nameAt, nameLength;
};

bool AnyName(std::FILE *archive, const Directory &directory, bool (*bad)(const unsigned char *, size_t))
{
    if (std::fseek(archive, static_cast<long>(directory.offset), SEEK_SET) != 0)
        return false;
    unsigned char entry[64];
    for (uint32_t left = directory.count;
         left > 0 && std::fread(entry, 1, directory.entrySize, archive) == directory.entrySize; --left)
        if (bad(entry + directory.nameAt, directory.nameLength))
            return true;
    return false;
}

// Descent's HOG archives: "DHF", then entries of a 13-byte name, a 32-bit
// size and that many bytes. PhysicsFS keeps the offset of the next entry in
// 32 bits and reads until it passes the end: an entry that carries it past
// 4 GiB wraps it round, and the reading never ends. Its names are matched
// without regard to case, as above.
bool IsMisreadHog(std::FILE *archive)
{
    uint64_t next = 3;
    unsigned char entry[13 + 4];
    while (std::fseek(archive, static_cast<long>(next), SEEK_SET) == 0 &&
           std::fread(entry, 1, sizeof entry, archive) == sizeof entry)
    {
        if (LeadsTheDecoderPastItsEnd(entry, 12))
            return true;
        next += sizeof entry + LittleEndian32(entry + 13);
        if (next > UINT32_MAX)
            return true;
    }
    return false;
}
} // namespace

bool IsMisreadArchive(std::FILE *archive)
{
    unsigned char header[16];
    const size_t got = std::fread(header, 1, sizeof header, archive);
    const auto starts = [&](const char *magic, size_t headerSize) {
        return got >= headerSize && std::memcmp(header, magic, std::strlen(magic)) == 0;
    };
    const auto at = [&](size_t offset) { return LittleEndian32(header + offset); };

    if (starts("DHF", 3))
        return IsMisreadHog(archive);
    if (starts("PACK", 12))
        return AnyName(archive, {at(4), at(8) / 64, 64, 0, 56}, HasNoEnd);
    if (starts("IWAD", 12) || starts("PWAD", 12))
        return AnyName(archive, {at(8), at(4), 16, 8, 8}, LeadsTheDecoderPastItsEnd);
    if (starts("KenSilverman", 16))
        return AnyName(archive, {16, at(12), 16, 0, 12}, LeadsTheDecoderPastItsEnd);
    if (starts("DMVL", 8))
        return AnyName(archive, {8, at(4), 17, 0, 12}, LeadsTheDecoderPastItsEnd);
    if (starts("HOG2", 8))
        return AnyName(archive, {68, at(4), 48, 0, 36}, LeadsTheDecoderPastItsEnd);
    return false;
}

bool IsMisreadArchiveFile(const char *path)
{
    std::FILE *file = std::fopen(path, "rb");
    if (!file)
        return false;
    const bool misread = IsMisreadArchive(file);
    static_cast<void>(std::fclose(file)); // read only: nothing to lose
    return misread;
}
