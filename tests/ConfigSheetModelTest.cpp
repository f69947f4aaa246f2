/*
 * Tests the configuration sheet model and its pages against theConfig and the registry store set
 * up by StoreTest. Each page validates through Check(message), which returns false with the
 * message the operator would see; CConfigSheetModel runs the current page's check before
 * ChangePage or Confirm can proceed. EditConfiguration and ConfigureFirstRun hand a sheet to a
 * callback whose return value acts as OK or Cancel, and the tests then read the store back and
 * reload theConfig. VELK_MAIN_SERVER supplies the build's main server; SetUp sets it, TearDown
 * clears it and resets theConfig.
 */
#include "foundation/Registry.h"
#include "foundation/ServerConfig.h"
#include "window/ConfigSheetModel.h"
#include "tests/support/StoreTest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
// The key under which the tests read stored values back.
constexpr const char* kVelk = "SOFTWARE\\Velk";

class ConfigSheetTest : public StoreTest {
protected:
    void SetUp() override
    {
        setenv("VELK_MAIN_SERVER", "Main.Example.Net", 1);
        StoreTest::SetUp();
    }

    void TearDown() override
    {
        // theConfig is global, so it is reset to keep one test's values out of the next.
        theConfig.ResetForTest();
        unsetenv("VELK_MAIN_SERVER");
        StoreTest::TearDown();
    }

    // A data directory holding the files that the Directories page insists on.
    std::string MakeDataDirectory(const std::string& name, bool withIcons = true)
    {
        std::string dir = m_dir + "/" + name;
        fs::create_directories(dir);
        std::ofstream(dir + "/IX86ver1.mpq") << "x";
        std::ofstream(dir + "/TOS.TXT") << "x";  // found without regard to case
        if (withIcons)
            std::ofstream(dir + "/icons.bni") << "x";
        return dir;
    }

    // Every directory field gets a working value, so a test can break just one field and see
    // exactly its message.
    void FillDirectories(CCfgDirectories& page)
    {
        page.m_strDataDirectory = MakeDataDirectory("data");
        page.m_strPlayerDirectory = m_dir + "/players";
        page.m_strLogDirectory = m_dir + "/logs";
        page.m_strReportDirectory = m_dir + "/reports";
        page.m_strBannerDirectory = m_dir + "/banners";
    }
};

TEST_F(ConfigSheetTest, DirectoriesAreMadeAbsoluteAndCreated)
{
    CCfgDirectories page;
    FillDirectories(page);
    // The trailing slash is dropped by Check, and missing parent directories are created along the
    // way.
    page.m_strDataDirectory += "/";
    page.m_strReportDirectory = m_dir + "/deep/er/reports/";
    std::string message;
    ASSERT_TRUE(page.Check(message)) << message;
    EXPECT_EQ(page.m_strDataDirectory, m_dir + "/data");
    EXPECT_EQ(page.m_strReportDirectory, m_dir + "/deep/er/reports");
    EXPECT_TRUE(fs::is_directory(m_dir + "/deep/er/reports"));
    EXPECT_TRUE(fs::is_directory(m_dir + "/banners"));

    // A relative path is taken from the current directory.
    std::string cwd = fs::current_path();
    // chdir changes the whole process, so the old directory is restored before the ASSERT on the
    // result, which would return early.
    ASSERT_EQ(chdir(m_dir.c_str()), 0);
    page.m_strLogDirectory = "rel/../logs2";
    bool passed = page.Check(message);
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    ASSERT_TRUE(passed) << message;
    EXPECT_EQ(page.m_strLogDirectory, m_dir + "/logs2");
    EXPECT_TRUE(fs::is_directory(m_dir + "/logs2"));
}

TEST_F(ConfigSheetTest, DirectoriesAreRefusedWithTheirMessage)
{
    struct Case {
        const char* what;
        std::function<void(CCfgDirectories&)> spoil;
        std::function<std::string()> expected;
    };
    std::ofstream(m_dir + "/plainfile") << "x";
    // The empty data directory is reported as missing IX86ver1.mpq rather than icons.bni, so that
    // file is checked first. A missing data directory is not created. Creating below a plain file
    // fails, and so does a path that is itself a plain file; every message ends the path with a
    // slash.
    const Case cases[] = {
        {"data directory without icons.bni",
         [&](CCfgDirectories& p) { p.m_strDataDirectory = MakeDataDirectory("noicons", false); },
         [&] { return "Filedirectory: File icons.bni not found in " + m_dir + "/noicons/! Please check your input!"; }},
        {"empty data directory",
         [&](CCfgDirectories& p) { p.m_strDataDirectory = m_dir + "/emptydata"; },
         [&] { return "Filedirectory: File IX86ver1.mpq not found in " + m_dir + "/emptydata/! Please check your input!"; }},
        {"player directory below a plain file",
         [&](CCfgDirectories& p) { p.m_strPlayerDirectory = m_dir + "/plainfile/players"; },
         [&] { return "Error creating Directory: " + m_dir + "/plainfile/players/"; }},
        {"banner directory that is a plain file",
         [&](CCfgDirectories& p) { p.m_strBannerDirectory = m_dir + "/plainfile"; },
         [&] { return "Error creating Directory: " + m_dir + "/plainfile/"; }},
    };
    for (const Case& c : cases) {
        CCfgDirectories page;
        FillDirectories(page);
        c.spoil(page);
        std::string message;
        EXPECT_FALSE(page.Check(message)) << c.what;
        EXPECT_EQ(message, c.expected()) << c.what;
    }
}

TEST_F(ConfigSheetTest, LogLinesAreCheckedAgainstTheirRange)
{
    const std::string range = "Please enter an integer between 50 and 999999999.";
    // Accepted range is 50 to 999999999, with surrounding spaces allowed. Values below or above
    // it, negative numbers and numbers too large to hold get the range message. Empty text,
    // trailing letters and two numbers get the plain integer message.
    const struct {
        const char* text;
        const char* message;  // empty: accepted
        uint32_t value;
    } cases[] = {
        {"50", "", 50},
        {" 1000 ", "", 1000},
        {"999999999", "", 999999999},
        {"49", range.c_str(), 0},
        {"0", range.c_str(), 0},
        {"-50", range.c_str(), 0},
        {"1000000000", range.c_str(), 0},
        {"99999999999999999999999", range.c_str(), 0},
        {"", "Please enter an integer.", 0},
        {"12a", "Please enter an integer.", 0},
        {"1 2", "Please enter an integer.", 0},
    };
    for (const auto& c : cases) {
        CCfgSettings page;
        page.m_strLogLines = c.text;
        std::string message;
        bool passed = page.Check(message);
        // An empty expected message means the text must be accepted.
        EXPECT_EQ(passed, *c.message == '\0') << c.text;
        EXPECT_EQ(message, c.message) << c.text;
        if (passed) {
            EXPECT_EQ(page.m_nLogLines, c.value) << c.text;
        }
    }
}

TEST_F(ConfigSheetTest, InformationTextsAreRefusedBeyondTheirLimits)
{
    const struct {
        // A pointer to member lets one loop cover each text field: exactly limit characters pass,
        // and one more is refused with that limit in the message.
        std::string CCfgInformation::*field;
        size_t limit;
    } fields[] = {
        {&CCfgInformation::m_strLocation, 90},    {&CCfgInformation::m_strKeeper, 90},
        {&CCfgInformation::m_strEmail, 90},       {&CCfgInformation::m_strWebURL, 253},
        {&CCfgInformation::m_strDescription, 253}, {&CCfgInformation::m_strMOTD, 253},
    };
    for (const auto& f : fields) {
        CCfgInformation page;
        std::string message;
        page.*f.field = std::string(f.limit, 'x');
        EXPECT_TRUE(page.Check(message)) << f.limit;
        page.*f.field += 'x';
        EXPECT_FALSE(page.Check(message)) << f.limit;
        EXPECT_EQ(message, "Please enter no more than " + std::to_string(f.limit) + " characters.");
    }
}

TEST_F(ConfigSheetTest, SettingsRulesFollowTheSwitches)
{
    // The page is constructed from theConfig. Publishing enables the network options and leaves
    // the local ladder unchecked; localizing disables the default channel; the admin password is
    // enabled only with remote admin.
    theConfig.m_bPublishServer = 1;
    theConfig.m_bLocalize = 1;
    CCfgSettings page;
    EXPECT_TRUE(page.NetworkOptionsEnabled());
    EXPECT_FALSE(page.DefaultChannelEnabled());
    EXPECT_FALSE(page.AdminPasswordEnabled());
    EXPECT_FALSE(page.m_bLocalLadder);

    page.SetPublishServer(false);
    EXPECT_FALSE(page.NetworkOptionsEnabled());
    EXPECT_TRUE(page.m_bLocalLadder);
    page.m_bLocalize = false;
    EXPECT_TRUE(page.DefaultChannelEnabled());
    page.m_bAllowRemoteAdmin = true;
    EXPECT_TRUE(page.AdminPasswordEnabled());

    // Per these expectations, only the first switch on returns true; switching on again, or
    // switching off afterwards, returns false.
    EXPECT_TRUE(page.SetRestrictNewAccounts(true));
    EXPECT_TRUE(page.m_bRestrictNewAccounts);
    EXPECT_FALSE(page.SetRestrictNewAccounts(true));
    EXPECT_FALSE(page.SetRestrictNewAccounts(false));

    // Off the network the local ladder starts checked.
    theConfig.m_bPublishServer = 0;
    theConfig.m_bLocalLadder = 0;
    EXPECT_TRUE(CCfgSettings().m_bLocalLadder);
}

TEST_F(ConfigSheetTest, ChannelListStaysSortedWithoutDuplicates)
{
    // Entries come back sorted without regard to case. A duplicate in another case and an empty
    // name are refused, out-of-range Remove calls are ignored, and Apply writes the list back to
    // theConfig.
    theConfig.m_arrDefaultChannels = {"zeta", "Alpha", "clan"};
    CCfgChannels page;
    EXPECT_EQ(page.Entries(), (std::vector<std::string>{"Alpha", "clan", "zeta"}));
    EXPECT_TRUE(page.Add("beta"));
    EXPECT_FALSE(page.Add("CLAN"));
    EXPECT_FALSE(page.Add(""));
    page.Remove(7);
    page.Remove(-1);
    EXPECT_EQ(page.Entries(), (std::vector<std::string>{"Alpha", "beta", "clan", "zeta"}));
    page.Remove(0);
    page.Apply();
    EXPECT_EQ(theConfig.m_arrDefaultChannels, (std::vector<std::string>{"beta", "clan", "zeta"}));
}

TEST_F(ConfigSheetTest, BannedListKeepsItsOrderAndMovesEntries)
{
    // Unlike the channel list, the banned list keeps insertion order. MoveUp and MoveDown return
    // the entry's new index and leave the list unchanged at either edge or for -1.
    theConfig.m_arrBannedIP = {"*", "!192.168"};
    CCfgBanned page;
    EXPECT_TRUE(page.Add("10.0.0.1"));
    EXPECT_FALSE(page.Add("10.0.0.1"));
    EXPECT_EQ(page.Entries(), (std::vector<std::string>{"*", "!192.168", "10.0.0.1"}));
    EXPECT_EQ(page.MoveUp(0), 0);
    EXPECT_EQ(page.MoveDown(2), 2);
    EXPECT_EQ(page.MoveUp(-1), -1);
    EXPECT_EQ(page.Entries(), (std::vector<std::string>{"*", "!192.168", "10.0.0.1"}));
    EXPECT_EQ(page.MoveUp(1), 0);
    EXPECT_EQ(page.MoveDown(1), 2);
    EXPECT_EQ(page.Entries(), (std::vector<std::string>{"!192.168", "10.0.0.1", "*"}));
    page.Apply();
    EXPECT_EQ(theConfig.m_arrBannedIP, page.Entries());
    // The order decides: the exception before the star is overruled by it.
    EXPECT_TRUE(theConfig.IsBanned("192.168.0.1"));
}

TEST_F(ConfigSheetTest, AnInvalidPageVetoesThePageChangeAndOk)
{
    CConfigSheetModel sheet;
    FillDirectories(sheet.m_directories);
    sheet.m_directories.m_strDataDirectory = MakeDataDirectory("noicons", false);
    std::string message;
    // The Directories page fails its check, so the page stays current, the message names the
    // missing file, and Confirm fails too.
    EXPECT_FALSE(sheet.ChangePage(CConfigSheetModel::kSettings, message));
    EXPECT_NE(message.find("icons.bni"), std::string::npos);
    EXPECT_EQ(sheet.CurrentPage(), CConfigSheetModel::kDirectories);
    EXPECT_FALSE(sheet.Confirm(message));

    sheet.m_directories.m_strDataDirectory = MakeDataDirectory("data");
    ASSERT_TRUE(sheet.ChangePage(CConfigSheetModel::kSettings, message)) << message;
    EXPECT_EQ(sheet.CurrentPage(), CConfigSheetModel::kSettings);

    // Settings is now the current page, and its check refuses 49, blocking both the page change
    // and Confirm.
    sheet.m_settings.m_strLogLines = "49";
    EXPECT_FALSE(sheet.ChangePage(CConfigSheetModel::kBanned, message));
    EXPECT_EQ(sheet.CurrentPage(), CConfigSheetModel::kSettings);
    EXPECT_FALSE(sheet.Confirm(message));
    EXPECT_EQ(message, "Please enter an integer between 50 and 999999999.");
    sheet.m_settings.m_strLogLines = "50";
    EXPECT_TRUE(sheet.Confirm(message));
    EXPECT_TRUE(sheet.ChangePage(CConfigSheetModel::kBanned, message));
    // The list pages have nothing to refuse.
    EXPECT_TRUE(sheet.ChangePage(CConfigSheetModel::kDirectories, message));
}

TEST_F(ConfigSheetTest, OkKeepsTheOperatorsMainServerWhenTheBuildNamesNone)
{
    unsetenv("VELK_MAIN_SERVER");  // this build's own main server: none
    CRegistry reg(HKEY_LOCAL_MACHINE);
    reg.SetDWord(kVelk, "Publish Server", 1);
    reg.SetString(kVelk, "Main Server IP", "10.0.0.7");
    // Loaded with publishing on and an address stored by the operator.
    theConfig.Load();
    ASSERT_EQ(theConfig.m_strMainServerIP, "10.0.0.7");
    // Confirm with every directory valid acts as OK.
    bool ok = EditConfiguration([&](CConfigSheetModel& sheet) {
        FillDirectories(sheet.m_directories);
        std::string message;
        return sheet.Confirm(message);
    });
    ASSERT_TRUE(ok);
    // The running server reconnects there, and so does the next start.
    EXPECT_EQ(theConfig.m_strMainServerIP, "10.0.0.7");
    std::string stored;
    EXPECT_TRUE(reg.GetString(kVelk, "Main Server IP", stored));
    EXPECT_EQ(stored, "10.0.0.7");
    theConfig.ResetForTest();
    theConfig.Load();
    EXPECT_EQ(theConfig.m_strMainServerIP, "10.0.0.7");
}

TEST_F(ConfigSheetTest, OkWritesTheEditedValuesThroughSave)
{
    theConfig.Load();
    // With a built-in main server, OK replaces this address with the built-in name, as checked
    // below.
    theConfig.m_strMainServerIP = "10.1.2.3";  // a resolved address
    // ServerQuery is not edited on the sheet, so the save must store the old value unchanged.
    uint32_t oldServerQuery = theConfig.m_dwServerQuery;
    bool ok = EditConfiguration([&](CConfigSheetModel& sheet) {
        FillDirectories(sheet.m_directories);
        std::string message;
        EXPECT_TRUE(sheet.ChangePage(CConfigSheetModel::kSettings, message)) << message;
        sheet.m_settings.m_strLogLines = "777";
        sheet.m_settings.m_nLogLevel = 2;
        sheet.m_settings.m_bAllowRemoteAdmin = true;
        sheet.m_settings.m_strAdminPassword = "secret";
        sheet.m_settings.m_bProxySupport = true;
        EXPECT_TRUE(sheet.ChangePage(CConfigSheetModel::kInformation, message)) << message;
        sheet.m_information.m_strLocation = "Basement";
        sheet.m_information.m_strMOTD = "Hello";
        sheet.m_channels.Add("clan");
        sheet.m_banned.Add("10.0.0.");
        return sheet.Confirm(message);
    });
    EXPECT_TRUE(ok);

    EXPECT_EQ(theConfig.m_dwLogLines, 777u);
    EXPECT_EQ(theConfig.m_strMainServerIP, "Main.Example.Net");
    CRegistry reg(HKEY_LOCAL_MACHINE);
    uint32_t word = 0;
    std::string text;
    std::vector<std::string> list;
    EXPECT_TRUE(reg.GetDWord(kVelk, "Log Lines", word));
    EXPECT_EQ(word, 777u);
    EXPECT_TRUE(reg.GetDWord(kVelk, "Log Level", word));
    EXPECT_EQ(word, 2u);
    EXPECT_TRUE(reg.GetDWord(kVelk, "Allow Remoteadminstate", word));
    EXPECT_EQ(word, 1u);
    EXPECT_TRUE(reg.GetDWord(kVelk, "ProxySupport", word));
    EXPECT_EQ(word, 1u);
    EXPECT_TRUE(reg.GetDWord(kVelk, "ServerQuery", word));
    EXPECT_EQ(word, oldServerQuery);
    // The remote admin password is read back under its own value name.
    EXPECT_TRUE(reg.GetString(kVelk, "ZfaeddAN", text));
    EXPECT_EQ(text, "secret");
    EXPECT_TRUE(reg.GetString(kVelk, "Location", text));
    EXPECT_EQ(text, "Basement");
    EXPECT_TRUE(reg.GetString(kVelk, "MOTD", text));
    EXPECT_EQ(text, "Hello");
    EXPECT_TRUE(reg.GetString(kVelk, "Data Directory", text));
    EXPECT_EQ(text, m_dir + "/data");
    EXPECT_TRUE(reg.GetString(kVelk, "Report Directory", text));
    EXPECT_EQ(text, m_dir + "/reports");
    EXPECT_TRUE(reg.GetMultiString(kVelk, "Default Channels", list));
    EXPECT_EQ(list, std::vector<std::string>{"clan"});
    EXPECT_TRUE(reg.GetMultiString(kVelk, "Banned IP", list));
    EXPECT_EQ(list, std::vector<std::string>{"10.0.0."});

    // What was saved loads back as edited.
    theConfig.ResetForTest();
    theConfig.Load();
    EXPECT_EQ(theConfig.m_dwLogLines, 777u);
    EXPECT_EQ(theConfig.m_strLocation, "Basement");
    EXPECT_EQ(theConfig.m_strRemoteAdminPassword, "secret");
}

TEST_F(ConfigSheetTest, CancelChangesNothing)
{
    // Saving first gives ReadStore a baseline. The callback returning false acts as Cancel, so
    // neither theConfig nor the stored bytes may change.
    theConfig.Load();
    theConfig.m_strKeeper = "Keeper";
    theConfig.Save();
    std::string before = ReadStore();
    bool ok = EditConfiguration([&](CConfigSheetModel& sheet) {
        sheet.m_information.m_strKeeper = "Someone else";
        sheet.m_banned.Add("1.2.3.4");
        return false;
    });
    EXPECT_FALSE(ok);
    EXPECT_EQ(theConfig.m_strKeeper, "Keeper");
    EXPECT_TRUE(theConfig.m_arrBannedIP.empty());
    EXPECT_EQ(ReadStore(), before);
}

TEST_F(ConfigSheetTest, FirstRunCancelWritesNothing)
{
    bool shown = false;
    // Runs against an empty store; cancelling must leave no store file and no content under the
    // key.
    bool ok = ConfigureFirstRun([&](CConfigSheetModel& sheet) {
        shown = true;
        // The sheet starts from the defaults of an empty store.
        EXPECT_TRUE(sheet.m_settings.m_bPublishServer);
        EXPECT_EQ(sheet.m_settings.m_strLogLines, "1000");
        EXPECT_TRUE(sheet.m_settings.m_bCompact);
        EXPECT_TRUE(sheet.m_settings.m_bServerQuery);
        FillDirectories(sheet.m_directories);
        return false;
    });
    EXPECT_TRUE(shown);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(fs::exists(m_store));
    uint32_t subkeys, values;
    EXPECT_FALSE(CRegistry(HKEY_LOCAL_MACHINE).HasContent(kVelk, subkeys, values));
}

// Without a main server of its own a networked server would ask nobody and
// refuse every new account: the first run starts off the network, so the
// operator who accepts the defaults gets a server that works.
TEST_F(ConfigSheetTest, FirstRunJoinsTheNetworkOnlyWithABuiltInMainServer)
{
    const struct {
        const char* mainServer;  // NULL: none built in
        bool networked;
    } cases[] = {{nullptr, false}, {"Main.Example.Net", true}};
    // Each case runs a whole first run from an empty store.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mainServer ? c.mainServer : "no main server");
        if (c.mainServer)
            setenv("VELK_MAIN_SERVER", c.mainServer, 1);
        else
            unsetenv("VELK_MAIN_SERVER");
        bool ok = ConfigureFirstRun([&](CConfigSheetModel& sheet) {
            EXPECT_EQ(sheet.m_settings.m_bPublishServer, c.networked);
            EXPECT_EQ(sheet.m_settings.NetworkOptionsEnabled(), c.networked);
            EXPECT_EQ(sheet.m_settings.m_bLocalLadder, !c.networked);
            FillDirectories(sheet.m_directories);
            std::string message;
            return sheet.Confirm(message);  // the defaults as they are
        });
        ASSERT_TRUE(ok);
        // Starting from 7 shows that GetDWord actually wrote the stored 0 or 1.
        uint32_t publish = 7;
        EXPECT_TRUE(CRegistry(HKEY_LOCAL_MACHINE).GetDWord(kVelk, "Publish Server", publish));
        EXPECT_EQ(publish, c.networked ? 1u : 0u);
        theConfig.ResetForTest();
        theConfig.Load();
        EXPECT_EQ(IsPublishServer(), c.networked);
        EXPECT_EQ(theConfig.m_bLocalLadder, !c.networked);
        // The store file is removed so the next case starts as a first run again.
        fs::remove(m_store);
        theConfig.ResetForTest();
    }
}

TEST_F(ConfigSheetTest, FirstRunOkSavesTheConfiguration)
{
    // Accepting the defaults stores the data directory, the built-in main server, 1000 log lines
    // and publishing on.
    bool ok = ConfigureFirstRun([&](CConfigSheetModel& sheet) {
        FillDirectories(sheet.m_directories);
        std::string message;
        return sheet.Confirm(message);
    });
    EXPECT_TRUE(ok);
    CRegistry reg(HKEY_LOCAL_MACHINE);
    std::string text;
    uint32_t word = 0;
    EXPECT_TRUE(reg.GetString(kVelk, "Data Directory", text));
    EXPECT_EQ(text, m_dir + "/data");
    EXPECT_TRUE(reg.GetString(kVelk, "Main Server IP", text));
    EXPECT_EQ(text, "Main.Example.Net");
    EXPECT_TRUE(reg.GetDWord(kVelk, "Log Lines", word));
    EXPECT_EQ(word, 1000u);
    EXPECT_TRUE(reg.GetDWord(kVelk, "Publish Server", word));
    EXPECT_EQ(word, 1u);
}

}  // namespace
