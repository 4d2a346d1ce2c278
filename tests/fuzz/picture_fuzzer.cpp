// The input is the menu picture, put into a sound archive so that every
// input reaches the picture loader and the registry's staging and copy.
#include <string>

#include "registry_load.h"

namespace
{
void PutLittleEndian(std::string &out, uint32_t value)
{
    for (int byte = 0; byte < 4; ++byte)
        out.push_back(static_cast<char>(value >> (8 * byte)));
}

// A Quake PAK, the simplest archive PhysicsFS reads that keeps folders:
// header, the file's bytes, then a directory of one 64-byte entry.
std::string PakHolding(const char *path, const uint8_t *data, size_t size)
{
    constexpr uint32_t headerSize = 12, entrySize = 64, nameSize = 56;
    std::string pak = "PACK";
    PutLittleEndian(pak, headerSize + static_cast<uint32_t>(size));
    PutLittleEndian(pak, entrySize);
    pak.append(reinterpret_cast<const char *>(data), size);
    std::string name(path);
    name.resize(nameSize, '\0');
    pak += name;
    PutLittleEndian(pak, headerSize);
    PutLittleEndian(pak, static_cast<uint32_t>(size));
    return pak;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int * /*argc*/, char *** /*argv*/)
{
    SilenceStatusLines();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string archive = PakHolding("gfx/menu_bg.png", data, size);
    LoadMenuPictureFrom(reinterpret_cast<const uint8_t *>(archive.data()), archive.size());
    return 0;
}
