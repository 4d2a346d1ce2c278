// The input is the menu picture, put into a sound archive so that every
// input reaches the picture loader and the registry's staging and copy.
#include <string>

#include "archives.h"
#include "registry_load.h"

extern "C" int LLVMFuzzerInitialize(int * /*argc*/, char *** /*argv*/)
{
    SilenceStatusLines();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string archive = Pak("gfx/menu_bg.png", std::string(reinterpret_cast<const char *>(data), size));
    LoadMenuPictureFrom(reinterpret_cast<const uint8_t *>(archive.data()), archive.size());
    return 0;
}
