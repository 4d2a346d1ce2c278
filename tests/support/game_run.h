#pragma once

#include <cstdint>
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
    std::vector<xwindow::IconFrame> icons; // its icon, once it had its title
    std::vector<uint32_t> pixels;          // its picture once the menu showed, with GameLaunch::capture
    bool shownUntilMet = false;      // GameLaunch::shownUntil held in time

    // The traced calls whose name is `name`, details only; with `after`,
    // only those after the first call named so.
    std::vector<std::string> Calls(const std::string &name, const std::string &after = "") const;
};

struct GameLaunch
{
    std::string workingDirectory;
    std::vector<std::string> args{};
    std::map<std::string, std::string> env{};
    // Called with the window once it shows, before the close request.
    std::function<void(Display *, const xwindow::Info &)> whileShown{};
    double runSeconds = 0.0; // how long to leave it running before closing
    // Captures the window once a frame of the menu shows in it, into pixels.
    bool capture = false;
    // Then, after whileShown, keeps it running until this holds of the calls
    // made so far, checked every 10 ms; past the time-out the window is closed
    // anyway and the run's shownUntilMet stays false. Counts of events, not of
    // seconds: a busy machine only takes longer.
    std::function<bool(const GameRun &)> shownUntil{};
    // The longest wait for the start-up to end, and again for the exit after
    // the close request; past it the game is killed and counts as hung.
    // Generous by default: under valgrind the start-up alone takes many seconds.
    double timeoutSeconds = 120.0;
    // A program that runs the game, such as valgrind, with its options.
    std::vector<std::string> wrapper{};
    // What to start instead of the built game, such as an installed launcher.
    std::string program{};
    // How the window is asked to close; by default as a window manager asks,
    // with WM_DELETE_WINDOW.
    std::function<void(Display *, const xwindow::Info &)> close{};
    // The program starts the game and ends at once, as `gio launch` does: a
    // run from the menu lasts until the log says the game has ended.
    bool detaches = false;
};

// The menu's frame: the background colour alone.
constexpr uint32_t menuBackground = 31u << 16 | 131u << 8 | 194u;

// The colour in the middle of a capture (0 for an empty one).
uint32_t CentrePixel(const std::vector<uint32_t> &pixels, int width, int height);

// The window's picture once a whole frame of the menu shows in it: captured
// again until its corners and middle are the background, or the time runs
// out (then the last capture, for the test to find wrong). A busy machine may
// present the first frame well after the start-up's last line, and a desktop
// that tiles the window may show part of one while it fits it.
std::vector<uint32_t> CaptureMenuFrame(Display *display, unsigned long window, int &width, int &height,
                                       double timeoutSeconds = 30.0);

// The pictures in the PNG files, as their files hold them.
std::vector<xwindow::IconFrame> IconPictures(const std::vector<std::string> &files);

// The pictures of the game's icon that its Linux window must carry: each
// SIZExSIZE/quillorn.png of the source's icons/.
std::vector<xwindow::IconFrame> GameIcons();

// Expects `frames` to be the pictures of `expected` and no others, in any
// order, each pixel for pixel.
void ExpectIcons(const std::vector<xwindow::IconFrame> &frames, const std::vector<xwindow::IconFrame> &expected);

// The six lines of a normal start and end.
extern const std::vector<std::string> normalRunOutput;
// The two lines of a start without the archive.
extern const std::vector<std::string> archiveFailureOutput;

// A normal run as a player sees it: a window of 640x480 titled "Quillorn",
// with the game's icon at every size, the menu's blue at its corners and
// its centre (`pixels`, 640x480, as captured), then status 0 and the six
// lines.
void ExpectNormalRun(const GameRun &run);

// The menu's frame: the background colour at the corners and the centre of
// a 640x480 capture.
void ExpectMenuFrame(const std::vector<uint32_t> &pixels);

// Starts the game, waits for its start-up to end, asks its window to close and
// waits for it to end. A game that stops during its start-up is waited for.
GameRun RunAndClose(const GameLaunch &launch);

// Starts the game and waits for it to end on its own (a start-up failure).
GameRun RunToExit(const GameLaunch &launch);

// The same launch in a pseudo-terminal, as a terminal's shell runs it. The
// terminal's line ends (CR LF) read as any other.
GameLaunch InTerminal(const GameLaunch &launch);

// A game started as the desktop's menu starts it: its output goes to a log
// that the launcher keeps, and a failure shows in a dialog.
struct MenuRun
{
    std::optional<int> status;       // the launcher's
    std::vector<std::string> output; // its standard output, which nobody reads
    std::string windowClass;         // of the game's window, once it showed
    std::vector<xwindow::IconFrame> icons; // that window's icon
    std::vector<uint32_t> pixels;    // that window's picture, 640x480
    std::string dialog;              // the program of the dialog shown, if one was
    std::string dialogTitle;         // its window's
    std::string dialogText;          // the message it was given
    std::string stillRunning;        // the launcher's children, if it outlived the time-out
};

// How a menu starts a desktop entry: its Exec line with the file's string
// escapes undone, split into arguments at spaces outside double quotes (in
// which a backslash escapes the next character), %% read as %.
std::vector<std::string> ExecArguments(const std::string &entry);

// The value of the entry's line `key`=, or "" if it has none.
std::string EntryValue(const std::string &entry, const std::string &key);

// Starts the launch and, once `log` says the start-up has ended, captures the
// game's window and asks it to close; a dialog that appears meanwhile is
// read and closed as a desktop closes it.
MenuRun RunFromMenu(const GameLaunch &launch, const std::string &log);

// A menu's normal run of `entry`: nothing on the launcher's output, no
// dialog, the window of the class the entry names, drawing the menu, and
// `log` holding the six lines and the exit status.
void ExpectMenuRanTheGame(const MenuRun &run, const std::string &entry, const std::string &log);

// A menu's run without data.dat: the dialog of `dialog` (zenity, kdialog or
// xmessage; none for "") says why and where the log is (`logShown`, the
// log's path as the game sees it), closing it ends the launcher with the
// game's status, and `log` holds the lines and the exit status.
void ExpectMenuShowedTheFailure(const MenuRun &run, const std::string &log, const std::string &logShown,
                                const std::string &dialog);

// The menu's launcher, started from a pipe and from a pseudo-terminal,
// without data.dat: the lines arrive there, and `logWritten` says none went
// to a log.
void ExpectTerminalsReadTheFailure(const GameLaunch &fromPipe, const std::function<bool()> &logWritten);

// Waits for the line, unless the game ends first or the time runs out.
bool WaitForLine(Process &game, const std::string &line, double timeoutSeconds);

// A working directory holding a copy of the built data.dat.
void CopyBuiltArchive(const std::string &directory);

// Packs the contents of `tree` into `archive` ("zip", "7zip", ...) with CMake's archiver.
void Pack(const std::string &tree, const std::string &archive, const char *format);

// Lays `picture` out as the menu's background, gfx/menu_bg.png, under `tree`.
void PutMenuPicture(const std::string &tree, const std::string &picture);
