#pragma once

// Archives built byte by byte, for the archive check's tests and the picture
// fuzzer alike.
#include <cstdint>
#include <string>

inline std::string LittleEndian(uint32_t value)
{
    return {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
            static_cast<char>(value >> 24)};
}

// `name` in a field of `length` bytes, padded with zeros.
inline std::string Field(const std::string &name, size_t length)
{
    return name + std::string(length - name.size(), '\0');
}

// A Quake PAK, the simplest archive PhysicsFS reads that keeps folders, of
// one file `name` holding `contents`: its header, the file's bytes, then a
// directory of one 64-byte entry.
inline std::string Pak(const std::string &name, const std::string &contents = "")
{
    constexpr uint32_t headerSize = 12;
    const auto size = static_cast<uint32_t>(contents.size());
    return "PACK" + LittleEndian(headerSize + size) + LittleEndian(64) + contents + Field(name, 56) +
           LittleEndian(headerSize) + LittleEndian(size);
}
