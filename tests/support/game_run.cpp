// Before the X headers, whose macros clash with it.
#include <gtest/gtest.h>

#include "game_run.h"
#include "lines.h"

#include <sys/types.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <thread>
#include <utility>

#include <png.h>

#include "paths.h"

namespace
{
// The title the game gives its window; its dialog has it too.
constexpr const char *windowTitle = "Quillorn";

// Holds one run's trace file. Declare it before the Process that writes to it, as the runs below
// do: locals are destroyed in reverse order, so the directory then outlasts the process.
struct Traced
{
    // Must stay ahead of `file`, whose initialiser uses it: members are initialised in the order
    // of their declaration.
    TempDir dir;
    std::string file = dir / "calls.txt";
};

// The call tracer's path for LD_PRELOAD, which splits its list at spaces and
// colons: a build whose path holds either preloads it through a link in a
// temporary directory (whose own path has neither).
std::string PreloadableTracer()
{
    std::string library = testpaths::calltraceLibrary;
    if (library.find_first_of(" :") == std::string::npos)
        return library;
    // Static, so the link stays in place until the test program exits, whichever games still load
    // the tracer through it.
    static const TempDir linkDir;
    std::string link = linkDir / "libcalltrace.so";
    // From the second call on the link already exists and creating it fails. The error is dropped
    // on purpose: the link from the first call points to the same library.
    std::error_code exists;
    std::filesystem::create_symlink(library, link, exists);
    return link;
}

// The program under test itself, whether or not a wrapper runs it.
std::string Game(const GameLaunch &launch)
{
    return launch.program.empty() ? testpaths::program : launch.program;
}

// What is actually executed: the wrapper's first word if there is a wrapper. Options() has to
// agree with it, as it passes the rest of the wrapper and the game as arguments.
std::string Program(const GameLaunch &launch)
{
    return launch.wrapper.empty() ? Game(launch) : launch.wrapper.front();
}

// With the wrapper {"valgrind", "-q"} and the arguments {"x"}, Program() gives valgrind and the
// arguments here become -q, the game, x.
Process::Options Options(const GameLaunch &launch, const Traced &trace)
{
    Process::Options options{launch.args, launch.workingDirectory, launch.env};
    if (!launch.wrapper.empty())
    {
        // Both insertions go to the front, so they run in reverse: first the game before its own
        // arguments, then the wrapper's options before the game.
        options.args.insert(options.args.begin(), Game(launch));
        options.args.insert(options.args.begin(), launch.wrapper.begin() + 1, launch.wrapper.end());
    }
    // try_emplace leaves a value that the launch sets itself, here and for LD_PRELOAD below.
    options.env.try_emplace("CALLTRACE_FILE", trace.file);
    // Libraries the test runner was itself preloaded with are kept, ahead of the tracer and joined
    // to it by a colon, since setting the variable would otherwise replace them.
    std::string preload = PreloadableTracer();
    // The test runner has one thread.
    if (const char *existing = std::getenv("LD_PRELOAD"); existing && *existing) // NOLINT(concurrency-mt-unsafe)
        preload = std::string(existing) + ":" + preload;
    options.env.try_emplace("LD_PRELOAD", preload);
    return options;
}

// The calls traced so far, without their time stamps.
std::vector<std::string> TracedCalls(const Traced &trace)
{
    const std::vector<std::string> lines = Lines(ReadFile(trace.file));
    std::vector<std::string> calls;
    // Drops everything up to the first space: "17 flip 2" becomes "flip 2". In a line without a
    // space find gives npos, and npos + 1 wraps to 0, so the line is kept whole.
    std::transform(lines.begin(), lines.end(), std::back_inserter(calls),
                   [](const std::string &line) { return line.substr(line.find(' ') + 1); });
    return calls;
}

// The launch's own way of closing takes the place of the default request; the two are not
// combined.
void Close(const GameLaunch &launch, Display *display, const xwindow::Info &window)
{
    if (launch.close)
        launch.close(display, window);
    else
        xwindow::RequestClose(display, window.id);
}

// The end shared by the runs that return a GameRun. The wait has to come first: output and trace
// are read once it is over, so that they include what the game did while shutting down.
void Finish(GameRun &run, Process &game, const Traced &trace, double timeoutSeconds)
{
    run.status = game.Wait(timeoutSeconds);
    run.output = Lines(game.Output());
    run.calls = TracedCalls(trace);
}
} // namespace

// Joined while the program's globals are initialised, so lines::start and lines::stop must be
// ready by then.
const std::vector<std::string> normalRunOutput = [] {
    std::vector<std::string> output = lines::start;
    output.insert(output.end(), lines::stop.begin(), lines::stop.end());
    return output;
}();
// Such a start gets as far as the first of the usual start lines before the fatal one.
const std::vector<std::string> archiveFailureOutput = {lines::start.front(), lines::fatal::archive};

bool WaitForLine(Process &game, const std::string &line, double timeoutSeconds)
{
    // The steady clock, so that a change of the system's time neither cuts the wait short nor
    // stretches it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (std::chrono::steady_clock::now() < deadline)
    {
        // Asked before the output is read. In the other order, a game that printed the line and
        // ended between the two steps would count as ended without it.
        const bool ended = game.Ended();
        const std::vector<std::string> shown = Lines(game.Output());
        // The whole line has to match, not a part of it.
        if (std::find(shown.begin(), shown.end(), line) != shown.end())
            return true;
        if (ended)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// With the calls "a 1", "b 2", "a 3", Calls("a") gives "1" and "3", and Calls("a", "b") gives just
// "3". If `after` was not called, the result is empty.
std::vector<std::string> GameRun::Calls(const std::string &name, const std::string &after) const
{
    std::vector<std::string> found;
    bool counting = after.empty();
    for (const std::string &call : calls)
    {
        // The name is cut at the first space and compared whole, so that a call whose name merely
        // begins with `name` does not count.
        const std::string callName = call.substr(0, call.find(' '));
        if (!counting)
        {
            // The call that starts the counting is itself left out, even where `name` and `after`
            // are the same.
            counting = callName == after;
            continue;
        }
        if (callName == name)
            found.push_back(call.size() > name.size() ? call.substr(name.size() + 1) : "");
    }
    return found;
}

uint32_t CentrePixel(const std::vector<uint32_t> &pixels, int width, int height)
{
    if (pixels.empty())
        return 0;
    // Pixels lie row by row: for 640x480 this is 240 * 640 + 320 = 153920. `width` and `height`
    // must be those of the capture, or the index may fall outside it.
    return pixels[(static_cast<size_t>(height / 2) * static_cast<size_t>(width)) + static_cast<size_t>(width / 2)];
}

namespace
{
// Where a frame is read to tell the menu's: its corners and its middle.
constexpr std::array<std::pair<int, int>, 5> menuFramePoints{{{0, 0}, {639, 0}, {0, 479}, {639, 479}, {320, 240}}};

// The size tests come first and guard the reads after them: the last corner, (639, 479), is index
// 307199, the last of 307200 pixels.
bool ShowsMenuFrame(const std::vector<uint32_t> &pixels, int width, int height)
{
    return width == 640 && height == 480 && pixels.size() == size_t{640} * 480 &&
           std::all_of(menuFramePoints.begin(), menuFramePoints.end(), [&](const std::pair<int, int> &point) {
               return pixels[(static_cast<size_t>(point.second) * 640u) + static_cast<size_t>(point.first)] ==
                      menuBackground;
           });
}
} // namespace

// `width` and `height` are set by the capture that is returned, so they belong to its pixels also
// when the time ran out.
std::vector<uint32_t> CaptureMenuFrame(Display *display, unsigned long window, int &width, int &height,
                                       double timeoutSeconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    for (;;)
    {
        std::vector<uint32_t> pixels = xwindow::Capture(display, window, width, height);
        // The clock is looked at after a capture, so even a time-out of 0 gives one.
        if (ShowsMenuFrame(pixels, width, height) || std::chrono::steady_clock::now() >= deadline)
            return pixels;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Read with libpng alone: Allegro's system would hold a connection to the
// X server, which a test's desktop takes away when it stops.
std::vector<xwindow::IconFrame> IconPictures(const std::vector<std::string> &files)
{
    std::vector<xwindow::IconFrame> frames;
    for (const std::string &path : files)
    {
        // libpng's simplified reader needs the structure zeroed and its version set before the
        // first call.
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        std::vector<unsigned char> pixels;
        if (png_image_begin_read_from_file(&image, path.c_str()))
        {
            // Set before the buffer is sized, because PNG_IMAGE_SIZE depends on the format: four
            // bytes a pixel here.
            image.format = PNG_FORMAT_BGRA; // 0xAARRGGBB as little-endian words
            pixels.resize(PNG_IMAGE_SIZE(image));
            // Emptying the buffer lets the one test below catch a file whose header was read but
            // whose pixels were not, as well as one that could not be opened.
            if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
                pixels.clear();
        }
        if (pixels.empty())
        {
            // The other files are still read; the list returned is then shorter than `files`.
            ADD_FAILURE() << "cannot read " << path << ": " << image.message;
            continue;
        }
        xwindow::IconFrame frame;
        frame.width = static_cast<int>(image.width);
        frame.height = static_cast<int>(image.height);
        // Four bytes make one word: a 48x48 picture has 9216 bytes and 2304 pixels. The bytes are
        // copied with memcpy rather than read through a cast pointer, which aliasing rules forbid.
        frame.pixels.resize(pixels.size() / 4);
        std::memcpy(frame.pixels.data(), pixels.data(), pixels.size());
        frames.push_back(std::move(frame));
    }
    return frames;
}

std::vector<xwindow::IconFrame> GameIcons()
{
    std::vector<std::string> files;
    // Takes each entry of the icons directory as one size's directory. Their order is unspecified,
    // which is why ExpectIcons compares without regard to it.
    std::transform(std::filesystem::directory_iterator(testpaths::icons), std::filesystem::directory_iterator(),
                   std::back_inserter(files),
                   [](const std::filesystem::directory_entry &size) { return size.path() / "quillorn.png"; });
    // Without this, an empty directory would expect no icons at all, and a window without one
    // would pass.
    if (files.empty())
        ADD_FAILURE() << "no icons in " << testpaths::icons;
    return IconPictures(files);
}

void ExpectIcons(const std::vector<xwindow::IconFrame> &frames, const std::vector<xwindow::IconFrame> &expected)
{
    // Sorted as text, so "128x128" comes before "16x16"; what matters is that both lists are
    // sorted alike. A size that occurs twice stays twice, so a surplus picture shows too.
    const auto sizes = [](const std::vector<xwindow::IconFrame> &list) {
        std::vector<std::string> named;
        std::transform(list.begin(), list.end(), std::back_inserter(named), [](const xwindow::IconFrame &frame) {
            return std::to_string(frame.width) + "x" + std::to_string(frame.height);
        });
        std::sort(named.begin(), named.end());
        return named;
    };
    // Ends the function if the sizes differ. The search below uses its result unchecked and relies
    // on each expected size being there.
    ASSERT_EQ(sizes(frames), sizes(expected)) << "the sizes of the window's icon";
    for (const xwindow::IconFrame &want : expected)
    {
        const auto found = std::find_if(frames.begin(), frames.end(), [&](const xwindow::IconFrame &frame) {
            return frame.width == want.width && frame.height == want.height;
        });
        // Walks as many pixels as the expected picture has, so the frame found must hold at least
        // that many.
        const auto differs = std::mismatch(want.pixels.begin(), want.pixels.end(), found->pixels.begin());
        if (differs.first == want.pixels.end())
            continue;
        // The index of the first differing pixel, turned into x and y for the message: in a 48
        // pixels wide icon, index 100 is x 4, y 2. Later differences in the same icon are not
        // listed.
        const auto at = differs.first - want.pixels.begin();
        ADD_FAILURE() << "the " << want.width << "x" << want.height << " icon differs at " << at % want.width << ","
                      << at / want.width << ": 0x" << std::hex << *differs.second << " where its picture has 0x"
                      << *differs.first;
    }
}

// The steps depend on each other: the start-up's last line, the window, the capture, the caller's
// checks, the title and icon, then the close. If one of the first two fails to come, no close is
// sent and the run goes on to wait for the game's end.
GameRun RunAndClose(const GameLaunch &launch)
{
    const Traced trace;
    Process game(Program(launch), Options(launch, trace));
    GameRun run;
    const xwindow::Connection x;
    // Without a connection no close can be sent: a failure of the test, never
    // to be mistaken for a close the game lost.
    if (!x.display)
        ADD_FAILURE() << "cannot connect to the X server to close the game";
    // The window shows before the game listens to it: a close request sent
    // before the start-up ends would be lost.
    if (x.display && WaitForLine(game, "Menu Started!", launch.timeoutSeconds))
    {
        if (launch.runSeconds > 0)
            std::this_thread::sleep_for(std::chrono::duration<double>(launch.runSeconds));
        // An id of 0 means that no window was found in time; the steps that need one test for it.
        run.window = xwindow::Find(x.display, game.Pid(), launch.timeoutSeconds);
        if (launch.capture && run.window.id)
        {
            int width = 0, height = 0;
            run.pixels = CaptureMenuFrame(x.display, run.window.id, width, height);
        }
        // Called even if no window was found, so the callback has to cope with an id of 0.
        if (launch.whileShown)
            launch.whileShown(x.display, run.window);
        if (launch.shownUntil)
        {
            // A fresh time-out: what the start-up and the search for the window took does not
            // count against it.
            const auto deadline =
                std::chrono::steady_clock::now() + std::chrono::duration<double>(launch.timeoutSeconds);
            // Just its calls are filled in, so the condition can judge by nothing else: status,
            // output and pixels are still at their defaults.
            GameRun sofar;
            while (!run.shownUntilMet && !game.Ended() && std::chrono::steady_clock::now() < deadline)
            {
                // The whole trace is read again at each check, so counts in the condition are
                // totals since the start, not since the last check.
                sofar.calls = TracedCalls(trace);
                run.shownUntilMet = launch.shownUntil(sofar);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        // Read again once it has the game's title: the library sends the
        // title to the X server whenever it next flushes, which may come
        // after the start-up's last line and after frames. A window that never
        // gets it is read as it stands when the time runs out.
        if (run.window.id)
        {
            // A limit of its own, independent of the launch's time-out.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            for (;;)
            {
                const xwindow::Info now = xwindow::Find(x.display, game.Pid(), 1.0);
                // The game's dialog carries the same title, so another window of the process must
                // not replace the one found first. If the window has gone, its last reading stays.
                if (now.id == run.window.id)
                    run.window = now;
                if (run.window.title == windowTitle || game.Ended() || std::chrono::steady_clock::now() >= deadline)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            // The game gives its window the icon before the title.
            run.icons = xwindow::Icons(x.display, run.window.id);
            Close(launch, x.display, run.window);
        }
    }
    // Reached on each path, including a failed connection and a game that ended during its
    // start-up. A game that was not asked to close may use up the whole time-out here.
    Finish(run, game, trace, launch.timeoutSeconds);
    return run;
}

void ExpectMenuFrame(const std::vector<uint32_t> &pixels)
{
    // Stops here on a wrong size, since the points below would lie outside a smaller capture. It
    // ends this function alone; the caller carries on.
    ASSERT_EQ(pixels.size(), 640u * 480u);
    for (const auto &[x, y] : menuFramePoints)
        EXPECT_EQ(pixels[(y * 640) + x], menuBackground) << "pixel " << x << "," << y;
}

// The launch needs `capture` set: without it `pixels` is empty and the check of the menu's frame
// fails.
void ExpectNormalRun(const GameRun &run)
{
    ASSERT_NE(run.window.id, 0u) << "no window appeared";
    EXPECT_EQ(run.window.width, 640);
    EXPECT_EQ(run.window.height, 480);
    EXPECT_EQ(run.window.title, windowTitle);
    ExpectIcons(run.icons, GameIcons());
    ExpectMenuFrame(run.pixels);
    // The status is optional: one without a value is unequal to 0 and fails as well.
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, normalRunOutput);
}

// Needs no X connection of its own, as it neither looks for a window nor closes one. A game that
// starts up normally instead is waited for until the time-out.
GameRun RunToExit(const GameLaunch &launch)
{
    const Traced trace;
    Process game(Program(launch), Options(launch, trace));
    GameRun run;
    Finish(run, game, trace, launch.timeoutSeconds);
    return run;
}

namespace
{
// A process's command line, argument by argument.
std::vector<std::string> Arguments(const std::string &cmdline)
{
    // /proc ends each argument with a NUL, so "a\0b c\0" gives "a" and "b c". An argument that is
    // empty is kept, so positions stay right.
    std::vector<std::string> args;
    for (size_t at = 0; at < cmdline.size();)
    {
        const size_t end = cmdline.find('\0', at);
        // If the final NUL is missing, `end` is npos and the length runs past the end, which
        // substr cuts to what is left.
        args.push_back(cmdline.substr(at, end - at));
        at = end == std::string::npos ? cmdline.size() : end + 1;
    }
    return args;
}

// A dialog the launcher can show: the program, the class of its window, and
// where its command line holds the message.
struct DialogKind
{
    const char *program;
    const char *windowClass;
    const char *textOption; // the message follows it; null: the last argument
    bool joined;            // "--option=message" rather than two arguments
};
// The three forms in use: --text=Oops for zenity, --error Oops for kdialog, and for xmessage the
// message as the last argument. The program's name is also what MenuRun::dialog reports.
constexpr DialogKind dialogKinds[] = {
    {"zenity", "zenity", "--text", true},
    {"kdialog", "kdialog", "--error", false},
    {"xmessage", "xmessage", nullptr, false},
};

// `kind` points into the table above and is null when `pid` is 0, so test `pid` before using it.
struct RunningDialog
{
    pid_t pid = 0;
    const DialogKind *kind = nullptr;
    std::string text;
};

// The running dialog on `display`, of one of the programs above, and the
// message it was given; pid 0 if there is none. Tests beside this one show
// dialogs of their own, on X servers of their own.
RunningDialog FindDialog(const std::string &display)
{
    const std::string ours = "DISPLAY=" + display;
    for (const auto &entry : std::filesystem::directory_iterator("/proc"))
    {
        const std::string name = entry.path().filename();
        // Of the entries in /proc, those named by digits alone are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // Empty for a process that has ended meanwhile.
        const std::string comm = ReadFile(entry.path() / "comm");
        // comm holds the program's name and a line end, hence the "\n" in the comparison.
        const DialogKind *kind = std::find_if(std::begin(dialogKinds), std::end(dialogKinds),
                                              [&](const DialogKind &k) { return comm == k.program + std::string("\n"); });
        const std::vector<std::string> args = Arguments(ReadFile(entry.path() / "cmdline"));
        if (kind == std::end(dialogKinds) || args.empty())
            continue;
        const std::string environment = ReadFile(entry.path() / "environ");
        // The variables are separated by NULs, and matching one on either side keeps DISPLAY=:1
        // from being found in DISPLAY=:10 or at the end of a longer name. The first variable has
        // no NUL before it, so one is put there.
        if (('\0' + environment).find('\0' + ours + '\0') == std::string::npos)
            continue;
        // Starts from the last argument, which is right for a kind without an option; the loop
        // below replaces it where the kind has one.
        RunningDialog dialog{static_cast<pid_t>(std::stol(name)), kind, args.back()};
        if (kind->textOption)
            for (size_t i = 1; i < args.size(); ++i)
            {
                const std::string option = kind->textOption;
                // A search from position 0 backwards can match just at the start, so this tests
                // for a prefix. In "--text=Oops" the message begins after the option's 6
                // characters and the "=".
                if (kind->joined && args[i].rfind(option + "=", 0) == 0)
                    dialog.text = args[i].substr(option.size() + 1);
                else if (!kind->joined && args[i] == option && i + 1 < args.size())
                    dialog.text = args[i + 1];
            }
        return dialog;
    }
    return {};
}

// What the launcher is running, for a test that waited in vain: its
// children's command lines.
std::string ChildrenOf(pid_t parent)
{
    std::string found;
    for (const auto &entry : std::filesystem::directory_iterator("/proc"))
    {
        const std::string stat = ReadFile(entry.path() / "stat");
        // The name in parentheses may itself hold spaces and parentheses, so the last ")" marks
        // its end. In "12 (a) b) S 45 ..." the parent's number, 45, starts four characters after
        // it.
        const size_t end = stat.rfind(')');
        // Entries that are not processes, and processes that have ended meanwhile, give no ")" and
        // are passed over before the number is parsed. Direct children are listed, not their own
        // children.
        if (end == std::string::npos || std::stol(stat.substr(end + 4)) != parent)
            continue;
        std::string command;
        for (const std::string &arg : Arguments(ReadFile(entry.path() / "cmdline")))
            command += (command.empty() ? "" : " ") + arg;
        found += "\n  " + command;
    }
    return found.empty() ? " nothing" : found;
}

bool Contains(const std::vector<std::string> &lines, const std::string &line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}
} // namespace

// script runs the command line, each word quoted for the shell, and keeps
// its record of the session nowhere.
GameLaunch InTerminal(const GameLaunch &launch)
{
    // The whole command in the order it would run: wrapper, game, arguments. It becomes a single
    // string, because script takes the command as one argument.
    std::vector<std::string> words = launch.wrapper;
    words.push_back(Game(launch));
    words.insert(words.end(), launch.args.begin(), launch.args.end());
    std::string command;
    for (const std::string &word : words)
    {
        command += " '";
        // A single quote cannot stand inside single quotes, so it closes them, adds an escaped one
        // and opens them again: it's becomes 'it'\''s'.
        for (const char c : word)
            command += c == '\'' ? std::string(R"('\'')") : std::string(1, c);
        command += "'";
    }
    GameLaunch inTerminal = launch;
    // -q leaves out script's own messages, which would mix with the game's lines; -e returns the
    // command's exit status instead of script's; -c takes the command.
    inTerminal.wrapper = {"/usr/bin/script", "-qec", command};
    // Options() puts the program after the wrapper's words, where script expects the file for its
    // record.
    inTerminal.program = "/dev/null";
    // They are already part of the command; left here, they would be passed to script too.
    inTerminal.args.clear();
    return inTerminal;
}

std::string EntryValue(const std::string &entry, const std::string &key)
{
    const std::vector<std::string> entryLines = Lines(entry);
    // The "=" is part of the search, so the key Name does not match a line Name[de]=. The first
    // match in the entry counts, whatever group it is in.
    const auto found = std::find_if(entryLines.begin(), entryLines.end(),
                                    [&](const std::string &line) { return line.rfind(key + "=", 0) == 0; });
    return found == entryLines.end() ? "" : found->substr(key.size() + 1);
}

void ExpectMenuRanTheGame(const MenuRun &run, const std::string &entry, const std::string &log)
{
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, std::vector<std::string>{}) << "nobody reads a menu's output";
    EXPECT_EQ(run.dialog, "");
    // A desktop shows the entry's icon beside the window it names.
    EXPECT_NE(EntryValue(entry, "StartupWMClass"), "");
    EXPECT_EQ(run.windowClass, EntryValue(entry, "StartupWMClass"));
    ExpectIcons(run.icons, GameIcons());
    ExpectMenuFrame(run.pixels);
    const std::vector<std::string> logged = Lines(ReadFile(log));
    // Besides the game's lines the log has one line before them and the exit status after them. An
    // assertion, since the ranges below need both to exist.
    ASSERT_EQ(logged.size(), normalRunOutput.size() + 2) << ReadFile(log);
    // The log's first line is left out of the comparison, so its text is not checked.
    EXPECT_EQ(std::vector<std::string>(logged.begin() + 1, logged.end() - 1), normalRunOutput);
    EXPECT_EQ(logged.back(), "Ended with exit status 0");
}

void ExpectMenuShowedTheFailure(const MenuRun &run, const std::string &log, const std::string &logShown,
                                const std::string &dialog)
{
    EXPECT_EQ(run.status, 1) << "the launcher ran:" << run.stillRunning;
    EXPECT_EQ(run.dialog, dialog) << "the launcher ran:" << run.stillRunning;
    // kdialog's toolkit adds its name to the title.
    if (!dialog.empty())
    {
        // Cuts the title at the separator. Without one, find gives npos and the whole title is
        // compared.
        EXPECT_EQ(run.dialogTitle.substr(0, run.dialogTitle.find(" — ")), "Quillorn");
    }
    // The game's fatal line, an empty line, then the log's place. Where no dialog is expected, the
    // text must be empty too.
    EXPECT_EQ(run.dialogText, dialog.empty() ? "" : lines::fatal::archive + "\n\nThe game's output is in " + logShown);
    const std::vector<std::string> logged = Lines(ReadFile(log));
    ASSERT_EQ(logged.size(), archiveFailureOutput.size() + 2) << ReadFile(log);
    std::vector<std::string> expected = archiveFailureOutput;
    expected.emplace_back("Ended with exit status 1");
    // Everything after the log's first line, so the order of the game's lines and the status is
    // checked as well.
    EXPECT_EQ(std::vector<std::string>(logged.begin() + 1, logged.end()), expected);
}

void ExpectTerminalsReadTheFailure(const GameLaunch &fromPipe, const std::function<bool()> &logWritten)
{
    // The same launch both ways, so a launcher that tells pipes and terminals apart wrongly fails
    // under the name of the one it got wrong.
    for (const auto &[way, started] : {std::pair{"pipe", fromPipe}, {"pseudo-terminal", InTerminal(fromPipe)}})
    {
        SCOPED_TRACE(way);
        const GameRun piped = RunToExit(started);
        EXPECT_EQ(piped.status, 1);
        EXPECT_EQ(piped.output, archiveFailureOutput);
        // Asked after each run, so that a log is blamed on the way of starting that wrote it.
        EXPECT_FALSE(logWritten()) << "a log was written";
    }
}

// Two passes, in this order: the file's escapes first, then the quoting. Four backslashes inside
// quotes in the file become two after the first pass and one in the argument.
std::vector<std::string> ExecArguments(const std::string &entry)
{
    const std::string exec = EntryValue(entry, "Exec");
    std::string unescaped;
    for (size_t i = 0; i < exec.size(); ++i)
    {
        // A backslash that ends the value has nothing to escape and is kept.
        if (exec[i] != '\\' || i + 1 == exec.size())
        {
            unescaped += exec[i];
            continue;
        }
        const char escaped = exec[++i];
        switch (escaped)
        {
        case 's':
            unescaped += ' ';
            break;
        case 'n':
            unescaped += '\n';
            break;
        case 't':
            unescaped += '\t';
            break;
        case 'r':
            unescaped += '\r';
            break;
        default:
            // For other characters the backslash goes and the character stays, which also turns a
            // doubled backslash into one.
            unescaped += escaped;
        }
    }
    std::vector<std::string> args;
    std::string arg;
    // `started` tells an empty argument from none: a "" b gives three arguments, while several
    // spaces in a row add nothing.
    bool quoted = false, started = false;
    for (size_t i = 0; i < unescaped.size(); ++i)
    {
        const char c = unescaped[i];
        // Tested before the quote itself, so that an escaped quote joins the argument instead of
        // ending the quoted part.
        if (quoted && c == '\\' && i + 1 < unescaped.size())
            arg += unescaped[++i];
        else if (c == '"')
            quoted = !quoted, started = true;
        else if (c == ' ' && !quoted)
        {
            if (started)
                args.push_back(arg);
            arg.clear();
            started = false;
        }
        else if (c == '%' && i + 1 < unescaped.size() && unescaped[i + 1] == '%')
            arg += unescaped[++i], started = true;
        else
            arg += c, started = true;
    }
    // The last argument has no space after it to push it.
    if (started)
        args.push_back(arg);
    return args;
}

// `log` must not hold a finished run already: its old lines would be taken for this run's, and a
// detached launch would count as over at once.
MenuRun RunFromMenu(const GameLaunch &launch, const std::string &log)
{
    const Traced trace;
    Process launcher(Program(launch), Options(launch, trace));
    MenuRun run;
    const xwindow::Connection x;
    if (!x.display)
        ADD_FAILURE() << "cannot connect to the X server";
    bool closed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(launch.timeoutSeconds);
    // While the launcher stays, its process tells whether the run goes on. One that detaches is
    // gone early, so the log's last line tells instead, and a log that is missing or empty means
    // not yet over.
    const auto running = [&] {
        if (!launch.detaches)
            return !launcher.Ended();
        std::error_code missing;
        const std::vector<std::string> logged =
            std::filesystem::exists(log, missing) ? Lines(ReadFile(log)) : std::vector<std::string>{};
        return logged.empty() || logged.back().rfind("Ended with exit status", 0) != 0;
    };
    while (x.display && running() && std::chrono::steady_clock::now() < deadline)
    {
        // Looked for at each pass and before the log, since a launch that fails shows its dialog
        // without the start-up's last line.
        if (const RunningDialog dialog = FindDialog(DisplayString(x.display)); dialog.pid)
        {
            run.dialog = dialog.kind->program;
            run.dialogText = dialog.text;
            // Closed as the desktop's close button closes it.
            const xwindow::Info shown = xwindow::FindByClass(x.display, dialog.kind->windowClass, launch.timeoutSeconds);
            run.dialogTitle = shown.title;
            if (shown.id)
                xwindow::RequestClose(x.display, shown.id);
            else
            {
                ADD_FAILURE() << "no window of " << dialog.kind->program << "'s class came; the windows shown:\n"
                              << xwindow::Shown(x.display);
                // The dialog is ended by a signal so that it does not stay open after the test,
                // holding up a launcher that waits for it.
                kill(dialog.pid, SIGTERM);
            }
            break;
        }
        std::error_code missing;
        if (!closed && std::filesystem::exists(log, missing) && Contains(Lines(ReadFile(log)), "Menu Started!"))
        {
            std::this_thread::sleep_for(std::chrono::duration<double>(launch.runSeconds));
            // Found by title, because the process started here is the launcher and its process id
            // need not be that of the game's window.
            const xwindow::Info window = xwindow::FindByTitle(x.display, windowTitle, launch.timeoutSeconds);
            if (window.id)
            {
                run.windowClass = xwindow::ClassOf(x.display, window.id);
                run.icons = xwindow::Icons(x.display, window.id);
                int width = 0, height = 0;
                run.pixels = CaptureMenuFrame(x.display, window.id, width, height);
                Close(launch, x.display, window);
            }
            // Set even if no window was found, so the search and the close request happen once;
            // the loop then waits for the end or the deadline.
            closed = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Listed before the wait below, while the launcher and its children are still there to be
    // seen.
    if (!launcher.Ended())
        run.stillRunning = ChildrenOf(launcher.Pid());
    run.status = launcher.Wait(launch.timeoutSeconds);
    run.output = Lines(launcher.Output());
    return run;
}

// copy_file throws if the target exists, so the directory must not hold a data.dat yet.
void CopyBuiltArchive(const std::string &directory)
{
    std::filesystem::copy_file(testpaths::builtArchive, directory + "/data.dat");
}

void Pack(const std::string &tree, const std::string &archive, const char *format)
{
    // Runs inside `tree` and packs ".", so the names in the archive are relative to it. For the
    // same reason a relative `archive` would be taken from `tree`.
    Process packer(testpaths::cmake, {{"-E", "tar", "cf", archive, std::string("--format=") + format, "."}, tree, {}});
    // A failed assertion returns from this function alone, so the calling test goes on unless it
    // checks for it.
    ASSERT_EQ(packer.Wait(60.0), 0) << "packing " << tree << " into " << archive << ": " << packer.Output();
}

// To have an effect this has to come before Pack, which takes the tree as it stands.
void PutMenuPicture(const std::string &tree, const std::string &picture)
{
    WriteFile(tree + "/gfx/menu_bg.png", picture);
}
