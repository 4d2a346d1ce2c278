#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "process.h"
#include "xwindow.h"

// One run of the real game binary, with the library calls it made.
struct GameRun
{
    std::optional<int> status;
    std::vector<std::string> output; // standard output, line by line
    std::vector<std::string> calls;  // "call detail" in call order
    xwindow::Info window;            // the window as found, if it was

    // The traced calls whose name is `name`, details only.
    std::vector<std::string> Calls(const std::string &name) const;
};

struct GameLaunch
{
    std::string workingDirectory;
    std::vector<std::string> args{};
    std::map<std::string, std::string> env{};
    // Called with the window once it shows, before the close request.
    std::function<void(Display *, const xwindow::Info &)> whileShown{};
    double runSeconds = 0.0; // how long to leave it running before closing
    // The longest wait for the start-up to end, and again for the exit after
    // the close request; past it the game is killed and counts as hung.
    // Generous by default: under valgrind the start-up alone takes many seconds.
    double timeoutSeconds = 120.0;
    // A program that runs the game, such as valgrind, with its options.
    std::vector<std::string> wrapper{};
    // What to start instead of the built game, such as an installed launcher.
    std::string program{};
};

// The six lines of a normal start and end.
extern const std::vector<std::string> normalRunOutput;

// Starts the game, waits for its start-up to end, asks its window to close and
// waits for it to end. A game that stops during its start-up is waited for.
GameRun RunAndClose(const GameLaunch &launch);

// Starts the game and waits for it to end on its own (a start-up failure).
GameRun RunToExit(const GameLaunch &launch);

// Waits for the line, unless the game ends first or the time runs out.
bool WaitForLine(Process &game, const std::string &line, double timeoutSeconds);

// A working directory holding a copy of the built data.dat.
void CopyBuiltArchive(const std::string &directory);

// Packs the contents of `tree` into `archive` ("zip", "7zip", ...) with CMake's archiver.
void Pack(const std::string &tree, const std::string &archive, const char *format);

// Lays `picture` out as the menu's background, gfx/menu_bg.png, under `tree`.
void PutMenuPicture(const std::string &tree, const std::string &picture);
