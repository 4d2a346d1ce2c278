#pragma once

#include <cstddef>

// The game's icon at each size of icons/, as its PNG files hold it, built
// into the program by cmake/embed-icons.cmake.
namespace icons
{
struct Icon
{
    int size; // pixels, wide and high
    const unsigned char *png;
    std::size_t length;
};
extern const Icon all[];
extern const std::size_t count;
} // namespace icons
