// Before the X headers, whose macros clash with it.
#include <gtest/gtest.h>

#include "game_run.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "paths.h"

namespace
{
struct Traced
{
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
    static const TempDir linkDir;
    std::string link = linkDir / "libcalltrace.so";
    std::error_code exists;
    std::filesystem::create_symlink(library, link, exists);
    return link;
}

std::string Game(const GameLaunch &launch)
{
    return launch.program.empty() ? testpaths::program : launch.program;
}

std::string Program(const GameLaunch &launch)
{
    return launch.wrapper.empty() ? Game(launch) : launch.wrapper.front();
}

Process::Options Options(const GameLaunch &launch, const Traced &trace)
{
    Process::Options options{launch.args, launch.workingDirectory, launch.env};
    if (!launch.wrapper.empty())
    {
        options.args.insert(options.args.begin(), Game(launch));
        options.args.insert(options.args.begin(), launch.wrapper.begin() + 1, launch.wrapper.end());
    }
    options.env.try_emplace("CALLTRACE_FILE", trace.file);
    std::string preload = PreloadableTracer();
    // The test runner has one thread.
    if (const char *existing = std::getenv("LD_PRELOAD"); existing && *existing) // NOLINT(concurrency-mt-unsafe)
        preload = std::string(existing) + ":" + preload;
    options.env.try_emplace("LD_PRELOAD", preload);
    return options;
}

void Finish(GameRun &run, Process &game, const Traced &trace, double timeoutSeconds)
{
    run.status = game.Wait(timeoutSeconds);
    run.output = Lines(game.Output());
    for (const std::string &line : Lines(ReadFile(trace.file)))
        run.calls.push_back(line.substr(line.find(' ') + 1)); // drop the time stamp
}
} // namespace

const std::vector<std::string> normalRunOutput = {"Game Started!", "Graphics Started!", "Menu Started!",
                                                  "Game Stopped!", "Menu Stopped!",     "Graphics Stopped!"};

bool WaitForLine(Process &game, const std::string &line, double timeoutSeconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (std::chrono::steady_clock::now() < deadline)
    {
        const bool ended = game.Ended();
        const std::vector<std::string> shown = Lines(game.Output());
        if (std::find(shown.begin(), shown.end(), line) != shown.end())
            return true;
        if (ended)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::vector<std::string> GameRun::Calls(const std::string &name) const
{
    std::vector<std::string> found;
    for (const std::string &call : calls)
    {
        const std::string callName = call.substr(0, call.find(' '));
        if (callName == name)
            found.push_back(call.size() > name.size() ? call.substr(name.size() + 1) : "");
    }
    return found;
}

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
        // The title and size as the running game left them.
        run.window = xwindow::Find(x.display, game.Pid(), launch.timeoutSeconds);
        if (launch.whileShown)
            launch.whileShown(x.display, run.window);
        if (run.window.id)
            xwindow::RequestClose(x.display, run.window.id);
    }
    Finish(run, game, trace, launch.timeoutSeconds);
    return run;
}

GameRun RunToExit(const GameLaunch &launch)
{
    const Traced trace;
    Process game(Program(launch), Options(launch, trace));
    GameRun run;
    Finish(run, game, trace, launch.timeoutSeconds);
    return run;
}

void CopyBuiltArchive(const std::string &directory)
{
    std::filesystem::copy_file(testpaths::builtArchive, directory + "/data.dat");
}

void Pack(const std::string &tree, const std::string &archive, const char *format)
{
    Process packer(testpaths::cmake, {{"-E", "tar", "cf", archive, std::string("--format=") + format, "."}, tree, {}});
    ASSERT_EQ(packer.Wait(60.0), 0) << "packing " << tree << " into " << archive << ": " << packer.Output();
}

void PutMenuPicture(const std::string &tree, const std::string &picture)
{
    WriteFile(tree + "/gfx/menu_bg.png", picture);
}
