// The main of the tests that open windows: each test process (ctest runs one
// test a process) gets an X server of its own, so that the tests can run side
// by side without one's window covering another's capture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <memory>

#include "paths.h"
#include "x_server.h"

namespace
{
std::unique_ptr<XServer> server;

void StopServer()
{
    server.reset();
}
} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests, for ctest, opens no window.
    if (!GTEST_FLAG_GET(list_tests))
    {
        server = std::make_unique<XServer>();
        // A failure here fails the test: GoogleTest would skip it.
        if (server->Display().empty())
        {
            std::cerr << "The test's X server (" << testpaths::xvfb << ") did not start\n";
            return 1;
        }
        // The game, its launchers and the test's own connections all read
        // it. A desktop's Wayland would take the dialogs (GTK's and Qt's
        // prefer it) onto the developer's screen instead.
        // NOLINTBEGIN(concurrency-mt-unsafe): set before any thread starts
        unsetenv("WAYLAND_DISPLAY");
        if (setenv("DISPLAY", server->Display().c_str(), 1) != 0)
        {
            std::cerr << "Could not set DISPLAY for the test's X server\n";
            return 1;
        }
        // NOLINTEND(concurrency-mt-unsafe)
        // Stopped at the very end: a test's Allegro closes its display at
        // exit, in a handler registered later (so run sooner), and a display
        // whose server has gone ends the process with an error.
        if (std::atexit(StopServer) != 0)
        {
            std::cerr << "Could not arrange for the test's X server to stop\n";
            return 1;
        }
    }
    return RUN_ALL_TESTS();
}
