// The window build as a program of its own on the test's display.
#include "tests/support/ServerProcess.h"
#include "tests/support/TerminalPeer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/wait.h>

namespace {

// A stop signal (the session ending, a kill) closes the window, and the server
// stops in order, as when the operator closes it: the connections close and
// the log is closed and rotated last.
TEST(WindowProcessTest, AStopSignalClosesTheWindowAndStopsTheServerInOrder)
{
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        ServerProcess server;
        server.SetProgram(std::string(VELK_BINARY_DIR) + "/velk");
        server.WriteDefaultConfiguration();
        ASSERT_TRUE(server.Start({}));
        ASSERT_TRUE(server.WaitForLog("Setup Blizzard and Westwood listener")) << server.Output();
        TerminalPeer guest;
        ASSERT_TRUE(guest.Start(server.GamePort()));
        ASSERT_TRUE(guest.Send("\x03") && guest.WaitFor("Username:"));
        ASSERT_TRUE(guest.Send("guest\r\n") && guest.WaitFor("Password:"));
        ASSERT_TRUE(guest.Send("x\r\n") && guest.WaitFor("2010 NAME Guest1")) << guest.Output();

        server.Signal(signal);
        int status = 0;
        ASSERT_TRUE(server.WaitForExit(status, 30000));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << server.Output();
        EXPECT_TRUE(guest.WaitClosed());
        const std::string log = server.ReadFile(server.LogPath() + ".1");
        EXPECT_EQ(CountOf(log, "CHAT-Login of Guest1 from 127.0.0.1"), 1u) << log;
        EXPECT_TRUE(log.ends_with(std::string("Server stopped (the stop signal SIG") + sigabbrev_np(signal) + ").\n"))
            << log;
    }
}

}  // namespace
