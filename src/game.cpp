#include "game.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>

#include <allegro5/allegro_physfs.h>
#include <physfs.h>

#include "archive.h"
#include "graphics.h"
#include "menu.h"
#include "platform.h"

namespace
{
constexpr int screenWidth = 640;
constexpr int screenHeight = 480;
constexpr const char *windowTitle = "Quillorn";
constexpr double ticksPerSecond = 60.0;
constexpr const char *archiveName = "data.dat";

struct Rgb
{
    int r, g, b;
};
constexpr Rgb backgroundColour{31, 131, 194};
} // namespace

std::unique_ptr<Game> game;

void Game::Create()
{
    // The registry and the menu reach the game through `game` while it is
    // still being built, so the holder owns the storage before construction.
    game.reset(static_cast<Game *>(::operator new(sizeof(Game))));
    new (game.get()) Game();
}

Game::Game()
{
    std::puts("Game Started!");

    // The library's uninstall runs at exit and releases the event queue.
    if (!al_install_system(ALLEGRO_VERSION_INT, std::atexit))
        Error("Error initializing Allegro.");

    display = platform::CreateDisplay(screenWidth, screenHeight);
    if (!display)
        Error("Error creating the display.");
    al_set_window_title(display, windowTitle);

    timer = al_create_timer(1.0 / ticksPerSecond);
    if (!timer)
        Error("Error creating timer.");

    queue = al_create_event_queue();
    if (!queue)
        Error("Error creating event queue.");
    al_register_event_source(queue, al_get_display_event_source(display));
    al_register_event_source(queue, al_get_timer_event_source(timer));

    // From here on the library opens every file inside the archive.
    al_set_physfs_file_interface();
    if (!PHYSFS_init(platform::ProgramPath()))
        Error("Error with PHYSFS_init().");
    // PHYSFS_mount is the current name of PHYSFS_addToSearchPath.
    if (IsMisreadArchiveFile(archiveName) || !PHYSFS_mount(archiveName, nullptr, 0))
        Error("Error with PHYSFS_addToSearchPath().");

    gfx = std::make_unique<Graphics>();
    menu = std::make_unique<Menu>();

    al_start_timer(timer);

    state = GAME_STATE_MENU;
    quit = false;
    ticked = true;
}

Game::~Game()
{
    std::puts("Game Stopped!");
    PHYSFS_deinit();
    al_destroy_timer(timer);
    al_destroy_display(display);
    // The library's uninstall releases the queue at exit; the members go in
    // declaration order reversed: the menu, then the registry.
}

// printf-style, checked by the format attribute.
void Game::Error(const char *format, ...) // NOLINT(cert-dcl50-cpp)
{
    char message[100];
    va_list args;
    va_start(args, format);
    // A longer message is cut at the buffer's end.
    static_cast<void>(std::vsnprintf(message, sizeof message, format, args));
    va_end(args);
    std::puts(message);

    // A game that fails to start never runs its shutdown: the holder lets go
    // of it, and the library's uninstall releases what it created. The
    // uninstall runs here, before exit: exit handlers run newest first, and
    // the GL driver's, registered after the library's, would otherwise free
    // state that closing the window still reads. Its own run at exit then
    // finds nothing left to do.
    if (game.get() == this)
        static_cast<void>(game.release());
    al_uninstall_system();
    platform::ShowFatal(message, windowTitle);
    std::exit(EXIT_FAILURE); // NOLINT(concurrency-mt-unsafe): only the main thread ends the game
}

void Game::Run()
{
    while (!quit)
    {
        UpdateEventSystem();
        if (ticked)
        {
            Clear(backgroundColour.r, backgroundColour.g, backgroundColour.b);
            if (state == GAME_STATE_MENU)
                menu->Render();
            Flip();
        }
    }
}

void Game::UpdateEventSystem()
{
    if (!al_get_next_event(queue, &event))
        return;

    switch (event.type)
    {
    case ALLEGRO_EVENT_DISPLAY_CLOSE:
        Quit();
        break;
    case ALLEGRO_EVENT_TIMER:
        ticked = true;
        break;
    default:
        break;
    }
}

void Game::Clear(int r, int g, int b)
{
    al_set_target_bitmap(al_get_backbuffer(display));
    // al_map_rgb takes 8-bit channels: only the low 8 bits of each count.
    al_clear_to_color(
        al_map_rgb(static_cast<unsigned char>(r), static_cast<unsigned char>(g), static_cast<unsigned char>(b)));
    ticked = false;
}

// A step of the loop, beside Clear; the loop tests wrap the present itself.
void Game::Flip() // NOLINT(readability-convert-member-functions-to-static)
{
    al_flip_display();
}
