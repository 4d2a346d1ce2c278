#include "registry_load.h"

#include <cstdio>
#include <cstdlib>

#include <allegro5/allegro.h>
#include <allegro5/allegro_physfs.h>
#include <physfs.h>

#include "archive.h"
#include "game.h"
#include "graphics.h"

namespace
{
[[noreturn]] void Fail(const char *what)
{
    static_cast<void>(std::fprintf(stderr, "%s failed\n", what));
    std::abort();
}

bool IsMisreadArchiveInMemory(const uint8_t *archive, size_t size)
{
    if (size == 0)
        return false;
    std::FILE *file = fmemopen(const_cast<uint8_t *>(archive), size, "rb");
    if (!file)
        Fail("fmemopen");
    const bool misread = IsMisreadArchive(file);
    static_cast<void>(std::fclose(file)); // read only: nothing to lose
    return misread;
}
} // namespace

void SilenceStatusLines()
{
    if (!std::freopen("/dev/null", "w", stdout))
        Fail("freopen(/dev/null)");
}

void LoadMenuPictureFrom(const uint8_t *archive, size_t size)
{
    // The library's uninstall frees what a failed picture load leaves
    // behind; only a game's exit does that too.
    if (!al_install_system(ALLEGRO_VERSION_INT, nullptr))
        Fail("al_install_system");
    al_set_physfs_file_interface();
    if (!PHYSFS_init(nullptr))
        Fail("PHYSFS_init");
    // Every archive kind PhysicsFS knows is tried, as for the file data.dat,
    // after the same check for one that PhysicsFS would misread.
    if (!IsMisreadArchiveInMemory(archive, size) && PHYSFS_mountMemory(archive, size, nullptr, "data.dat", nullptr, 0))
    {
        Graphics registry;
        registry.Load("gfx/menu_bg.png");
    }
    PHYSFS_deinit();
    al_uninstall_system();
}
