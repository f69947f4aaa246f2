/*
 * Tests the configuration singleton theConfig against the file-backed registry store that
 * StoreTest provides. The tests cover default loading, the exact value list and order that Save
 * writes, save/load round trips, type checks, clamping and directory trimming, settings that
 * depend on publishing, main server name resolution, the game data port lifecycle, channel flags,
 * ban matching, Reload, load hooks, driving the local ladders, and a damaged store. Every test
 * runs with VELK_MAIN_SERVER set, and TearDown resets theConfig, so member state does not pass
 * from one test to the next. Inputs are planted and results checked directly through m_reg. A
 * final test feeds hand-built interface lists to the local address picker.
 */
#include "foundation/AddressDetect.h"
#include "foundation/Log.h"
#include "foundation/Registry.h"
#include "foundation/ServerConfig.h"
#include "platform/RegistryStore.h"
#include "tests/support/StoreTest.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>

namespace {

// Subkey relative to HKEY_LOCAL_MACHINE, for use with m_reg. kVelkPath is the same key as it
// appears as a key header in the parsed store file.
constexpr const char* kVelk = "SOFTWARE\\Velk";
// Holds "Game Data Port". Load writes 4660 there when it is missing and ProxySupport is 0, and
// Shutdown removes it only if that Load wrote it.
constexpr const char* kBattleNet = "Software\\Battle.net\\Configuration";
constexpr const char* kVelkPath = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Velk";
// Contains upper-case letters, which the resolution test shows keeps Load from resolving the name,
// so m_strMainServerIP equals this text after a default load.
constexpr const char* kMainServer = "Main.Example.Net";

class ServerConfigTest : public StoreTest {
protected:
    void SetUp() override
    {
        // The third argument overwrites any inherited value. Load writes this text for a missing
        // "Main Server IP", and Save always writes it.
        setenv("VELK_MAIN_SERVER", kMainServer, 1);
        StoreTest::SetUp();
    }

    void TearDown() override
    {
        // Puts the singleton's members back to their starting values before the store goes away;
        // without this, one test's settings would be what the next test's Load and Save start
        // from.
        theConfig.ResetForTest();
        unsetenv("VELK_MAIN_SERVER");
        StoreTest::TearDown();
    }

    // Parses the raw store file. A parse failure is a non-fatal expectation carrying the parser's
    // message, and the document is still returned, so callers follow up with ASSERTs on its shape.
    RegistryDocument ParseStore()
    {
        RegistryDocument doc;
        std::string error;
        EXPECT_TRUE(doc.Parse(ReadStore(), error)) << error;
        return doc;
    }

    // Reads and writes the same store that theConfig uses, so tests can plant inputs before Load
    // and inspect what Load and Save left behind.
    CRegistry m_reg{HKEY_LOCAL_MACHINE};
};

TEST_F(ServerConfigTest, EmptyStoreLoadsTheDefaults)
{
    theConfig.Load();
    const CServerConfig& c = theConfig;
    EXPECT_EQ(c.m_bPublishServer, 1u);
    EXPECT_EQ(c.m_bLocalLadder, 0u);
    EXPECT_EQ(c.m_bStartAt10Wins, 0u);
    EXPECT_EQ(c.m_bAutoUpdate, 1u);
    EXPECT_EQ(c.m_dwLogLines, 1000u);
    EXPECT_EQ(c.m_dwLogLevel, 0u);
    // With no "Log Directory" value, the log directory is copied from the data directory.
    EXPECT_EQ(c.m_strLogDirectory, c.m_strDataDirectory);
    EXPECT_EQ(c.m_strInternetAddress, "0.0.0.0");
    EXPECT_EQ(c.m_dwServerQuery, 1u);
    EXPECT_EQ(c.m_dwProxySupport, 0u);
    EXPECT_EQ(c.m_bChannelQuota, 1u);
    EXPECT_EQ(c.m_bCompact, 1u);
    EXPECT_EQ(c.m_bLocalize, 1u);
    EXPECT_EQ(c.m_dwEnableChatTimeout, 1u);
    EXPECT_EQ(c.m_dwEnableGameTimeout, 1u);
    EXPECT_EQ(c.m_dwDisableChatConnection, 0u);
    EXPECT_EQ(c.m_dwNoAutoUpdate, 0u);
    EXPECT_EQ(c.m_dwLocalLadderReset, 0u);
    EXPECT_EQ(c.m_strMainServerIP, kMainServer);
    EXPECT_FALSE(c.m_strOwnAddress.empty());
    // The own address is held both as text and as inet_addr's network-order value, which
    // GetOwnAddress returns.
    EXPECT_EQ(c.m_dwOwnAddress, inet_addr(c.m_strOwnAddress.c_str()));
    EXPECT_EQ(GetOwnAddress(), c.m_dwOwnAddress);
    EXPECT_TRUE(IsPublishServer());

    std::string s;
    // Load fills in a missing "Main Server IP" from the environment and writes the port value, so
    // an empty store does not stay empty.
    EXPECT_TRUE(m_reg.GetString(kVelk, "Main Server IP", s));
    EXPECT_EQ(s, kMainServer);
    uint32_t port = 0;
    EXPECT_TRUE(m_reg.GetDWord(kBattleNet, "Game Data Port", port));
    EXPECT_EQ(port, 4660u);
}

TEST_F(ServerConfigTest, SaveWritesExactlyTheListedValuesInOrder)
{
    theConfig.m_dwLogLines = 10;
    theConfig.m_strMainServerIP = "10.1.2.3";  // a resolved address is never saved
    theConfig.m_strDataDirectory = "/srv/velk";
    theConfig.m_arrBannedIP = {"10.0.0.1", "!10.0.0.10"};
    theConfig.m_bLocalLadder = 1;
    // Neither this setting nor m_bLocalLadder appears in the expected list below, which shows that
    // Save leaves "InternetAddress" and "Local Ladder" out.
    theConfig.m_strInternetAddress = "10.9.9.9";
    theConfig.Save();
    // Save clamps the member itself, not just the stored value: 10 becomes 50.
    EXPECT_EQ(theConfig.m_dwLogLines, 50u);

    RegistryDocument doc = ParseStore();
    // Save writes only the kVelk key and never touches the kBattleNet key.
    ASSERT_EQ(doc.Keys().size(), 1u);
    ASSERT_EQ(doc.Keys()[0].path, kVelkPath);
    // Lists exactly the values Save writes, in the order it writes them, with their standard
    // registry types. A setting added to Save must be added here at the same position.
    const std::vector<std::pair<std::string, uint32_t>> expected = {
        {"Data Directory", REG_SZ}, {"Player Directory", REG_SZ}, {"Publish Server", REG_DWORD},
        {"Main Server IP", REG_SZ}, {"Log Level", REG_DWORD}, {"Log Lines", REG_DWORD},
        {"Log Players", REG_DWORD}, {"Announce Server", REG_DWORD}, {"Restrict New Accounts", REG_DWORD},
        {"Authorized Only", REG_DWORD}, {"Display Banners", REG_DWORD}, {"Compact", REG_DWORD},
        {"Localize", REG_DWORD}, {"Banned IP", REG_MULTI_SZ}, {"Default Channels", REG_MULTI_SZ},
        {"Banner Directory", REG_SZ}, {"Default Channel", REG_SZ}, {"Log Directory", REG_SZ},
        {"MOTD", REG_SZ}, {"Report Directory", REG_SZ}, {"Location", REG_SZ}, {"Keeper", REG_SZ},
        {"Email", REG_SZ}, {"Description", REG_SZ}, {"Allow Remoteadminstate", REG_DWORD},
        {"Store Reports", REG_DWORD}, {"ServerQuery", REG_DWORD}, {"ZfaeddAN", REG_SZ},
        {"WebURL", REG_SZ}, {"Local Ladder Reset", REG_DWORD}, {"Start at 10 Wins", REG_DWORD},
        {"Channel Quota", REG_DWORD}, {"EnableChatTimeout", REG_DWORD}, {"ProxySupport", REG_DWORD},
        {"EnableGameTimeout", REG_DWORD}, {"Disable Chatconnection", REG_DWORD},
    };
    const std::vector<RegistryValue>& values = doc.Keys()[0].values;
    ASSERT_EQ(values.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        // Streaming the index points at the first position where the written order diverges.
        EXPECT_EQ(values[i].name, expected[i].first) << i;
        EXPECT_EQ(values[i].type, expected[i].second) << expected[i].first;
    }

    std::string s;
    uint32_t w = 0;
    EXPECT_TRUE(m_reg.GetString(kVelk, "Main Server IP", s));
    // Save writes the environment value, not the member's 10.1.2.3.
    EXPECT_EQ(s, kMainServer);
    EXPECT_TRUE(m_reg.GetDWord(kVelk, "Log Lines", w));
    EXPECT_EQ(w, 50u);
    std::vector<std::string> banned;
    EXPECT_TRUE(m_reg.GetMultiString(kVelk, "Banned IP", banned));
    // The multi-string keeps entry order and stores "!"-prefixed entries verbatim.
    EXPECT_EQ(banned, theConfig.m_arrBannedIP);
}

TEST_F(ServerConfigTest, SavedSettingsLoadBackUnchanged)
{
    CServerConfig& c = theConfig;
    c.m_bPublishServer = 0;
    c.m_strDataDirectory = "/srv/data";
    c.m_strPlayerDirectory = "/srv/players";
    c.m_dwLogLevel = 2;
    c.m_dwLogLines = 5000;
    c.m_bLogPlayers = c.m_bAnnounceServer = c.m_bRestrictNewAccounts = c.m_bAuthorizedOnly = 1;
    c.m_bDisplayBanners = c.m_bAllowRemoteAdmin = c.m_bStoreReports = c.m_bStartAt10Wins = 1;
    c.m_bCompact = c.m_bLocalize = c.m_bChannelQuota = 0;
    c.m_arrBannedIP = {"1.2.3.4"};
    c.m_arrDefaultChannels = {"clan", "op"};
    c.m_strBannerDirectory = "/srv/banners";
    c.m_strDefaultChannel = "Lobby";
    c.m_strLogDirectory = "/var/log/velk";
    // The CR LF pair here, and the quotes and backslash in the description, check that string
    // escaping survives a write to the store file and a read back.
    c.m_strMOTD = "Welcome\r\nto the server";
    c.m_strReportDirectory = "/srv/reports";
    c.m_strLocation = "Here";
    c.m_strKeeper = "Op";
    c.m_strEmail = "op@example.net";
    c.m_strDescription = "A \"test\" server \\ x";
    c.m_dwServerQuery = 7;
    c.m_strRemoteAdminPassword = "secret";
    c.m_strWebURL = "http://example.net/";
    c.m_dwLocalLadderReset = 936000000;
    c.m_dwEnableChatTimeout = 0;
    c.m_dwProxySupport = 2;
    c.m_dwEnableGameTimeout = 0;
    c.m_dwDisableChatConnection = 3;
    c.Save();
    // Copied before ResetForTest so the saved strings can still be compared after the members are
    // cleared.
    CServerConfig saved = c;

    c.ResetForTest();
    c.Load();
    EXPECT_EQ(c.m_bPublishServer, 0u);
    // Never set above, and Save does not write it. Load derives it as 1 because Publish Server is
    // 0.
    EXPECT_EQ(c.m_bLocalLadder, 1u);
    EXPECT_EQ(c.m_bStartAt10Wins, 1u);  // kept when not publishing
    EXPECT_EQ(c.m_strDataDirectory, saved.m_strDataDirectory);
    EXPECT_EQ(c.m_strPlayerDirectory, saved.m_strPlayerDirectory);
    EXPECT_EQ(c.m_dwLogLevel, 2u);
    EXPECT_EQ(c.m_dwLogLines, 5000u);
    // The sum of the seven flags set to 1 above must come back as 7.
    EXPECT_EQ(c.m_bLogPlayers + c.m_bAnnounceServer + c.m_bRestrictNewAccounts + c.m_bAuthorizedOnly +
                  c.m_bDisplayBanners + c.m_bAllowRemoteAdmin + c.m_bStoreReports,
              7u);
    EXPECT_EQ(c.m_bCompact + c.m_bLocalize + c.m_bChannelQuota, 0u);
    EXPECT_EQ(c.m_arrBannedIP, saved.m_arrBannedIP);
    EXPECT_EQ(c.m_arrDefaultChannels, saved.m_arrDefaultChannels);
    EXPECT_EQ(c.m_strBannerDirectory, saved.m_strBannerDirectory);
    EXPECT_EQ(c.m_strDefaultChannel, saved.m_strDefaultChannel);
    EXPECT_EQ(c.m_strLogDirectory, saved.m_strLogDirectory);
    EXPECT_EQ(c.m_strMOTD, saved.m_strMOTD);
    EXPECT_EQ(c.m_strReportDirectory, saved.m_strReportDirectory);
    EXPECT_EQ(c.m_strLocation, saved.m_strLocation);
    EXPECT_EQ(c.m_strKeeper, saved.m_strKeeper);
    EXPECT_EQ(c.m_strEmail, saved.m_strEmail);
    EXPECT_EQ(c.m_strDescription, saved.m_strDescription);
    EXPECT_EQ(c.m_dwServerQuery, 7u);
    EXPECT_EQ(c.m_strRemoteAdminPassword, "secret");
    EXPECT_EQ(c.m_strWebURL, saved.m_strWebURL);
    EXPECT_EQ(c.m_dwLocalLadderReset, 936000000u);
    EXPECT_EQ(c.m_dwEnableChatTimeout, 0u);
    EXPECT_EQ(c.m_dwProxySupport, 2u);
    EXPECT_EQ(c.m_dwEnableGameTimeout, 0u);
    EXPECT_EQ(c.m_dwDisableChatConnection, 3u);
    EXPECT_EQ(c.m_strMainServerIP, kMainServer);
    uint32_t port = 0;
    // With ProxySupport 2, Load does not write the port.
    EXPECT_FALSE(m_reg.GetDWord(kBattleNet, "Game Data Port", port));  // proxy support on
}

TEST_F(ServerConfigTest, WrongTypedValuesCountAsMissing)
{
    ASSERT_TRUE(m_reg.SetString(kVelk, "Publish Server", "0"));
    ASSERT_TRUE(m_reg.SetString(kVelk, "Log Lines", "10"));
    ASSERT_TRUE(m_reg.SetString(kVelk, "ServerQuery", "0"));
    ASSERT_TRUE(m_reg.SetDWord(kVelk, "MOTD", 1));
    ASSERT_TRUE(m_reg.SetDWord(kVelk, "InternetAddress", 1));
    ASSERT_TRUE(m_reg.SetDWord(kVelk, "Log Directory", 1));
    ASSERT_TRUE(m_reg.SetString(kVelk, "Banned IP", "10.0.0.1"));
    ASSERT_TRUE(m_reg.SetDWord(kVelk, "Main Server IP", 1));
    ASSERT_TRUE(m_reg.SetString(kBattleNet, "Game Data Port", "6112"));
    ASSERT_TRUE(m_reg.SetString(kVelk, "Data Directory", "/srv/data"));
    // A missing or mistyped multi-string leaves the member untouched instead of clearing it.
    theConfig.m_arrBannedIP = {"kept"};
    theConfig.Load();
    EXPECT_EQ(theConfig.m_bPublishServer, 1u);
    EXPECT_EQ(theConfig.m_dwLogLines, 1000u);
    EXPECT_EQ(theConfig.m_dwServerQuery, 1u);
    EXPECT_EQ(theConfig.m_strMOTD, "");
    EXPECT_EQ(theConfig.m_strInternetAddress, "0.0.0.0");
    EXPECT_EQ(theConfig.m_strLogDirectory, "/srv/data");
    EXPECT_EQ(theConfig.m_arrBannedIP, std::vector<std::string>{"kept"});
    std::string s;
    EXPECT_TRUE(m_reg.GetString(kVelk, "Main Server IP", s));  // rewritten as missing
    EXPECT_EQ(s, kMainServer);
    uint32_t port = 0;
    // The string-typed port counts as missing and is replaced by the DWORD 4660.
    EXPECT_TRUE(m_reg.GetDWord(kBattleNet, "Game Data Port", port));
    EXPECT_EQ(port, 4660u);
}

TEST_F(ServerConfigTest, LogLinesAreAtLeastFifty)
{
    // Stored values below 50 load as 50, while 50 and above, up to the largest DWORD, pass
    // through. Save then writes back the clamped value.
    for (auto [stored, loaded] : std::vector<std::pair<uint32_t, uint32_t>>{
             {10, 50}, {0, 50}, {49, 50}, {50, 50}, {51, 51}, {0xFFFFFFFF, 0xFFFFFFFF}}) {
        ASSERT_TRUE(m_reg.SetDWord(kVelk, "Log Lines", stored));
        theConfig.Load();
        EXPECT_EQ(theConfig.m_dwLogLines, loaded) << stored;
        theConfig.Save();
        uint32_t w = 0;
        EXPECT_TRUE(m_reg.GetDWord(kVelk, "Log Lines", w));
        EXPECT_EQ(w, loaded) << stored;
    }
}

TEST_F(ServerConfigTest, DirectorySettingsLoseOneTrailingSeparator)
{
    struct Case { const char* stored; const char* loaded; };
    // Exactly one trailing separator of either kind is cut. "C:\\data\\\\" keeps one backslash, a
    // lone "\\" becomes empty, and an empty value stays empty.
    for (const Case& c : std::vector<Case>{{"C:\\data\\", "C:\\data"},
                                           {"C:\\data\\\\", "C:\\data\\"},
                                           {"/srv/velk/", "/srv/velk"},
                                           {"/srv/velk", "/srv/velk"},
                                           {"\\", ""},
                                           {"", ""}}) {
        // The reset clears members left over from the previous case before its Load.
        theConfig.ResetForTest();
        for (const char* name : {"Data Directory", "Player Directory", "Banner Directory", "Report Directory"})
            ASSERT_TRUE(m_reg.SetString(kVelk, name, c.stored));
        theConfig.Load();
        EXPECT_EQ(theConfig.m_strDataDirectory, c.loaded) << c.stored;
        EXPECT_EQ(theConfig.m_strPlayerDirectory, c.loaded) << c.stored;
        EXPECT_EQ(theConfig.m_strBannerDirectory, c.loaded) << c.stored;
        EXPECT_EQ(theConfig.m_strReportDirectory, c.loaded) << c.stored;
        EXPECT_EQ(theConfig.m_strLogDirectory, c.loaded) << c.stored;  // a copy of the data directory

        ASSERT_TRUE(m_reg.SetString(kVelk, "Log Directory", c.stored));
        theConfig.Load();
        // An explicitly stored log directory keeps its trailing separator.
        EXPECT_EQ(theConfig.m_strLogDirectory, c.stored);  // no cut of its own
        // Deleted so the next case again sees no "Log Directory" and gets the copied data
        // directory.
        ASSERT_TRUE(m_reg.DeleteValue(kVelk, "Log Directory"));
    }
}

TEST_F(ServerConfigTest, PublishingDecidesLadderAutoUpdateAndTenWins)
{
    struct Case { uint32_t publish; uint32_t tenWins; uint32_t autoUpdate; uint32_t ladder, tenWinsOut, autoOut; };
    // Traced cases. Publishing 1 forces the ladder to 0 and ten-wins to 0, and auto update to 1
    // despite a stored 0. Publishing 0 gives ladder 1 and keeps a stored ten-wins of 1 and auto
    // update of 0. A stored auto update of 5 loads as 1.
    for (const Case& c : std::vector<Case>{{1, 1, 0, 0, 0, 1}, {0, 1, 0, 1, 1, 0}, {0, 0, 5, 1, 0, 1}}) {
        theConfig.ResetForTest();
        ASSERT_TRUE(m_reg.SetDWord(kVelk, "Publish Server", c.publish));
        ASSERT_TRUE(m_reg.SetDWord(kVelk, "Start at 10 Wins", c.tenWins));
        ASSERT_TRUE(m_reg.SetDWord(kVelk, "AutoUpdate", c.autoUpdate));
        // Stored as the opposite of the expected result, which proves Load ignores this value.
        ASSERT_TRUE(m_reg.SetDWord(kVelk, "Local Ladder", c.ladder ? 0 : 1));  // always replaced
        theConfig.Load();
        EXPECT_EQ(theConfig.m_bLocalLadder, c.ladder) << c.publish;
        EXPECT_EQ(theConfig.m_bStartAt10Wins, c.tenWinsOut) << c.publish;
        EXPECT_EQ(theConfig.m_bAutoUpdate, c.autoOut) << c.publish;
    }
}

TEST_F(ServerConfigTest, OnlyLowerCaseMainServerNamesAreResolvedAndOnlyWhenPublishing)
{
    struct Case { const char* stored; uint32_t publish; const char* member; };
    for (const Case& c : std::vector<Case>{{"localhost", 1, "127.0.0.1"},
                                           {"localhost", 0, "localhost"},
                                           {"Localhost", 1, "Localhost"},
                                           {"10.1.2.3", 1, "10.1.2.3"}}) {
        theConfig.ResetForTest();
        ASSERT_TRUE(m_reg.SetString(kVelk, "Main Server IP", c.stored));
        ASSERT_TRUE(m_reg.SetDWord(kVelk, "Publish Server", c.publish));
        theConfig.Load();
        EXPECT_EQ(theConfig.m_strMainServerIP, c.member) << c.stored;
        std::string s;
        EXPECT_TRUE(m_reg.GetString(kVelk, "Main Server IP", s));
        EXPECT_EQ(s, c.stored);  // loading never rewrites a present value
        theConfig.Save();
        EXPECT_TRUE(m_reg.GetString(kVelk, "Main Server IP", s));
        // Save replaces whatever was stored with the environment value.
        EXPECT_EQ(s, kMainServer);
    }
}

TEST_F(ServerConfigTest, GameDataPortIsRemovedAtTheEndOnlyWhenThisRunWroteIt)
{
    uint32_t port = 0;
    theConfig.Load();
    // On an empty store, Load writes the port and records that it did so.
    EXPECT_TRUE(theConfig.m_bWroteGameDataPort);
    theConfig.Shutdown();
    EXPECT_FALSE(m_reg.GetDWord(kBattleNet, "Game Data Port", port));

    // A port that was already present is neither written nor flagged, so Shutdown leaves 6118 in
    // place.
    ASSERT_TRUE(m_reg.SetDWord(kBattleNet, "Game Data Port", 6118));
    theConfig.ResetForTest();
    theConfig.Load();
    EXPECT_FALSE(theConfig.m_bWroteGameDataPort);
    theConfig.Shutdown();
    EXPECT_TRUE(m_reg.GetDWord(kBattleNet, "Game Data Port", port));
    EXPECT_EQ(port, 6118u);

    ASSERT_TRUE(m_reg.DeleteValue(kBattleNet, "Game Data Port"));
    // With ProxySupport nonzero, Load writes no port at all.
    ASSERT_TRUE(m_reg.SetDWord(kVelk, "ProxySupport", 1));
    theConfig.ResetForTest();
    theConfig.Load();
    EXPECT_FALSE(m_reg.GetDWord(kBattleNet, "Game Data Port", port));
}

TEST_F(ServerConfigTest, ChannelFlagsForNewChannels)
{
    theConfig.m_bLocalize = 1;
    struct Case { const char* name; uint32_t flags; };
    // With localize on, each listed name maps to the flags shown. Names outside the list,
    // including near matches such as "The Void 2" and the empty name, get 4.
    for (const Case& c : std::vector<Case>{{"Tiberian Sun-1", 33},
                                           {"StarCraft USA-1", 1},
                                           {"Brood War Ladder", 1},
                                           {"Diablo Retail", 1},
                                           {"Velk Tech Support", 3},
                                           {"Ladder Games", 1},
                                           {"The Void", 1},
                                           {"Zelmor Challenges", 1},
                                           {"Chat", 4},
                                           {"The Void 2", 4},
                                           {"", 4}})
        EXPECT_EQ(theConfig.GetChannelFlags(c.name), c.flags) << c.name;
    // None of these lookups writes to the log.
    EXPECT_TRUE(m_log.Lines().empty());

    theConfig.m_dwLogLevel = 2;
    theConfig.m_arrDefaultChannels = {"CLAN", "clan x"};
    // Default channel entries match as case-insensitive prefixes, so "Clan X Home" matches both
    // entries. Each match logs a line at level 2, and the result is 1.
    EXPECT_EQ(theConfig.GetChannelFlags("Clan X Home"), 1u);
    ASSERT_EQ(m_log.Lines().size(), 2u);  // every matching entry logs
    EXPECT_NE(m_log.Lines()[0].find(" DefaultChannel detected. NOOP set for Clan X Home"), std::string::npos);
    // "clanless" also starts with "CLAN" in any case, so it gets 1.
    EXPECT_EQ(theConfig.GetChannelFlags("clanless"), 1u);
    // Names that match no default entry keep the flags they had before.
    EXPECT_EQ(theConfig.GetChannelFlags("Velk Tech Support"), 3u);
    EXPECT_EQ(theConfig.GetChannelFlags("Tiberian Sun-1"), 33u);
    EXPECT_EQ(theConfig.GetChannelFlags("Chat"), 4u);

    theConfig.m_arrDefaultChannels.clear();
    theConfig.m_bLocalize = 0;
    theConfig.m_strDefaultChannel = "";
    for (const char* name : {"Chat", "anything", "StarCraft USA-1"})
        EXPECT_EQ(theConfig.GetChannelFlags(name), 1u) << name;
    theConfig.m_strDefaultChannel = "Lobby";
    // The single default channel also matches as a case-insensitive prefix.
    EXPECT_EQ(theConfig.GetChannelFlags("LOBBY 2"), 1u);
    // Once a default channel is set, a non-matching "Chat" gets 4 again, even with localize off.
    EXPECT_EQ(theConfig.GetChannelFlags("Chat"), 4u);
}

TEST_F(ServerConfigTest, BannedAddressesMatchByPrefixAndTheLastMatchDecides)
{
    using List = std::vector<std::string>;
    struct Case { List list; const char* address; bool banned; };
    for (const Case& c : std::vector<Case>{{{}, "10.0.0.1", false},
                                           {{"10.0.0.1"}, "10.0.0.1", true},
                                           {{"10.0.0.1"}, "10.0.0.10", true},
                                           {{"10.0.0.10"}, "10.0.0.1", false},
                                           {{"*", "!192.168"}, "10.1.1.1", true},
                                           {{"*", "!192.168"}, "192.168.0.5", false},
                                           {{"!192.168", "*"}, "192.168.0.5", true},
                                           {{"!192.168", "*"}, "10.1.1.1", true},
                                           {{"10."}, "110.0.0.1", false},
                                           {{"!10.0.0.1"}, "10.0.0.1", false}}) {
        // IsBanned reads the current list directly, so no Load is needed between cases.
        theConfig.m_arrBannedIP = c.list;
        EXPECT_EQ(theConfig.IsBanned(c.address), c.banned) << c.address;
    }
}

TEST_F(ServerConfigTest, ReloadRereadsMostSettingsButKeepsTheStartOnes)
{
    ASSERT_TRUE(m_reg.SetString(kVelk, "Main Server IP", "localhost"));
    ASSERT_TRUE(m_reg.SetString(kVelk, "MOTD", "first"));
    ASSERT_TRUE(m_reg.SetDWord(kVelk, "Log Lines", 100));
    static int hookRuns = 0;
    hookRuns = 0;
    theConfig.AddLoadHook([] { ++hookRuns; });
    // Publishing defaults to on, so "localhost" resolves here. The port is then deleted to see
    // whether Reload writes it again.
    theConfig.Load();
    ASSERT_EQ(theConfig.m_strMainServerIP, "127.0.0.1");
    std::string ownAddress = theConfig.m_strOwnAddress;
    ASSERT_TRUE(m_reg.DeleteValue(kBattleNet, "Game Data Port"));

    ASSERT_TRUE(m_reg.SetString(kVelk, "MOTD", "second"));
    ASSERT_TRUE(m_reg.SetDWord(kVelk, "Log Lines", 20));
    ASSERT_TRUE(m_reg.SetDWord(kVelk, "Publish Server", 0));
    ASSERT_TRUE(m_reg.SetDWord(kVelk, "EnableChatTimeout", 0));
    ASSERT_TRUE(m_reg.SetDWord(kVelk, "AutoUpdate", 0));
    ASSERT_TRUE(m_reg.SetString(kVelk, "InternetAddress", "10.0.0.9"));
    ASSERT_TRUE(m_reg.SetDWord(kVelk, "Start at 10 Wins", 1));
    ASSERT_TRUE(m_reg.SetMultiString(kVelk, "Banned IP", {"10."}));
    ASSERT_TRUE(m_reg.SetString(kVelk, "Report Directory", "/reports/"));
    ASSERT_TRUE(m_reg.DeleteValue(kVelk, "Main Server IP"));
    // A marker that shows whether Reload detects the own address again.
    theConfig.m_strOwnAddress = "marker";

    theConfig.Reload();
    EXPECT_EQ(theConfig.m_strMOTD, "second");
    // Re-read and clamped, so 20 becomes 50. The report directory is likewise re-read and trimmed.
    EXPECT_EQ(theConfig.m_dwLogLines, 50u);
    EXPECT_EQ(theConfig.m_arrBannedIP, std::vector<std::string>{"10."});
    EXPECT_EQ(theConfig.m_strReportDirectory, "/reports");
    EXPECT_EQ(theConfig.m_bStartAt10Wins, 1u);  // not forced to 0 on a re-read
    // Publishing, local ladder, chat timeout, auto update, internet address, main server IP and
    // own address all keep their first-load values despite the new store contents.
    EXPECT_EQ(theConfig.m_bPublishServer, 1u);
    EXPECT_EQ(theConfig.m_bLocalLadder, 0u);
    EXPECT_EQ(theConfig.m_dwEnableChatTimeout, 1u);
    EXPECT_EQ(theConfig.m_bAutoUpdate, 1u);
    EXPECT_EQ(theConfig.m_strInternetAddress, "0.0.0.0");
    EXPECT_EQ(theConfig.m_strMainServerIP, "127.0.0.1");
    EXPECT_EQ(theConfig.m_strOwnAddress, "marker");
    // Reload does not run the load hooks again.
    EXPECT_EQ(hookRuns, 1);
    std::string s;
    EXPECT_TRUE(m_reg.GetString(kVelk, "Main Server IP", s));
    // Reload still rewrites the missing "Main Server IP" from the environment, but it does not
    // write the port again.
    EXPECT_EQ(s, kMainServer);
    uint32_t port = 0;
    EXPECT_FALSE(m_reg.GetDWord(kBattleNet, "Game Data Port", port));
}

TEST_F(ServerConfigTest, LoadHooksRunInOrderAfterTheSettings)
{
    // Static because the hooks are captureless lambdas and can only reach state with static
    // storage.
    static std::vector<std::string> seen;
    seen.clear();
    ASSERT_TRUE(m_reg.SetString(kVelk, "Data Directory", "/srv/data/"));
    theConfig.AddLoadHook([] { seen.push_back("banners " + theConfig.m_strDataDirectory); });
    theConfig.AddLoadHook([] { seen.push_back("teams " + theConfig.m_strOwnAddress); });
    theConfig.Load();
    ASSERT_EQ(seen.size(), 2u);
    // The hook sees the trimmed directory, and the second hook sees the detected own address. So
    // hooks run after settings are read and the address is detected, in registration order.
    EXPECT_EQ(seen[0], "banners /srv/data");
    EXPECT_EQ(seen[1], "teams " + theConfig.m_strOwnAddress);
}

class FakeLadder : public CLocalLadder {
public:
    // Each call is recorded as "<name> <action>" in a vector shared by both fakes, so the test can
    // compare the exact call sequence across the two ladders. The vector is held by reference and
    // must outlive the fake.
    FakeLadder(std::vector<std::string>& calls, const char* name, bool loads)
        : m_calls(calls), m_name(name), m_loads(loads)
    {
    }
    bool Load(const std::string& path) override
    {
        Note("Load " + path);
        // Returns the value chosen at construction, so the test can check that ladder setup goes
        // on after a failed Load.
        return m_loads;
    }
    void Save(const std::string& path) override { Note("Save " + path); }
    void Clear() override { Note("Clear"); }
    void SetTextFileName(const std::string& path) override { Note("Text " + path); }
    void WriteText() override { Note("WriteText"); }

private:
    void Note(const std::string& what) { m_calls.push_back(m_name + " " + what); }
    std::vector<std::string>& m_calls;
    std::string m_name;
    bool m_loads;
};

TEST_F(ServerConfigTest, LocalLaddersAreDrivenOnlyOnceRegistered)
{
    ASSERT_TRUE(m_reg.SetString(kVelk, "Ratings", "1;2;3"));
    ASSERT_TRUE(m_reg.SetDWord(kVelk, "Ratings Count", 4));
    theConfig.m_strDataDirectory = m_dir;
    theConfig.m_bLocalLadder = 1;
    theConfig.InitLocalLadders();
    theConfig.SaveLocalLadders();
    theConfig.ResetLocalLadders();
    theConfig.Shutdown();
    // Without registered ladders, none of these calls creates a file in the data directory, which
    // holds only the store.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir), {}), 1);  // only the store
    std::string s;
    EXPECT_FALSE(m_reg.GetString(kVelk, "Ratings", s));

    std::vector<std::string> calls;
    FakeLadder broodWar(calls, "bw", false);
    FakeLadder starcraft(calls, "sc", true);
    // The first argument gets the ladbw files and the second gets ladsc, and calls follow that
    // order.
    theConfig.SetLocalLadders(&broodWar, &starcraft);
    theConfig.m_dwLogLevel = 1;
    theConfig.InitLocalLadders();
    const std::string d = m_dir + "/";
    // For each ladder: Load from "<data dir>/lad<xx>.dat", then set the text file, then WriteText.
    // This happens even though the first ladder's Load returned false.
    EXPECT_EQ(calls, (std::vector<std::string>{"bw Load " + d + "ladbw.dat", "bw Text " + d + "ladbw.txt",
                                               "bw WriteText", "sc Load " + d + "ladsc.dat",
                                               "sc Text " + d + "ladsc.txt", "sc WriteText"}));
    // At log level 1 this whole sequence writes exactly one log line.
    ASSERT_EQ(m_log.Lines().size(), 1u);
    EXPECT_NE(m_log.Lines()[0].find(" Initializing local Broodwarladder."), std::string::npos);

    calls.clear();
    theConfig.ResetLocalLadders();
    // Reset clears each ladder and then saves it, one ladder after the other.
    EXPECT_EQ(calls, (std::vector<std::string>{"bw Clear", "bw Save " + d + "ladbw.dat", "sc Clear",
                                               "sc Save " + d + "ladsc.dat"}));
    calls.clear();
    theConfig.Shutdown();
    // Shutdown only saves.
    EXPECT_EQ(calls, (std::vector<std::string>{"bw Save " + d + "ladbw.dat", "sc Save " + d + "ladsc.dat"}));
    calls.clear();
    theConfig.m_bLocalLadder = 0;
    // With the local ladder off, Shutdown does not touch the ladders.
    theConfig.Shutdown();
    EXPECT_TRUE(calls.empty());
}

TEST_F(ServerConfigTest, DamagedStoreLoadsDefaultsAndIsKept)
{
    const std::string damaged = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velk]\n\"MOTD\"=\"hi\n";
    WriteStore(damaged);
    theConfig.Load();
    theConfig.Save();
    theConfig.Shutdown();
    // Load falls back to defaults, and neither Save nor Shutdown overwrites the unusable file: its
    // bytes are unchanged.
    EXPECT_EQ(ReadStore(), damaged);
    EXPECT_EQ(theConfig.m_dwLogLines, 1000u);
    EXPECT_EQ(theConfig.m_strMOTD, "");
    ASSERT_FALSE(m_log.Lines().empty());
    // The first log line carries the parser's line number and reason.
    EXPECT_NE(m_log.Lines()[0].find("is unusable (line 4: bad string value)"), std::string::npos) << m_log.Lines()[0];
}

TEST(AddressDetect, PicksTheLastLanAddressOrADialUpLinkAtOnce)
{
    using List = std::vector<LocalInterface>;
    // The second and third fields are set as in the loopback and dialUp entries, and they decide
    // how the picker treats an entry.
    const LocalInterface loopback{"127.0.0.1", true, false};
    const LocalInterface unset{"0.0.0.0", false, false};
    const LocalInterface lan1{"192.168.1.5", false, false};
    const LocalInterface lan2{"10.0.0.7", false, false};
    const LocalInterface dialUp{"62.1.2.3", false, true};
    struct Case { List list; const char* answer; };
    for (const Case& c : std::vector<Case>{{{}, "127.0.0.1"},
                                           {{loopback}, "127.0.0.1"},
                                           {{unset, loopback}, "127.0.0.1"},
                                           {{loopback, lan1}, "192.168.1.5"},
                                           {{lan1, lan2, loopback}, "10.0.0.7"},
                                           {{lan1, dialUp, lan2}, "62.1.2.3"},
                                           {{dialUp, lan1}, "62.1.2.3"},
                                           {{LocalInterface{"0.0.0.0", false, true}, lan1}, "192.168.1.5"}})
        EXPECT_EQ(PickLocalAddress(c.list), c.answer);
    std::string here = DetectLocalAddress();
    // INADDR_NONE is inet_addr's failure value, so the detected address must be a parseable dotted
    // address.
    EXPECT_NE(inet_addr(here.c_str()), INADDR_NONE) << here;
}

}  // namespace
