#include "tests/support/ServerProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

TEST(ServiceProcess, StopSignalEndsWithExitZeroAndRotatesTheLog)
{
    for (int signal : {SIGTERM, SIGINT}) {
        ServerProcess server;
        server.WriteDefaultConfiguration();
        ASSERT_TRUE(server.Start());
        ASSERT_TRUE(server.WaitForLog("Logging started.")) << server.Output();
        auto asked = std::chrono::steady_clock::now();
        server.Signal(signal);
        int status = 0;
        ASSERT_TRUE(server.WaitForExit(status, 5000)) << "still running 5 seconds after the signal";
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
        ASSERT_TRUE(WIFEXITED(status)) << signal;
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(server.Output(), "Debugging Velk Game Server.\nStopping Velk Game Server.\n");
        EXPECT_EQ(server.Log(), "") << "a fresh log after the rotation";
        std::string rotated = server.ReadFile(server.LogPath() + ".1");
        EXPECT_NE(rotated.find("\nLogging started.\nVersion 0.7b36 (Build 738) NT-Service Built Sep 29 1999 23:40:48.\n"),
                  std::string::npos)
            << rotated;
    }
}

TEST(ServiceProcess, NotConfiguredStopsAtOnceWithItsMessage)
{
    ServerProcess server;  // an empty store
    ASSERT_TRUE(server.Start());
    int status = 0;
    ASSERT_TRUE(server.WaitForExit(status));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_NE(server.Output().find("Velk not configured! use the Velk.EXE to configure it!\n"), std::string::npos)
        << server.Output();
}

TEST(ServiceProcess, SecondInstanceOnTheSameLogRefusesToStart)
{
    ServerProcess first;
    first.WriteDefaultConfiguration();
    ASSERT_TRUE(first.Start());
    ASSERT_TRUE(first.WaitForLog("Logging started."));

    ServerProcess second;
    second.WriteDefaultConfiguration();
    second.SetString("Log Directory", first.Folder() + "/logs");
    ASSERT_TRUE(second.Start());
    int status = 0;
    ASSERT_TRUE(second.WaitForExit(status));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_NE(second.Output().find("Could not open logfile! Another Instance already running?\n"
                                   "If you are sure no other Velk is running, delete the Registrykey "
                                   "HKEY_LOCAL_MACHINE\\SOFTWARE\\Velk.\n"),
              std::string::npos)
        << second.Output();
    EXPECT_TRUE(first.IsRunning());
}

TEST(ServiceProcess, ServiceRunTellsSystemdWhenReadyAndStopping)
{
    ServerProcess server;
    server.WriteDefaultConfiguration();
    std::string socketPath = server.Folder() + "/notify";
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    memcpy(address.sun_path, socketPath.c_str(), socketPath.size());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    timeval timeout = {10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    ASSERT_TRUE(server.Start({}, {"NOTIFY_SOCKET=" + socketPath}));
    char buffer[64] = {};
    ASSERT_GT(recv(fd, buffer, sizeof buffer - 1, 0), 0);
    EXPECT_STREQ(buffer, "READY=1");
    EXPECT_NE(server.Log().find("Logging started."), std::string::npos) << "ready once started";
    server.Signal(SIGTERM);
    char stopping[64] = {};
    ASSERT_GT(recv(fd, stopping, sizeof stopping - 1, 0), 0);
    EXPECT_STREQ(stopping, "STOPPING=1");
    int status = 0;
    ASSERT_TRUE(server.WaitForExit(status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(server.Output(), "") << "no console texts in a service run";
    close(fd);
}

TEST(ServiceProcess, CrashReportCarriesTheServiceNameAndVersion)
{
    ServerProcess server;
    server.WriteDefaultConfiguration();
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(server.WaitForLog("Logging started."));
    server.Signal(SIGSEGV);
    int status = 0;
    ASSERT_TRUE(server.WaitForExit(status));
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string report = server.ReadFile(server.Folder() + "/velksvc.RPT");
    EXPECT_NE(report.find("// Application : Velk (Velk Game Server)\n"), std::string::npos) << report;
    EXPECT_NE(report.find("// Application Version: 0.7b36 (Build 738) NT-Service Built Sep 29 1999 23:40:48.\n"),
              std::string::npos);
    EXPECT_NE(report.find("(SIGSEGV)\n"), std::string::npos);
    EXPECT_NE(report.find("\nCall stack:\n"), std::string::npos);
}

}  // namespace
