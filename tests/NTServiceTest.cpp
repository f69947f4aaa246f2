/*
 * Tests the service command line of CNTService on a systemd host: install (-i with -l account and
 * -p password), remove (-u), start (-s), stop (-e) and the run modes, along with the unit text
 * that UnitText and MakeUnitText build. Each test gets a fresh folder holding an install unit
 * directory, a package unit directory, a registry store that names data and log folders, and a
 * shell script that environment variables put in place of systemctl. The script appends each call
 * to "calls", answers is-active from "states" and fails a verb whose "fail-<verb>" file exists.
 * Command runs HandleCommandLine and returns the captured stdout, so tests check both the printed
 * text and the call log.
 */
#include "service/NTService.h"
#include "service/ServiceUnit.h"
#include "support/TestDir.h"

#include <gtest/gtest.h>

#include <cstring>

#include <filesystem>
#include <functional>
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

// Counts Run and Check calls, and Run returns runResult, so a test can see whether a command line
// ran the service and which result came back; Stop does nothing.
class TestService : public CNTService {
public:
    // "TestSvc" names the unit file TestSvc.service, and "Test Service" is the name the printed
    // messages use.
    TestService() : CNTService("TestSvc", "Test Service") {}
    bool Run(int, char**) override
    {
        ++runs;
        return runResult;
    }
    void Stop() override {}
    bool Check() override
    {
        ++checks;
        return true;
    }

    int runs = 0;
    int checks = 0;
    bool runResult = true;
};

class NTServiceTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_dir = FreshTestDir();
        // units receives installed units, packaged holds a package's units, and bin holds the
        // script with its control files: calls, states and fail-<verb>.
        fs::create_directories(m_dir + "/units");
        fs::create_directories(m_dir + "/packaged");
        fs::create_directories(m_dir + "/bin");
        Write("bin/systemctl", kFakeSystemctl);
        // owner_all makes the script executable; without it no systemctl call could run.
        fs::permissions(m_dir + "/bin/systemctl", fs::perms::owner_all);
        // The service under test finds the unit folders and the script through these environment
        // variables.
        setenv("VELK_UNIT_DIR", (m_dir + "/units").c_str(), 1);
        setenv("VELK_PACKAGE_UNIT_DIR", (m_dir + "/packaged").c_str(), 1);
        setenv("VELK_SYSTEMCTL", (m_dir + "/bin/systemctl").c_str(), 1);
        // Resolved after the first three variables are set, so the store path, the store's
        // contents and every expected text use the resolved form.
        m_dir = fs::canonical(m_dir).string();
        setenv("VELK_REGISTRY", (m_dir + "/velk.reg").c_str(), 1);
        // Removed so a value from the test runner's own environment does not reach the service.
        unsetenv("NOTIFY_SOCKET");
        // The store names data, log and player folders inside the test folder, plus a report
        // folder in Windows form. Only absolute folders become writable paths, so the report
        // folder never appears, and the shared data and player folder appears once.
        Write("velk.reg", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velk]\n\"Data Directory\"=\"" + m_dir +
                              "/data\"\n\"Log Directory\"=\"" + m_dir + "/logs/\"\n\"Player Directory\"=\"" + m_dir +
                              "/data\"\n\"Report Directory\"=\"C:\\\\Reports\"\n\n");
        // The service's folders, writable by every account the tests name.
        for (const std::string& dir : {m_dir, m_dir + "/data", m_dir + "/logs"}) {
            fs::create_directories(dir);
            fs::permissions(dir, fs::perms::all);
        }
        // The store is readable by others, so the install check that the daemon account can read
        // it passes until a case breaks it.
        fs::permissions(m_dir + "/velk.reg", fs::perms::owner_read | fs::perms::owner_write |
                                                 fs::perms::others_read);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Both work relative to the test folder; Read of a missing file returns an empty text.
    void Write(const std::string& name, const std::string& text) { std::ofstream(m_dir + "/" + name) << text; }
    std::string Read(const std::string& name)
    {
        std::ifstream in(m_dir + "/" + name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The unit file the installer writes for TestSvc.
    std::string Unit() { return Read("units/TestSvc.service"); }

    // Runs the command line on a fresh service; returns what it printed.
    std::string Command(std::vector<std::string> args, bool expected = true)
    {
        // "velksvc" becomes argv[0]; args is a copy taken by value, so its strings give the
        // writable char pointers argv needs.
        args.insert(args.begin(), "velksvc");
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        // Only the call itself is captured; on a result other than expected, the printed text is
        // attached to the failure.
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
    // Account and password as separate arguments, the password joined to its flag as "-psecret".
    EXPECT_EQ(Command({"-i", "-l", "daemon", "-psecret"}), "Test Service installed.\n");
    std::string unit = Unit();
    EXPECT_NE(unit.find("Description=Test Service\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("Type=notify\n"), std::string::npos);
    // ExecStart names the running test binary, resolved through /proc/self/exe and quoted.
    EXPECT_NE(unit.find("ExecStart=\"" + fs::canonical("/proc/self/exe").string() + "\"\n"), std::string::npos);
    EXPECT_NE(unit.find("Environment=\"VELK_REGISTRY=" + m_dir + "/velk.reg\"\n"), std::string::npos)
        << "the service reads the store the installer configured";
    EXPECT_NE(unit.find("User=daemon\n"), std::string::npos);
    EXPECT_NE(unit.find("WantedBy=multi-user.target\n"), std::string::npos);
    EXPECT_EQ(unit.find("secret"), std::string::npos);
    // Install reloads systemd and then enables the unit, in that order, and never runs the
    // service.
    EXPECT_EQ(Read("bin/calls"), "daemon-reload\nenable TestSvc.service\n");
    EXPECT_EQ(m_service.runs, 0);

    // Installed once only; the account may also stand in the same argument.
    EXPECT_EQ(Command({"-i", "-lbin"}, false), "CreateService failed - The specified service already exists.\n");
    EXPECT_NE(Unit().find("User=daemon\n"), std::string::npos);
}

TEST_F(NTServiceTest, InstallFailuresLeaveNoUnitBehind)
{
    // Makes enable exit 1 and print this text; the install reports that text and removes the unit
    // it had written.
    Write("bin/fail-enable", "Failed to enable unit: Access denied\n");
    EXPECT_EQ(Command({"-i", "-l", "daemon"}, false), "CreateService failed - Failed to enable unit: Access denied\n");
    EXPECT_FALSE(fs::exists(m_dir + "/units/TestSvc.service"));
    // Removed so the later cases start with no call log, which the last check of this test depends
    // on.
    fs::remove(m_dir + "/bin/fail-enable");
    fs::remove(m_dir + "/bin/calls");

    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string store;  // VELK_REGISTRY; "" keeps the fixture's
        std::string reason;
    } cases[] = {
        {"an account that does not exist", {"-i", "-l", "no-such-account"}, "",
         "the account \"no-such-account\" does not exist"},
        {"an account name a unit cannot hold", {"-i", "-l", "bad name"}, "",
         "the account \"bad name\" does not exist"},
        {"a missing store", {"-i", "-l", "daemon"}, m_dir + "/none/velk.reg",
         "the configuration store " + m_dir +
             "/none/velk.reg does not exist; configure the server first, or name an existing store in VELK_REGISTRY"},
        {"a store the account cannot read", {"-i", "-l", "daemon"}, m_dir + "/private/velk.reg",
         "the configuration store cannot be read by the account daemon (" + m_dir + "/private/velk.reg cannot be read)"},
        {"a store in a folder the account cannot enter", {"-i", "-l", "daemon"}, m_dir + "/closed/velk.reg",
         "the configuration store cannot be read by the account daemon (the folder " + m_dir +
             "/closed cannot be entered)"},
    };
    // The private store is readable by its owner only, and the closed folder can be entered by its
    // owner only, so the daemon account can reach neither.
    fs::create_directories(m_dir + "/private");
    Write("private/velk.reg", "REGEDIT4\n");
    fs::permissions(m_dir + "/private/velk.reg", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directories(m_dir + "/closed");
    Write("closed/velk.reg", "REGEDIT4\n");
    fs::permissions(m_dir + "/closed", fs::perms::owner_all);
    for (const Case& c : cases) {
        // Only cases that name their own store change the variable, and the fixture's store is put
        // back after every case.
        if (!c.store.empty())
            setenv("VELK_REGISTRY", c.store.c_str(), 1);
        EXPECT_EQ(Command(c.args, false), "Unable to install Test Service - " + c.reason + "\n") << c.what;
        EXPECT_FALSE(fs::exists(m_dir + "/units/TestSvc.service")) << c.what;
        setenv("VELK_REGISTRY", (m_dir + "/velk.reg").c_str(), 1);
    }
    // None of the refused installs called systemctl at all.
    EXPECT_FALSE(fs::exists(m_dir + "/bin/calls")) << "a refused install never reaches systemd";
}

TEST_F(NTServiceTest, InstallRefusesAFolderTheAccountCannotWrite)
{
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::string reason;
    } cases[] = {
        {"a folder open to its owner only",
         [&] { fs::permissions(m_dir + "/logs", fs::perms::owner_all); },
         "the account daemon cannot write the folder " + m_dir + "/logs (Permission denied)"},
        {"a folder the account may enter but not write",
         [&] { fs::permissions(m_dir + "/data", fs::perms::all & ~fs::perms::others_write); },
         "the account daemon cannot write the folder " + m_dir + "/data (Permission denied)"},
        {"a folder that does not exist", [&] { fs::remove(m_dir + "/logs"); },
         "the account daemon cannot write the folder " + m_dir + "/logs (No such file or directory)"},
        {"a file where a folder should be",
         [&] {
             // A plain file takes the place of the log folder.
             fs::remove(m_dir + "/logs");
             Write("logs", "");
         },
         "the account daemon cannot write the folder " + m_dir + "/logs (Not a directory)"},
        {"the store's own folder, where its replacement is written",
         [&] { fs::permissions(m_dir, fs::perms::all & ~fs::perms::others_write); },
         "the account daemon cannot write the folder " + m_dir + " (Permission denied)"},
    };
    for (const Case& c : cases) {
        c.prepare();
        EXPECT_EQ(Command({"-i", "-l", "daemon"}, false), "Unable to install Test Service - " + c.reason + "\n")
            << c.what;
        EXPECT_FALSE(fs::exists(m_dir + "/units/TestSvc.service")) << c.what;
        // Restores the test folder's permissions and recreates data and logs open to all, so each
        // case breaks exactly one thing.
        fs::permissions(m_dir, fs::perms::all);
        fs::remove(m_dir + "/logs");
        for (const std::string& dir : {m_dir + "/data", m_dir + "/logs"}) {
            fs::create_directories(dir);
            fs::permissions(dir, fs::perms::all);
        }
    }
    EXPECT_FALSE(fs::exists(m_dir + "/bin/calls")) << "a refused install never reaches systemd";
    // With everything restored the same install succeeds, so each refusal came from the folder its
    // case broke.
    EXPECT_EQ(Command({"-i", "-l", "daemon"}), "Test Service installed.\n");
}

TEST_F(NTServiceTest, WithoutAUnitDirectoryNothingIsManaged)
{
    // A missing unit directory fails install, remove, start and stop with the same message.
    setenv("VELK_UNIT_DIR", (m_dir + "/missing").c_str(), 1);
    const std::string failure = "OpenSCManager failed - " + m_dir + "/missing: No such file or directory\n";
    for (const char* action : {"-i", "-u", "-s", "-e"})
        EXPECT_EQ(Command({action}, false), failure) << action;
}

TEST_F(NTServiceTest, UnitValuesAreQuotedAndLineBreaksRefused)
{
    // Values are quoted, '%' is doubled and '"' and '\' get a backslash: "100% \"v\"" becomes
    // "100%% \\\"v\\\"".
    EXPECT_NE(m_service.UnitText("/opt/my games/100% \"v\"\\velksvc").find(
                  "ExecStart=\"/opt/my games/100%% \\\"v\\\"\\\\velksvc\"\n"),
              std::string::npos);
    // A line break yields an empty text, so a value cannot add lines of its own to the unit.
    EXPECT_EQ(m_service.UnitText("/opt/x\n[Service]\nUser=root"), "");
}

TEST_F(NTServiceTest, UnitIsSandboxedAroundTheStoreAndItsDirectories)
{
    // Lines every unit carries, whatever its settings.
    const std::string common[] = {"Restart=on-failure\n", "NoNewPrivileges=yes\n", "ProtectSystem=strict\n",
                                  "CapabilityBoundingSet=\n", "LimitNOFILE=65536\n",
                                  "EnvironmentFile=-/etc/default/velk\n",
                                  "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX AF_NETLINK\n"};
    // The folders come from the store the installer reads: absolute ones only, each once.
    std::string unit = m_service.UnitText("/usr/bin/velksvc");
    for (const std::string& line : common)
        EXPECT_NE(unit.find(line), std::string::npos) << line << unit;
    // The store's folder, then data once (data and player share it), then logs, each with a
    // leading "-" so systemd skips a missing path; ProtectHome=yes follows because none lies under
    // /home.
    EXPECT_NE(unit.find("ReadWritePaths=\"-" + m_dir + "\"\nReadWritePaths=\"-" + m_dir + "/data\"\nReadWritePaths=\"-" +
                        m_dir + "/logs\"\nProtectHome=yes\n"),
              std::string::npos)
        << unit;
    // The crash directory is the store's folder.
    EXPECT_NE(unit.find("Environment=\"VELK_CRASH_DIR=" + m_dir + "\"\n"), std::string::npos) << unit;
    // The Windows-form report folder is left out, and without an account there is no User line.
    EXPECT_EQ(unit.find("Reports"), std::string::npos) << unit;
    EXPECT_EQ(unit.find("User="), std::string::npos) << unit;

    // Where the store and its folders lie decides how home folders and /tmp
    // are hidden; these are given, never looked up.
    struct Case {
        // present lines must appear in the unit, and absent texts must not.
        const char* what;
        std::string store;
        std::vector<std::string> directories;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    } cases[] = {
        {"a store in a home folder with blanks and quotes in its path",
         "/home/op/my \"velk\"/velk.reg",
         {"/home/op/my \"velk\""},
         {"Environment=\"VELK_REGISTRY=/home/op/my \\\"velk\\\"/velk.reg\"\n",
          "ReadWritePaths=\"-/home/op/my \\\"velk\\\"\"\nProtectHome=read-only\n", "PrivateTmp=yes\n"},
         {"ProtectHome=yes"}},
        {"a store in the system's folders with a data directory in a home folder", "/var/lib/velk/velk.reg",
         {"/var/lib/velk", "/home/op/velk-data"},
         {"ReadWritePaths=\"-/var/lib/velk\"\nReadWritePaths=\"-/home/op/velk-data\"\nProtectHome=read-only\n"},
         {"ProtectHome=yes"}},
        {"a store in the system's folders", "/var/lib/velk/velk.reg", {"/var/lib/velk"},
         {"ReadWritePaths=\"-/var/lib/velk\"\nProtectHome=yes\nPrivateTmp=yes\n"},
         {}},
        {"a store in the shared temporary folder, which a private one would hide", "/var/tmp/velk/velk.reg",
         {"/var/tmp/velk"},
         {"ReadWritePaths=\"-/var/tmp/velk\"\nProtectHome=yes\nPrivateTmp=no\n"},
         {"PrivateTmp=yes"}},
    };
    for (const Case& c : cases) {
        // Settings are built directly with no account, so these units carry no User line.
        UnitSettings settings;
        settings.description = "Test Service";
        settings.programPath = "/usr/bin/velksvc";
        settings.storePath = c.store;
        settings.writableDirectories = c.directories;
        unit = MakeUnitText(settings);
        for (const std::string& line : common)
            EXPECT_NE(unit.find(line), std::string::npos) << c.what << ": " << line << unit;
        for (const std::string& line : c.present)
            EXPECT_NE(unit.find(line), std::string::npos) << c.what << ": " << line << unit;
        for (const std::string& text : c.absent)
            EXPECT_EQ(unit.find(text), std::string::npos) << c.what << ": " << text << unit;
    }
}

// The package's unit is the one the installer writes for the package's layout:
// the program in /usr/bin, the store and every folder in /var/lib/velk, the
// account velk.
TEST(PackagedUnit, IsTheUnitTheInstallerWritesForThePackagesLayout)
{
    // Compares the packaged unit from the source tree with the generated text, so the test fails
    // as soon as either one changes without the other.
    UnitSettings settings;
    settings.description = "Velk Game Server";
    settings.programPath = "/usr/bin/velksvc";
    settings.storePath = "/var/lib/velk/velk.reg";
    settings.account = "velk";
    settings.writableDirectories = {"/var/lib/velk"};
    std::ifstream in(VELK_SOURCE_DIR "/packaging/VelkSvc.service");
    std::stringstream packaged;
    packaged << in.rdbuf();
    EXPECT_EQ(packaged.str(), MakeUnitText(settings));
}

TEST_F(NTServiceTest, RunningAsRootIsWarnedAbout)
{
    // -i without -l installs, warns and writes no User line.
    EXPECT_EQ(Command({"-i"}),
              "Test Service installed.\n"
              "Warning: Test Service will run as root; give it an account of its own with -l.\n");
    EXPECT_EQ(Unit().find("User="), std::string::npos);
}

// systemd's own checks of the unit as installed: it verifies, and its
// exposure rating is at most 5.0, whether or not the service has an account.
TEST_F(NTServiceTest, SystemdVerifiesTheUnitAndRatesItSafe)
{
    // Skipped without systemd-analyze; otherwise checks both a unit with an account and one
    // without.
    if (system("command -v systemd-analyze >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "systemd-analyze is not installed";
    for (std::vector<std::string> args : {std::vector<std::string>{"-i", "-l", "daemon"}, {"-i"}}) {
        // Removed first because a second -i is refused while the unit exists.
        fs::remove(m_dir + "/units/TestSvc.service");
        Command(args);
        std::string unit = m_dir + "/units/TestSvc.service";
        std::string verify = m_dir + "/verify.txt";
        EXPECT_EQ(system(("systemd-analyze verify '" + unit + "' > '" + verify + "' 2>&1").c_str()), 0)
            << Read("verify.txt");
        std::string rating = m_dir + "/security.txt";
        // The offline security report must succeed, and the number after the fixed prefix, read
        // with stod, must be at most 5.0.
        EXPECT_EQ(system(("systemd-analyze security --offline=true '" + unit + "' > '" + rating + "' 2>&1").c_str()),
                  0)
            << Read("security.txt");
        std::string text = Read("security.txt");
        size_t at = text.find("Overall exposure level for TestSvc.service: ");
        ASSERT_NE(at, std::string::npos) << text;
        double level = std::stod(text.substr(at + strlen("Overall exposure level for TestSvc.service: ")));
        EXPECT_LE(level, 5.0) << text;
    }
}

TEST_F(NTServiceTest, StartShowsItsProgressUntilRunning)
{
    // is-active answers inactive before the start, then activating and active. The first message
    // ends in one dot, and each later answer that is not yet final adds one, so this prints "..".
    Command({"-i"});
    Write("bin/states", "inactive\nactivating\nactive\n");
    EXPECT_EQ(Command({"-s"}), "Starting up Test Service..\nTest Service started.\n");
    EXPECT_NE(Read("bin/calls").find("start --no-block TestSvc.service\n"), std::string::npos);

    // failed right after the start is final, so one dot and a failure.
    Write("bin/states", "inactive\nfailed\n");
    EXPECT_EQ(Command({"-s"}, false), "Starting up Test Service.\nTest Service failed to start.\n");

    // With no states left is-active answers inactive, and the failed start's own text follows the
    // colon.
    Write("bin/fail-start", "Job for TestSvc.service failed.\n");
    EXPECT_EQ(Command({"-s"}, false), "Starting up Test Service.\nTest Service failed to start: Job for TestSvc.service failed.\n");
}

TEST_F(NTServiceTest, RemovingARunningServiceStopsItFirst)
{
    // Removing before any install is refused.
    EXPECT_EQ(Command({"-u"}, false),
              "OpenService failed - The specified service does not exist as an installed service.\n");
    Command({"-i"});
    // With -s and -u, -u wins and stops the running service first: active, then deactivating adds
    // a dot, then inactive.
    Write("bin/states", "active\ndeactivating\ninactive\n");
    // The last action on the command line wins.
    EXPECT_EQ(Command({"-s", "-u"}), "Stopping Test Service..\nTest Service stopped.\nTest Service removed.\n");
    EXPECT_FALSE(fs::exists(m_dir + "/units/TestSvc.service"));
    std::string calls = Read("bin/calls");
    size_t stop = calls.find("stop --no-block TestSvc.service\n");
    ASSERT_NE(stop, std::string::npos) << calls;
    // The stop request comes before disable, which comes before daemon-reload.
    EXPECT_NE(calls.find("disable TestSvc.service\ndaemon-reload\n", stop), std::string::npos) << calls;

    // A stopped service is removed without the stopping texts.
    Command({"-i"});
    // A service already inactive skips the stop texts.
    EXPECT_EQ(Command({"-u"}), "Test Service is not running.\nTest Service removed.\n");

    // A service that does not stop stays, and says so.
    Command({"-i"});
    // A stop that fails keeps the unit file and reports why.
    Write("bin/states", "active\n");
    Write("bin/fail-stop", "Job for TestSvc.service canceled.\n");
    EXPECT_EQ(Command({"-u"}, false), "Test Service failed to stop: Job for TestSvc.service canceled.\n"
                                      "Test Service is not removed while it runs.\n");
    EXPECT_TRUE(fs::exists(m_dir + "/units/TestSvc.service"));
}

TEST_F(NTServiceTest, StopReportsWhetherTheServiceStopped)
{
    Command({"-i"});
    struct Case {
        const char* states;  // what systemd answers, one query a line
        std::string output;
        bool stopSent;
    } cases[] = {
        {"inactive\n", "Test Service is not running.\n", false},
        {"failed\n", "Test Service is not running.\n", false},
        {"active\ninactive\n", "Stopping Test Service.\nTest Service stopped.\n", true},
        // systemd takes the stop up late, and between two restarts the unit reads as starting.
        {"active\nactive\nactivating\ninactive\n", "Stopping Test Service...\nTest Service stopped.\n", true},
    };
    // The call log is removed per case, so stopSent sees only this case's calls.
    for (const Case& c : cases) {
        Write("bin/states", c.states);
        fs::remove(m_dir + "/bin/calls");
        EXPECT_EQ(Command({"-e"}), c.output) << c.states;
        EXPECT_EQ(Read("bin/calls").find("stop --no-block") != std::string::npos, c.stopSent) << c.states;
    }
    // A failed stop request prints systemctl's text and returns false.
    Write("bin/states", "active\n");
    Write("bin/fail-stop", "Failed to stop TestSvc.service: Access denied\n");
    EXPECT_EQ(Command({"-e"}, false), "Test Service failed to stop: Failed to stop TestSvc.service: Access denied\n");
}

// A package's unit of the same name is started and stopped, but never
// overridden, stopped, disabled or removed by -i and -u.
TEST_F(NTServiceTest, APackagesUnitIsUsedButNeverReplacedOrRemoved)
{
    // A package unit of the same name makes -i and -u refuse, and neither calls systemctl.
    const std::string packaged = m_dir + "/packaged/TestSvc.service";
    Write("packaged/TestSvc.service", "[Service]\n");
    EXPECT_EQ(Command({"-i", "-l", "daemon"}, false),
              "CreateService failed - The specified service already exists as " + packaged +
                  ", the unit of an installed package, which a unit in " + m_dir + "/units would override.\n");
    EXPECT_FALSE(fs::exists(m_dir + "/units/TestSvc.service"));
    EXPECT_EQ(Command({"-u"}, false),
              "OpenService failed - " + packaged + " is the unit of an installed package, which goes with its "
                                                   "package, not here.\n");
    EXPECT_FALSE(fs::exists(m_dir + "/bin/calls")) << "neither -i nor -u touched the package's service";

    // Start and stop act on the package's unit by name; each request is preceded and followed by
    // an is-active query.
    Write("bin/states", "inactive\nactive\n");
    EXPECT_EQ(Command({"-s"}), "Starting up Test Service.\nTest Service started.\n");
    Write("bin/states", "active\ninactive\n");
    EXPECT_EQ(Command({"-e"}), "Stopping Test Service.\nTest Service stopped.\n");
    EXPECT_EQ(Read("bin/calls"), "is-active TestSvc.service\nstart --no-block TestSvc.service\nis-active TestSvc.service\n"
                                 "is-active TestSvc.service\nstop --no-block TestSvc.service\nis-active TestSvc.service\n");

    // A unit written before the package came overrides it: -u removes that
    // file alone, and the service runs on under its name.
    Write("units/TestSvc.service", "[Service]\n");
    Write("bin/states", "active\n");
    fs::remove(m_dir + "/bin/calls");
    // Only the overriding file is removed, followed by a reload; there is no stop or disable, so
    // the service keeps running.
    EXPECT_EQ(Command({"-u"}), "Test Service removed; the unit " + packaged +
                                   " of the installed package takes its place from the next start on.\n");
    EXPECT_FALSE(fs::exists(m_dir + "/units/TestSvc.service"));
    EXPECT_TRUE(fs::exists(packaged));
    EXPECT_EQ(Read("bin/calls"), "is-active TestSvc.service\ndaemon-reload\n");
}

// Without systemd (a chroot, a container without it) the commands say so,
// and nothing is removed that a later -u could no longer find.
TEST_F(NTServiceTest, ASystemdThatCannotBeReachedIsNamed)
{
    Command({"-i"});
    // Every verb fails with systemd's two-line message, and the reason shown is the bus line
    // alone.
    for (const char* verb : {"is-active", "start", "stop", "daemon-reload", "disable"})
        Write(std::string("bin/fail-") + verb,
              "System has not been booted with systemd as init system (PID 1). Can't operate.\n"
              "Failed to connect to bus: Host is down\n");
    const std::string why = ": systemd cannot be reached (Failed to connect to bus: Host is down)\n";
    // Removal failed, so the unit file stays for a later -u.
    EXPECT_EQ(Command({"-u"}, false), "Test Service is not removed" + why);
    EXPECT_EQ(Command({"-s"}, false), "Test Service failed to start" + why);
    EXPECT_EQ(Command({"-e"}, false), "Test Service failed to stop" + why);
    EXPECT_TRUE(fs::exists(m_dir + "/units/TestSvc.service"));

    // systemd that stops answering during the wait.
    fs::remove(m_dir + "/bin/fail-is-active");
    fs::remove(m_dir + "/bin/fail-stop");
    Write("bin/states", "active\nFailed to connect to bus: Host is down\n");
    EXPECT_EQ(Command({"-e"}, false), "Stopping Test Service.\nTest Service failed to stop" + why);
}

TEST_F(NTServiceTest, RunsCarryTheServiceResult)
{
    // -x with its value, -d, -f and no action all run the service, three runs in all; "-s -t" runs
    // a check instead and no run.
    EXPECT_EQ(Command({"-x", "plain", "-d"}), "Debugging Test Service.\n");
    EXPECT_EQ(Command({"-f"}), "");
    EXPECT_EQ(Command({}), "") << "without an action the service runs";
    EXPECT_EQ(m_service.runs, 3);
    EXPECT_EQ(Command({"-s", "-t"}), "") << "a check runs nothing";
    EXPECT_EQ(m_service.runs, 3);
    EXPECT_EQ(m_service.checks, 1);
    // Run's false result becomes HandleCommandLine's result.
    m_service.runResult = false;
    EXPECT_EQ(Command({}, false), "");
    // None of the run modes called systemctl.
    EXPECT_FALSE(fs::exists(m_dir + "/bin/calls")) << "runs never call systemctl";
}

}  // namespace
