#include "service/NTService.h"
#include "support/TestDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A systemctl stand-in: it records its arguments in "calls", answers
// "is-active" with the next line of "states" (then "inactive"), and fails a
// verb whose "fail-<verb>" file exists, printing that file's text.
constexpr const char* kFakeSystemctl = R"(#!/bin/sh
dir=$(dirname "$0")
echo "$*" >> "$dir/calls"
if [ -f "$dir/fail-$1" ]; then cat "$dir/fail-$1" >&2; exit 1; fi
if [ "$1" = is-active ]; then
  if [ -s "$dir/states" ]; then head -n 1 "$dir/states"; sed -i 1d "$dir/states"; else echo inactive; fi
  exit 3
fi
exit 0
)";

class TestService : public CNTService {
public:
    TestService() : CNTService("TestSvc", "Test Service") {}
    bool Run(int, char**) override
    {
        ++runs;
        return runResult;
    }
    void Stop() override {}

    int runs = 0;
    bool runResult = true;
};

class NTServiceTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_dir = FreshTestDir();
        fs::create_directories(m_dir + "/units");
        fs::create_directories(m_dir + "/bin");
        Write("bin/systemctl", kFakeSystemctl);
        fs::permissions(m_dir + "/bin/systemctl", fs::perms::owner_all);
        setenv("VELK_UNIT_DIR", (m_dir + "/units").c_str(), 1);
        setenv("VELK_SYSTEMCTL", (m_dir + "/bin/systemctl").c_str(), 1);
        setenv("VELK_REGISTRY", (m_dir + "/velk.reg").c_str(), 1);
        unsetenv("NOTIFY_SOCKET");
    }
    void TearDown() override { fs::remove_all(m_dir); }

    void Write(const std::string& name, const std::string& text) { std::ofstream(m_dir + "/" + name) << text; }
    std::string Read(const std::string& name)
    {
        std::ifstream in(m_dir + "/" + name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string Unit() { return Read("units/TestSvc.service"); }

    // Runs the command line on a fresh service; returns what it printed.
    std::string Command(std::vector<std::string> args, bool expected = true)
    {
        args.insert(args.begin(), "velksvc");
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        testing::internal::CaptureStdout();
        bool result = m_service.HandleCommandLine(static_cast<int>(argv.size()), argv.data());
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, expected) << out;
        return out;
    }

    std::string m_dir;
    TestService m_service;
};

TEST_F(NTServiceTest, InstallWritesAnEnabledNotifyUnitWithTheAccountAndNeverThePassword)
{
    EXPECT_EQ(Command({"-i", "-l", "gamesrv", "-psecret"}), "Test Service installed.\n");
    std::string unit = Unit();
    EXPECT_NE(unit.find("Description=Test Service\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("Type=notify\n"), std::string::npos);
    EXPECT_NE(unit.find("ExecStart=\"" + fs::canonical("/proc/self/exe").string() + "\"\n"), std::string::npos);
    EXPECT_NE(unit.find("Environment=\"VELK_REGISTRY=" + m_dir + "/velk.reg\"\n"), std::string::npos)
        << "the service reads the store the installer configured";
    EXPECT_NE(unit.find("User=gamesrv\n"), std::string::npos);
    EXPECT_NE(unit.find("WantedBy=multi-user.target\n"), std::string::npos);
    EXPECT_EQ(unit.find("secret"), std::string::npos);
    EXPECT_EQ(Read("bin/calls"), "daemon-reload\nenable TestSvc.service\n");
    EXPECT_EQ(m_service.runs, 0);

    // Installed once only; the account may also stand in the same argument.
    EXPECT_EQ(Command({"-i", "-lother"}, false), "CreateService failed - The specified service already exists.\n");
    EXPECT_NE(Unit().find("User=gamesrv\n"), std::string::npos);
}

TEST_F(NTServiceTest, InstallFailuresLeaveNoUnitBehind)
{
    Write("bin/fail-enable", "Failed to enable unit: Access denied\n");
    EXPECT_EQ(Command({"-i"}, false), "CreateService failed - Failed to enable unit: Access denied\n");
    EXPECT_FALSE(fs::exists(m_dir + "/units/TestSvc.service"));

    EXPECT_EQ(Command({"-i", "-l", "bad name"}, false),
              "Unable to install Test Service - the program path or the account cannot stand in a unit file\n");
    EXPECT_FALSE(fs::exists(m_dir + "/units/TestSvc.service"));
}

TEST_F(NTServiceTest, WithoutAUnitDirectoryNothingIsManaged)
{
    setenv("VELK_UNIT_DIR", (m_dir + "/missing").c_str(), 1);
    const std::string failure = "OpenSCManager failed - " + m_dir + "/missing: No such file or directory\n";
    for (const char* action : {"-i", "-u", "-s", "-e"})
        EXPECT_EQ(Command({action}, false), failure) << action;
}

TEST_F(NTServiceTest, UnitValuesAreQuotedAndLineBreaksRefused)
{
    EXPECT_NE(m_service.UnitText("/opt/my games/100% \"v\"\\velksvc").find(
                  "ExecStart=\"/opt/my games/100%% \\\"v\\\"\\\\velksvc\"\n"),
              std::string::npos);
    EXPECT_EQ(m_service.UnitText("/opt/x\n[Service]\nUser=root"), "");
}

TEST_F(NTServiceTest, StartShowsItsProgressUntilRunning)
{
    Command({"-i"});
    Write("bin/states", "activating\nactive\n");
    EXPECT_EQ(Command({"-s"}), "Starting up Test Service..\nTest Service started.\n");
    EXPECT_NE(Read("bin/calls").find("start --no-block TestSvc.service\n"), std::string::npos);

    Write("bin/states", "failed\n");
    EXPECT_EQ(Command({"-s"}, false), "Starting up Test Service.\nTest Service failed to start.\n");

    Write("bin/fail-start", "Job for TestSvc.service failed.\n");
    EXPECT_EQ(Command({"-s"}, false), "Starting up Test Service.\nTest Service failed to start: Job for TestSvc.service failed.\n");
}

TEST_F(NTServiceTest, RemovingARunningServiceStopsItFirst)
{
    EXPECT_EQ(Command({"-u"}, false),
              "OpenService failed - The specified service does not exist as an installed service.\n");
    Command({"-i"});
    Write("bin/states", "active\ndeactivating\ninactive\n");
    // The last action on the command line wins.
    EXPECT_EQ(Command({"-s", "-u"}), "Stopping Test Service..\nTest Service stopped.\nTest Service removed.\n");
    EXPECT_FALSE(fs::exists(m_dir + "/units/TestSvc.service"));
    std::string calls = Read("bin/calls");
    size_t stop = calls.find("stop --no-block TestSvc.service\n");
    ASSERT_NE(stop, std::string::npos) << calls;
    EXPECT_NE(calls.find("disable TestSvc.service\ndaemon-reload\n", stop), std::string::npos) << calls;

    // A stopped service is removed without the stopping texts.
    Command({"-i"});
    EXPECT_EQ(Command({"-u"}), "Test Service removed.\n");
}

TEST_F(NTServiceTest, StopReportsWhetherTheServiceStopped)
{
    Command({"-i"});
    EXPECT_EQ(Command({"-e"}), "Stopping Test Service.\nTest Service stopped.\n");
    Write("bin/states", "active\n");
    EXPECT_EQ(Command({"-e"}, false), "Stopping Test Service.\nTest Service failed to stop.\n");
}

TEST_F(NTServiceTest, RunsCarryTheServiceResult)
{
    EXPECT_EQ(Command({"-x", "plain", "-d"}), "Debugging Test Service.\n");
    EXPECT_EQ(Command({"-f"}), "");
    EXPECT_EQ(Command({}), "") << "without an action the service runs";
    EXPECT_EQ(m_service.runs, 3);
    m_service.runResult = false;
    EXPECT_EQ(Command({}, false), "");
    EXPECT_FALSE(fs::exists(m_dir + "/bin/calls")) << "runs never call systemctl";
}

}  // namespace
