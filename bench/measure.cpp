// Runs one program once and measures it from outside: a preloaded tracer
// timestamps its library calls, /proc gives its memory and CPU time, and the
// X server carries the close request.
//
//   measure WORKDIR SECONDS INTERVALS_FILE PROGRAM [ARGS...]
//
// Prints one line of "name=value" figures; writes the intervals between
// presented frames, in milliseconds, one per line, to INTERVALS_FILE.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "xwindow.h"

namespace
{
constexpr double warmUpSeconds = 1.0;
constexpr double timeoutSeconds = 60.0;

double Now()
{
    timespec now;
    static_cast<void>(clock_gettime(CLOCK_MONOTONIC, &now)); // cannot fail for this clock
    return static_cast<double>(now.tv_sec) + (static_cast<double>(now.tv_nsec) / 1e9);
}

struct Call
{
    double time;
    std::string name;
    std::vector<std::string> details;
};

std::vector<Call> ReadTrace(const std::string &path)
{
    std::vector<Call> calls;
    for (const std::string &line : Lines(ReadFile(path)))
    {
        std::istringstream in(line);
        Call call;
        in >> call.time >> call.name;
        for (std::string word; in >> word;)
            call.details.push_back(word);
        calls.push_back(call);
    }
    return calls;
}

// CPU seconds the process has used, user and system.
double CpuSeconds(pid_t pid)
{
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
    {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double ResidentMiB(pid_t pid)
{
    std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return 0.0;
}

double Percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const auto index = std::lround(fraction * static_cast<double>(values.size() - 1));
    return values[static_cast<size_t>(index)];
}

bool IsTick(const Call &call)
{
    return (call.name == "al_get_next_event" || call.name == "al_wait_for_event") && !call.details.empty() &&
           call.details[0] == "30";
}

// What the trace shows of the measured window, from `start` to `end`.
struct Frames
{
    size_t ticks = 0, frames = 0;
    double loadSeconds = 0.0;
    std::vector<double> intervals;
};

Frames Summarise(const std::vector<Call> &calls, double start, double end)
{
    Frames summary;
    double lastFrame = 0.0, loadStart = 0.0;
    for (const Call &call : calls)
    {
        // Mounting and loading record their own duration last. A picture is
        // ready for drawing once the program makes its next call that is not
        // about bitmaps: it may still copy the loaded picture into another.
        if (call.name == "PHYSFS_mount")
            summary.loadSeconds += std::stod(call.details.back());
        if (call.name == "al_load_bitmap" || call.name == "al_load_bitmap_f")
            loadStart = call.time - std::stod(call.details.back());
        else if (loadStart > 0.0 && call.name.find("bitmap") == std::string::npos && call.name != "al_fclose")
        {
            summary.loadSeconds += call.time - loadStart;
            loadStart = 0.0;
        }
        if (call.time < start || call.time >= end)
            continue;
        summary.ticks += IsTick(call);
        if (call.name == "al_flip_display" || call.name == "glXSwapBuffers")
        {
            ++summary.frames;
            if (lastFrame > 0.0)
                summary.intervals.push_back((call.time - lastFrame) * 1000.0);
            lastFrame = call.time;
        }
    }
    return summary;
}
} // namespace

int main(int argc, char **argv)
{
    if (argc < 5)
    {
        std::cerr << "usage: measure WORKDIR SECONDS INTERVALS_FILE PROGRAM [ARGS...]\n";
        return 2;
    }
    const std::string workDir = argv[1];
    const double seconds = std::stod(argv[2]);
    const std::string intervalsFile = argv[3];
    const std::string program = argv[4];

    const TempDir scratch;
    const std::string tracePath = scratch / "calls.txt";
    Process::Options options;
    options.args.assign(argv + 5, argv + argc);
    options.workingDirectory = workDir;
    options.env = {{"LD_PRELOAD", CALLTRACE_LIBRARY}, {"CALLTRACE_FILE", tracePath}};

    const double started = Now();
    Process target(program, options);

    // Start-up ends with the first frame presented: al_flip_display, or
    // where Allegro is built into the program, its glXSwapBuffers.
    double firstFrame = 0.0;
    while (firstFrame == 0.0 && Now() - started < timeoutSeconds)
    {
        const std::vector<Call> calls = ReadTrace(tracePath);
        const auto flip = std::find_if(calls.begin(), calls.end(), [](const Call &call) {
            return call.name == "al_flip_display" || call.name == "glXSwapBuffers";
        });
        if (flip != calls.end())
            firstFrame = flip->time;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const xwindow::Connection x;
    const xwindow::Info window = x.display ? xwindow::Find(x.display, target.Pid(), timeoutSeconds) : xwindow::Info{};
    if (firstFrame == 0.0 || !window.id)
    {
        std::cerr << "measure: " << program << " showed no frame or no window\n";
        return 1;
    }

    std::this_thread::sleep_for(std::chrono::duration<double>(warmUpSeconds));
    const double windowStart = Now();
    const double cpuStart = CpuSeconds(target.Pid());
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double windowEnd = Now();
    const double cpuEnd = CpuSeconds(target.Pid());
    const double rss = ResidentMiB(target.Pid());

    const double closeSent = Now();
    xwindow::RequestClose(x.display, window.id);
    const std::optional<int> status = target.Wait(timeoutSeconds);
    const double exited = Now();
    if (status != 0)
    {
        std::cerr << "measure: " << program << " did not exit cleanly on close\n";
        return 1;
    }

    const Frames summary = Summarise(ReadTrace(tracePath), windowStart, windowEnd);
    std::ofstream out(intervalsFile);
    for (const double interval : summary.intervals)
        out << interval << "\n";

    std::printf("startup_ms=%.2f close_ms=%.2f rss_mib=%.2f cpu_cores=%.3f ticks=%zu frames=%zu "
                "interval_p50_ms=%.3f interval_p99_ms=%.3f load_ms=%.3f\n",
                (firstFrame - started) * 1000.0, (exited - closeSent) * 1000.0, rss,
                (cpuEnd - cpuStart) / (windowEnd - windowStart), summary.ticks, summary.frames,
                Percentile(summary.intervals, 0.5), Percentile(summary.intervals, 0.99), summary.loadSeconds * 1000.0);
    return 0;
}
