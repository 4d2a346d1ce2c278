#pragma once

#include <cstddef>
#include <cstdint>

// Silences standard output once: the registry prints its status lines on
// every run.
void SilenceStatusLines();

// One run of the game's loading, on the bytes as its data archive: the
// library starts (with no display), the bytes are mounted the way the game
// mounts data.dat, the menu picture is loaded through the game's own
// registry, and everything is shut down again, the library last, as at the
// end of the game's process.
void LoadMenuPictureFrom(const uint8_t *archive, size_t size);
