#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

// Runs a program as a child process with its standard output on a pipe, the
// way a launcher or a log would see it.
class Process
{
public:
    struct Options
    {
        std::vector<std::string> args;
        std::string workingDirectory = ".";
        // Variables to set; an empty value removes the variable.
        std::map<std::string, std::string> env;
    };

    Process(const std::string &program, const Options &options);
    ~Process();
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    pid_t Pid() const { return pid; }

    // Whether the process has ended; it can still be waited for.
    bool Ended() const;

    // The exit status, or nothing if the process did not end in time (it is
    // then killed) or ended by a signal. Waited for again, the same answer.
    std::optional<int> Wait(double timeoutSeconds);

    // Everything written to standard output so far.
    const std::string &Output();

private:
    void Drain(bool untilEnd);

    pid_t pid = -1;
    std::optional<int> status;
    int outFd = -1;
    std::string output;
};

// Splits text into lines, without their line ends (LF, or CRLF).
std::vector<std::string> Lines(const std::string &text);

// A fresh directory under the system's temporary directory, removed with the object.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &Path() const { return path; }
    std::string operator/(const std::string &name) const { return path + "/" + name; }

private:
    std::string path;
};

void WriteFile(const std::string &path, const std::string &content);
std::string ReadFile(const std::string &path);
