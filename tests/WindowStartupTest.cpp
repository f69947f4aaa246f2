// The window build's start-up with its dialogs recorded: the first run, the
// single-instance lock, the tray switch and the user database's progress text.
#include "window/WindowStartup.h"

#include "foundation/Log.h"
#include "foundation/Registry.h"
#include "foundation/ServerConfig.h"
#include "foundation/SocketManager.h"
#include "service/ServerParts.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/ServerWorld.h"
#include "tests/support/TestDir.h"
#include "window/ConfigSheetModel.h"
#include "world/ChannelList.h"
#include "world/UserDatabase.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The registry key, under HKEY_LOCAL_MACHINE, where the fixture writes the server's settings.
// StartWindowServer then finds them in the store file that VELK_REGISTRY names.
constexpr const char* kKey = "SOFTWARE\\Velk";

// Reads the whole file in binary mode, so the text comes back byte for byte. A file that cannot be
// opened gives an empty string, not an error.
std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A CStartupUi that shows nothing and records every call. Each test can then check which notices,
// sheets, progress texts and window StartWindowServer asked for.
class RecordingUi : public CStartupUi {
public:
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    // Counts every sheet. When the test answers OK and gives a directory, all five directory
    // fields point at it. Unless keepSettings is set, publishing is also switched off, so the
    // saved first run stays off the network. The return value stands for the operator's OK or
    // Cancel.
    bool ShowConfigSheet(CConfigSheetModel& model) override
    {
        ++sheets;
        if (sheetAnswer && !directory.empty()) {
            for (std::string* field : {&model.m_directories.m_strDataDirectory,
                                       &model.m_directories.m_strPlayerDirectory,
                                       &model.m_directories.m_strLogDirectory,
                                       &model.m_directories.m_strReportDirectory,
                                       &model.m_directories.m_strBannerDirectory})
                *field = directory;
            if (!keepSettings)
                model.m_settings.m_bPublishServer = 0;
        }
        return sheetAnswer;
    }
    // Gives no progress control at all, so the start-up in these tests runs with a null control.
    CProgressControl* OpenProgress(const std::string& text) override
    {
        progressTexts.push_back(text);
        return nullptr;
    }
    void CloseProgress() override {}
    bool TrayAvailable() override { return trayAvailable; }
    // Stays unset when the start stops before any window, which the failure tests check through
    // has_value.
    bool CreateMainWindow(bool tray) override
    {
        windowTray = tray;
        return true;
    }

    bool sheetAnswer = false;
    std::string directory;  // every directory of the sheet, when set
    bool keepSettings = false;  // the Settings page as it comes
    // True by default, so only the tray test meets a desktop without a tray.
    bool trayAvailable = true;
    int sheets = 0;
    std::vector<std::string> messages;
    std::vector<std::string> progressTexts;
    std::optional<bool> windowTray;
};

class WindowStartupTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A fresh directory per test. The store file inside it does not exist yet, so a test that
        // skips Configure meets a first run.
        m_dir = FreshTestDir();
        m_store = m_dir + "/velk.reg";
        // Points the registry at the test's own store file, so no test touches another's settings.
        setenv("VELK_REGISTRY", m_store.c_str(), 1);
        setenv("VELK_MAIN_SERVER", "Main.Example.Net", 1);  // a capital: never resolved
        // Unused ports and reset singletons keep one test's sockets, configuration and log from
        // reaching the next, since the globals outlive each test.
        UseUnusedServerPorts();
        SocketStartup();
        theSocketManager.ResetForTest();
        theConfig.ResetForTest();
        theLog.Reset();
    }

    void TearDown() override
    {
        // The server is shut down and the global world cleared before the directory and its store
        // are removed.
        ShutdownServer();
        ResetServerWorld();
        unsetenv("VELK_REGISTRY");
        unsetenv("VELK_MAIN_SERVER");
        fs::remove_all(m_dir);
    }

    // A stand-alone server in the test's directory.
    void Configure()
    {
        // These folders must exist, because a folder that cannot be used stops the start (see
        // AFolderThatCannotBeUsedIsNamedAndTheStartStops). The banner folder shares the data
        // folder, and no report folder is set.
        for (const char* sub : {"data", "players", "logs"})
            fs::create_directories(m_dir + "/" + sub);
        m_registry.SetString(kKey, "Data Directory", m_dir + "/data");
        m_registry.SetString(kKey, "Player Directory", m_dir + "/players");
        m_registry.SetString(kKey, "Log Directory", m_dir + "/logs");
        m_registry.SetString(kKey, "Banner Directory", m_dir + "/data");
        m_registry.SetString(kKey, "InternetAddress", "127.0.0.1");
        // Publishing off keeps the configured server from asking a main server for anything.
        m_registry.SetDWord(kKey, "Publish Server", 0);
    }

    std::string m_dir;
    std::string m_store;
    // Its calls all come after SetUp has set VELK_REGISTRY.
    CRegistry m_registry{HKEY_LOCAL_MACHINE};
    RecordingUi m_ui;
};

TEST_F(WindowStartupTest, FirstRunCancelShowsBothNoticesAndWritesNothing)
{
    // With no store and Cancel, both notices appear in this order, no store file is written and no
    // window opens.
    EXPECT_FALSE(StartWindowServer(m_ui));
    EXPECT_EQ(m_ui.sheets, 1);
    EXPECT_EQ(m_ui.messages, (std::vector<std::string>{kNotConfiguredNotice, kCannotStartNotice}));
    EXPECT_FALSE(fs::exists(m_store));
    EXPECT_FALSE(m_ui.windowTray.has_value());
}

// A store that is there but cannot be used is named with what is wrong; it
// is no first run, so no sheet opens to save over it.
TEST_F(WindowStartupTest, AStoreThatCannotBeUsedIsNamedAndNoSheetOpens)
{
    const std::string damaged = "REGEDIT4\n\nno store\n";
    std::ofstream(m_store, std::ios::binary) << damaged;
    EXPECT_FALSE(StartWindowServer(m_ui));
    EXPECT_EQ(m_ui.sheets, 0);
    EXPECT_EQ(m_ui.messages, std::vector<std::string>{"Registry store " + m_store +
                                                      " is unusable (line 3: unexpected text); Velk (Velk Game "
                                                      "Server) does not start without its configuration."});
    // The damaged text is still there unchanged, so the failed start wrote nothing over it.
    EXPECT_EQ(ReadText(m_store), damaged);
}

TEST_F(WindowStartupTest, FirstRunOkSavesTheSheetAndStarts)
{
    m_ui.sheetAnswer = true;
    m_ui.directory = m_dir;
    // On failure, the last notice is printed to show why the start stopped.
    ASSERT_TRUE(StartWindowServer(m_ui)) << (m_ui.messages.empty() ? "" : m_ui.messages.back());
    EXPECT_EQ(m_ui.messages, std::vector<std::string>{kNotConfiguredNotice});
    uint32_t subkeys = 0;
    uint32_t values = 0;
    // HasContent reports the key's subkey and value counts. At least one value shows the sheet's
    // answers were saved.
    EXPECT_TRUE(m_registry.HasContent(kKey, subkeys, values));
    EXPECT_GT(values, 0u);
    EXPECT_EQ(theConfig.m_strPlayerDirectory, m_dir);
    EXPECT_TRUE(theLog.IsOpen());
}

// The window build names no main server: an operator who accepts the first
// run's settings gets a server off the network, not one that would ask
// nobody and refuse every new account; a store that puts the server on the
// network stays so.
TEST_F(WindowStartupTest, WithoutABuiltInMainServerTheFirstRunStartsOffTheNetwork)
{
    unsetenv("VELK_MAIN_SERVER");
    m_ui.sheetAnswer = true;
    m_ui.directory = m_dir;
    // The sheet's Settings page is saved exactly as the model offered it, so the publish switch
    // checked below comes from the first run's own defaults.
    m_ui.keepSettings = true;
    ASSERT_TRUE(StartWindowServer(m_ui)) << (m_ui.messages.empty() ? "" : m_ui.messages.back());
    EXPECT_FALSE(IsPublishServer());
    // Starts at 7, so a GetDWord that left it untouched could not pass as 0.
    uint32_t publish = 7;
    EXPECT_TRUE(m_registry.GetDWord(kKey, "Publish Server", publish));
    EXPECT_EQ(publish, 0u);
    // The globals outlive the first start, so the server, channels and configuration are cleared
    // before starting again in the same test.
    ShutdownServer();
    theChannelList.Reset();
    theConfig.ResetForTest();

    m_registry.SetDWord(kKey, "Publish Server", 1);
    m_registry.SetString(kKey, "Main Server IP", "127.0.0.1");
    // Nothing listens on an unused port. The main server connection is refused, yet the start must
    // still succeed.
    setenv("VELK_MAIN_SERVER_PORT", std::to_string(UnusedPort()).c_str(), 1);  // refused
    RecordingUi again;
    bool started = StartWindowServer(again);
    // Unset before the assertion, so a failed start cannot leave the variable set for later tests.
    unsetenv("VELK_MAIN_SERVER_PORT");
    ASSERT_TRUE(started);
    // The store now holds a configuration, so no sheet opens.
    EXPECT_EQ(again.sheets, 0);
    EXPECT_TRUE(IsPublishServer());
    EXPECT_EQ(theConfig.m_strMainServerIP, "127.0.0.1");
}

TEST_F(WindowStartupTest, SecondInstanceFailsOnTheLogLock)
{
    Configure();
    CLogFile first;
    // A second log opened on the very file the server will use stands in for a running instance.
    ASSERT_TRUE(first.Open(m_dir + "/logs/velk.log", false));

    EXPECT_FALSE(StartWindowServer(m_ui));
    // The file and its holder; no advice to delete the configuration, which
    // would not free the file.
    EXPECT_EQ(m_ui.messages, std::vector<std::string>{"Could not open logfile! Another Instance already running?\n" +
                                                      m_dir + "/logs/velk.log is held by process " +
                                                      std::to_string(getpid()) + "."});
    EXPECT_FALSE(m_ui.windowTray.has_value());
    // The failed start leaves the first holder's file open.
    EXPECT_TRUE(first.IsOpen());
    first.Close();
}

TEST_F(WindowStartupTest, APortVariableThatIsNoPortStopsTheStart)
{
    Configure();
    setenv("VELK_WESTWOOD_PORT", "4000x", 1);
    EXPECT_FALSE(StartWindowServer(m_ui));
    EXPECT_EQ(m_ui.messages, std::vector<std::string>{"VELK_WESTWOOD_PORT is set to \"4000x\", which is no port: a "
                                                      "whole number from 0 (any free port) to 65535 is needed, or "
                                                      "leave it unset for 4000."});
    // The port is checked before the log opens, so a bad value leaves no log behind.
    EXPECT_FALSE(theLog.IsOpen());
    EXPECT_FALSE(m_ui.windowTray.has_value());
}

TEST_F(WindowStartupTest, ALogThatCannotBeOpenedIsNamedWithTheSystemsError)
{
    Configure();
    // A directory in the log's place makes the open fail with the system's own error text.
    fs::create_directories(m_dir + "/logs/velk.log");
    EXPECT_FALSE(StartWindowServer(m_ui));
    EXPECT_EQ(m_ui.messages,
              std::vector<std::string>{"Could not open logfile " + m_dir + "/logs/velk.log: Is a directory"})
        << "only another instance holding the log earns the advice to delete the configuration";
}

// The window says what the service says of a folder it cannot use, and no
// window opens.
TEST_F(WindowStartupTest, AFolderThatCannotBeUsedIsNamedAndTheStartStops)
{
    struct Case {
        const char* setting;
        const char* folder;
    };
    // Each case points one setting at a folder that was never created under the test directory.
    for (const Case& c : {Case{"Player Directory", "/no-players"}, Case{"Log Directory", "/no-logs"}}) {
        SCOPED_TRACE(c.setting);
        Configure();
        m_registry.SetString(kKey, c.setting, m_dir + c.folder);
        RecordingUi ui;
        EXPECT_FALSE(StartWindowServer(ui));
        EXPECT_EQ(ui.messages, std::vector<std::string>{"\"" + std::string(c.setting) + "\" " + m_dir + c.folder +
                                                        " is unusable (No such file or directory); Velk (Velk Game "
                                                        "Server) does not start without its folders."});
        EXPECT_FALSE(ui.windowTray.has_value());
        // The loop reuses the fixture, so the server and configuration are reset, and Configure
        // rewrites every setting for the next case.
        ShutdownServer();
        theConfig.ResetForTest();
    }
}

TEST_F(WindowStartupTest, TrayFollowsNoTrayAppAndTheDesktop)
{
    struct Case {
        std::optional<uint32_t> noTrayApp;
        bool available;
        bool tray;
        bool logLine;
    };
    // Each row holds NoTrayApp (value or missing), whether the desktop has a tray, the expected
    // tray flag, and whether kNoTrayLogLine is logged. Only the value 1 turns the tray off; 0 and
    // 2 keep it. Without a tray there is never a tray window, and the log line appears only when
    // NoTrayApp did not already ask for no tray.
    const Case cases[] = {
        {std::nullopt, true, true, false}, {0, true, true, false},  {2, true, true, false},
        {1, true, false, false},           {std::nullopt, false, false, true}, {1, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.noTrayApp ? std::to_string(*c.noTrayApp) : "missing");
        SCOPED_TRACE(c.available ? "tray available" : "no tray");
        Configure();
        if (c.noTrayApp)
            m_registry.SetDWord(kKey, "NoTrayApp", *c.noTrayApp);
        else
            m_registry.DeleteValue(kKey, "NoTrayApp");
        RecordingUi ui;
        ui.trayAvailable = c.available;
        ASSERT_TRUE(StartWindowServer(ui));
        EXPECT_EQ(ui.windowTray, c.tray);
        ShutdownServer();
        std::string log;
        // The shutdown comes first, then every file in the log folder is read, so the check does
        // not depend on the log file's name.
        for (const auto& entry : fs::directory_iterator(m_dir + "/logs"))
            log += ReadText(entry.path());
        EXPECT_EQ(log.find(kNoTrayLogLine) != std::string::npos, c.logLine);
        // The folder is removed so the next case's log starts empty; Configure creates it again.
        fs::remove_all(m_dir + "/logs");
        theChannelList.Reset();
        theConfig.ResetForTest();
    }
}

TEST_F(WindowStartupTest, UserDatabaseProgressSaysCompactingOrBuildingTheIndex)
{
    // Compact 1 and then 0. Each start shows exactly one progress text.
    for (uint32_t compact : {1u, 0u}) {
        Configure();
        m_registry.SetDWord(kKey, "Compact", compact);
        RecordingUi ui;
        ASSERT_TRUE(StartWindowServer(ui));
        EXPECT_EQ(ui.progressTexts,
                  std::vector<std::string>{compact ? "Compacting Database" : "Building Userindex"});
        EXPECT_NE(theUserDatabase, nullptr);
        ShutdownServer();
        theChannelList.Reset();
        theConfig.ResetForTest();
    }
}

}  // namespace
