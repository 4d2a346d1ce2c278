#pragma once

#include <memory>
#include <string>

#include "process.h"

// An X server of the test's own (Xvfb), on a free display from :100 on.
// Windows on a shared server overlap, and a capture reads whichever lies on
// top: on a server of its own, a test sees only its own windows and can run
// beside the others.
class XServer
{
public:
    XServer();
    ~XServer();
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;

    // ":N", or empty if the server did not start.
    const std::string &Display() const { return name; }

    // Ends the server as a crash would, without a word to its clients.
    void Kill();

private:
    std::unique_ptr<Process> server; // the last one tried
    std::string name;
};
