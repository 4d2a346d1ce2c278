// The input is a whole data.dat: the archive readers' directories, then the
// picture inside, reach the game's own registry.
#include "registry_load.h"

extern "C" int LLVMFuzzerInitialize(int * /*argc*/, char *** /*argv*/)
{
    SilenceStatusLines();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    LoadMenuPictureFrom(data, size);
    return 0;
}
