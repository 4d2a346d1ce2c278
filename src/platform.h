#pragma once

#include <allegro5/allegro.h>

// What a platform asks of the game beyond what Allegro makes alike for all
// of them. Each platform answers it once, in a file of its own
// (linux/platform.cpp, windows/platform.cpp, web/platform.cpp); the build
// takes the one of its target.
namespace platform
{
// Before start-up: where the status lines go and how they are buffered, and
// what else must be in place before the display is made.
void BeforeStartUp();

// Makes the game's window, 'width' by 'height', with the game's own icon on
// it from the first frame where the platform lets a program choose; null
// when it cannot be made.
ALLEGRO_DISPLAY *CreateDisplay(int width, int height);

// Once start-up is over, before the loop runs.
void StartedUp();

// Shows a fatal line where the player would not see the output; the line
// itself has been printed already.
void ShowFatal(const char *message, const char *title);

// The path PhysicsFS takes the program's folder from, or null for the
// running program's own.
const char *ProgramPath();

// Loads the picture in the file the platform's own way, into *picture (null
// when it cannot be loaded), and returns true; or returns false, leaving
// the file to the library's loader for its extension.
bool LoadPicture(ALLEGRO_FILE *file, const char *extension, ALLEGRO_BITMAP **picture);
} // namespace platform
