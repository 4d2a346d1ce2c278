#pragma once

#include <cstdio>

// True for an archive that PhysicsFS would misread, reading it for ever or
// past its buffers, instead of mounting or refusing it; the start-up refuses
// such a data.dat itself, as an archive it cannot mount.
bool IsMisreadArchive(std::FILE *archive);

// The same for the file at `path`; a file that cannot be opened is left for
// PhysicsFS to refuse.
bool IsMisreadArchiveFile(const char *path);
