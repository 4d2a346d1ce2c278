#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

Process::Process(const std::string &program, const Options &options)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");

    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), options.args.begin(), options.args.end());

    pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0)
    {
        // Never outlive a test runner that is killed.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(fds[1], STDOUT_FILENO);
        if (chdir(options.workingDirectory.c_str()) != 0)
            _exit(127);
        // The child has one thread: the one that called fork.
        for (const auto &[name, value] : options.env)
        {
            if (value.empty())
                unsetenv(name.c_str()); // NOLINT(concurrency-mt-unsafe)
            else
                setenv(name.c_str(), value.c_str(), 1); // NOLINT(concurrency-mt-unsafe)
        }
        std::vector<char *> argv(argStrings.size() + 1, nullptr);
        // cppcheck-suppress constParameterReference ; execv takes the strings as char *
        std::transform(argStrings.begin(), argStrings.end(), argv.begin(), [](std::string &arg) { return arg.data(); });
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(fds[1]);
    outFd = fds[0];
}

Process::~Process()
{
    if (pid > 0)
    {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    if (outFd >= 0)
        close(outFd);
}

void Process::Drain(bool untilEnd)
{
    char buffer[4096];
    for (;;)
    {
        pollfd fd{outFd, POLLIN, 0};
        if (poll(&fd, 1, untilEnd ? 1000 : 0) <= 0)
            return;
        const ssize_t n = read(outFd, buffer, sizeof buffer);
        if (n <= 0)
            return;
        output.append(buffer, static_cast<size_t>(n));
    }
}

const std::string &Process::Output()
{
    Drain(false);
    return output;
}

bool Process::Ended() const
{
    siginfo_t info{};
    // WNOWAIT leaves the status for Wait.
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid;
}

std::optional<int> Process::Wait(double timeoutSeconds)
{
    // Waited for already: pid -1 would wait for any child, and kill them all.
    if (pid == -1)
        return status;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    int code = 0;
    for (;;)
    {
        Drain(false);
        const pid_t done = waitpid(pid, &code, WNOHANG);
        if (done == pid)
            break;
        if (std::chrono::steady_clock::now() >= deadline)
        {
            kill(pid, SIGKILL);
            waitpid(pid, &code, 0);
            pid = -1;
            Drain(true);
            return status;
        }
        // Short, so that the benchmark can time an exit to the millisecond.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    pid = -1;
    Drain(true);
    if (WIFEXITED(code))
        status = WEXITSTATUS(code);
    return status;
}

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
    {
        // A terminal's, or Windows' C runtime's, CRLF: the line is the same.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "quillorn-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

void WriteFile(const std::string &path, const std::string &content)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::string ReadFile(const std::string &path)
{
    const std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}
