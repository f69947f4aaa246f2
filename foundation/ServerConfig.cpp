/*
 * Holds the server's settings in one global CServerConfig and moves them between its members and
 * the values under SOFTWARE\Velk of HKEY_LOCAL_MACHINE. ReadSettings reads the stored settings
 * through helpers that Reload shares; Load then adds the game data port, the local address, the
 * resolved main server and the load hooks, while Save writes most members back. The rest answers
 * questions about the settings (channel flags, banned addresses) and runs the two local ladders
 * handed over with SetLocalLadders.
 */
#include "foundation/ServerConfig.h"

#include "foundation/AddressDetect.h"
#include "foundation/Log.h"
#include "foundation/Registry.h"
#include "platform/AsciiString.h"
#include "platform/Files.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <netdb.h>
#include <netinet/in.h>

CServerConfig theConfig;

namespace {

constexpr const char* kKey = "SOFTWARE\\Velk";
constexpr const char* kBattleNetKey = "Software\\Battle.net\\Configuration";
constexpr uint32_t kGameDataPort = 4660;
constexpr uint32_t kMinLogLines = 50;

// The network's main server when the store names none. Left empty in this build
// so that an unconfigured server contacts nobody; VELK_MAIN_SERVER overrides it.
constexpr const char* kMainServerHostName = "";

// A value that is missing or of the wrong type leaves the member as it is.
void ReadWord(const CRegistry& reg, const char* name, uint32_t& member)
{
    reg.GetDWord(kKey, name, member);
}

// The fallback is stored first, so a missing or mistyped value gives it rather than the earlier
// member.
void ReadWord(const CRegistry& reg, const char* name, uint32_t& member, uint32_t fallback)
{
    member = fallback;
    reg.GetDWord(kKey, name, member);
}

void ReadBool(const CRegistry& reg, const char* name, uint32_t& member)
{
    uint32_t value;
    // Any non-zero value is stored as 1, so a stored 7 reads as 1; a missing one leaves the
    // member.
    if (reg.GetDWord(kKey, name, value))
        member = value != 0;
}

void ReadBool(const CRegistry& reg, const char* name, uint32_t& member, uint32_t fallback)
{
    uint32_t value = fallback;
    reg.GetDWord(kKey, name, value);
    member = value != 0;
}

void ReadString(const CRegistry& reg, const char* name, std::string& member)
{
    reg.GetString(kKey, name, member);
}

// Directory settings lose one trailing separator when read.
void ReadDirectory(const CRegistry& reg, const char* name, std::string& member)
{
    std::string value;
    if (reg.GetString(kKey, name, value))
        member = CutTrailingSeparator(value);
}

// The dotted form of the host's first IPv4 address; the name itself when it
// does not resolve.
std::string ResolveHost(const std::string& name)
{
    struct addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* found = nullptr;
    // Only IPv4 stream results are asked for and the first is used; a failed look-up or conversion
    // keeps the name, and the list is freed only when one was returned.
    if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found)
        return name;
    char text[INET_ADDRSTRLEN];
    const auto* in = reinterpret_cast<const struct sockaddr_in*>(found->ai_addr);
    std::string result = inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) ? text : name;
    freeaddrinfo(found);
    return result;
}

void InitLadder(CLocalLadder& ladder, const std::string& dir, const char* binary, const char* text,
                const char* initializing)
{
    // A ladder file that does not load gets the initializing line in the log; either way the text
    // file name is set and the text written.
    if (!ladder.Load(JoinPath(dir, binary)))
        WriteLog(LOG_INFO, "%s", initializing);
    ladder.SetTextFileName(JoinPath(dir, text));
    ladder.WriteText();
}

}  // namespace

std::string MainServerHostName()
{
    const char* env = getenv("VELK_MAIN_SERVER");
    // The environment variable wins over the built-in name whenever it is set, even to an empty
    // value.
    return env ? env : kMainServerHostName;
}

bool IsPublishServer()
{
    return theConfig.m_bPublishServer != 0;
}

uint32_t GetOwnAddress()
{
    return theConfig.m_dwOwnAddress;
}

void CServerConfig::ReadDirectories(const CRegistry& reg)
{
    ReadDirectory(reg, "Data Directory", m_strDataDirectory);
    ReadDirectory(reg, "Player Directory", m_strPlayerDirectory);
}

std::string CServerConfig::ReadMainServer(CRegistry& reg, bool writeMissing)
{
    std::string name;
    // When the store has no main server the built-in or environment name is used, written back
    // only when writeMissing; the name is returned as read, never resolved here.
    if (!reg.GetString(kKey, "Main Server IP", name)) {
        name = MainServerHostName();
        if (writeMissing)
            reg.SetString(kKey, "Main Server IP", name);
    }
    return name;
}

void CServerConfig::ReadLogSettings(const CRegistry& reg)
{
    ReadWord(reg, "Log Level", m_dwLogLevel);
    // Log Lines defaults to 1000 and is raised to 50 when lower: a stored 20 reads as 50.
    ReadWord(reg, "Log Lines", m_dwLogLines, 1000);
    if (m_dwLogLines < kMinLogLines)
        m_dwLogLines = kMinLogLines;
}

void CServerConfig::ReadSwitches(const CRegistry& reg)
{
    ReadBool(reg, "Log Players", m_bLogPlayers);
    ReadBool(reg, "Announce Server", m_bAnnounceServer);
    ReadBool(reg, "Restrict New Accounts", m_bRestrictNewAccounts);
    ReadBool(reg, "Authorized Only", m_bAuthorizedOnly);
    ReadBool(reg, "Display Banners", m_bDisplayBanners);
    ReadBool(reg, "Allow Remoteadminstate", m_bAllowRemoteAdmin);
    ReadBool(reg, "Store Reports", m_bStoreReports);
    ReadBool(reg, "Local Ladder", m_bLocalLadder);
    ReadBool(reg, "Start at 10 Wins", m_bStartAt10Wins);
}

void CServerConfig::ReadLadderResetAndAdmin(const CRegistry& reg)
{
    ReadWord(reg, "Local Ladder Reset", m_dwLocalLadderReset, 0);
    ReadString(reg, "ZfaeddAN", m_strRemoteAdminPassword);
    ReadBool(reg, "Compact", m_bCompact, 1);
    ReadBool(reg, "Localize", m_bLocalize, 1);
}

void CServerConfig::ReadListsAndTexts(const CRegistry& reg)
{
    reg.GetMultiString(kKey, "Banned IP", m_arrBannedIP);
    reg.GetMultiString(kKey, "Default Channels", m_arrDefaultChannels);
    ReadDirectory(reg, "Banner Directory", m_strBannerDirectory);
    ReadString(reg, "Default Channel", m_strDefaultChannel);
    // The data directory must be read before this line, as a missing Log Directory falls back to
    // it; ReadSettings and Reload both call ReadDirectories first. This value is read whole,
    // keeping any trailing separator.
    if (!reg.GetString(kKey, "Log Directory", m_strLogDirectory))
        m_strLogDirectory = m_strDataDirectory;
    ReadString(reg, "MOTD", m_strMOTD);
    ReadDirectory(reg, "Report Directory", m_strReportDirectory);
    ReadString(reg, "Location", m_strLocation);
    ReadString(reg, "Keeper", m_strKeeper);
    ReadString(reg, "Email", m_strEmail);
    ReadString(reg, "Description", m_strDescription);
    ReadString(reg, "WebURL", m_strWebURL);
}

void CServerConfig::ReadQueryAndProxy(const CRegistry& reg)
{
    ReadWord(reg, "ServerQuery", m_dwServerQuery, 1);
    ReadWord(reg, "ProxySupport", m_dwProxySupport, 0);
}

std::string CServerConfig::ReadSettings(CRegistry& reg, bool writeMissing)
{
    ReadDirectories(reg);
    ReadBool(reg, "Publish Server", m_bPublishServer, 1);
    std::string mainServer = ReadMainServer(reg, writeMissing);
    ReadLogSettings(reg);
    ReadSwitches(reg);

    ReadBool(reg, "Channel Quota", m_bChannelQuota, 1);
    ReadWord(reg, "NoAutoUpdate", m_dwNoAutoUpdate, 0);
    ReadWord(reg, "EnableChatTimeout", m_dwEnableChatTimeout, 1);
    ReadWord(reg, "EnableGameTimeout", m_dwEnableGameTimeout, 1);
    ReadWord(reg, "Disable Chatconnection", m_dwDisableChatConnection, 0);

    ReadLadderResetAndAdmin(reg);
    ReadListsAndTexts(reg);

    ReadQueryAndProxy(reg);
    uint32_t autoUpdate = 0;
    reg.GetDWord(kKey, "AutoUpdate", autoUpdate);
    // A published server always has auto-update on and the local ladder off, and starts without
    // the 10 wins, whatever the store says for them.
    m_bAutoUpdate = m_bPublishServer || autoUpdate;
    m_bLocalLadder = !m_bPublishServer;
    if (m_bPublishServer)
        m_bStartAt10Wins = 0;

    m_strInternetAddress = "0.0.0.0";
    ReadString(reg, "InternetAddress", m_strInternetAddress);
    return mainServer;
}

void CServerConfig::Load()
{
    CRegistry reg(HKEY_LOCAL_MACHINE);
    std::string mainServer = ReadSettings(reg, true);

    // The local game client's data port; removed again at the end of the run.
    uint32_t port;
    // The port is written only when proxy support is off, the Battle.net key has no Game Data Port
    // yet and the write succeeds; m_bWroteGameDataPort then lets Shutdown delete only a value this
    // run wrote.
    if (m_dwProxySupport == 0 && !reg.GetDWord(kBattleNetKey, "Game Data Port", port) &&
        reg.SetDWord(kBattleNetKey, "Game Data Port", kGameDataPort))
        m_bWroteGameDataPort = true;

    m_strOwnAddress = DetectLocalAddress();
    // inet_addr gives the address in network byte order, or INADDR_NONE when the text is no dotted
    // address.
    m_dwOwnAddress = inet_addr(m_strOwnAddress.c_str());

    // Only a host name is resolved: one beginning with a lower-case letter.
    if (m_bPublishServer && static_cast<signed char>(mainServer.c_str()[0]) >= 'a')
        mainServer = ResolveHost(mainServer);
    m_strMainServerIP = mainServer;

    // Hooks run last, after every member is set, in the order AddLoadHook added them.
    for (ConfigLoadHook hook : m_loadHooks)
        hook();
}

void CServerConfig::LoadDefaults()
{
    CRegistry reg(HKEY_LOCAL_MACHINE);
    // Unlike Load, nothing missing is written back, the main server is not resolved, and neither
    // the game data port nor the hooks are touched.
    m_strMainServerIP = ReadSettings(reg, false);
}

void CServerConfig::Reload()
{
    // Reload leaves Publish Server, the chat and game timeouts, Disable Chatconnection, the
    // auto-update values, the internet address and m_strMainServerIP as they were; ReadMainServer
    // still writes a missing name back.
    CRegistry reg(HKEY_LOCAL_MACHINE);
    ReadDirectories(reg);
    ReadMainServer(reg, true);
    ReadLogSettings(reg);
    ReadSwitches(reg);
    ReadBool(reg, "Channel Quota", m_bChannelQuota, 1);
    ReadLadderResetAndAdmin(reg);
    ReadListsAndTexts(reg);
    ReadQueryAndProxy(reg);
    // The ladder switch read by ReadSwitches is overridden again, as ReadSettings does.
    m_bLocalLadder = !m_bPublishServer;
}

void CServerConfig::Save()
{
    CRegistry reg(HKEY_LOCAL_MACHINE);
    reg.SetString(kKey, "Data Directory", m_strDataDirectory);
    reg.SetString(kKey, "Player Directory", m_strPlayerDirectory);
    reg.SetDWord(kKey, "Publish Server", m_bPublishServer);
    // Always the built-in name: the member may hold the resolved address. A
    // build without one keeps the name the store holds, the operator's.
    std::string mainServer = MainServerHostName();
    if (mainServer.empty())
        reg.GetString(kKey, "Main Server IP", mainServer);
    reg.SetString(kKey, "Main Server IP", mainServer);
    reg.SetDWord(kKey, "Log Level", m_dwLogLevel);
    // The member is raised to 50 too, so the member and the store agree.
    if (m_dwLogLines < kMinLogLines)
        m_dwLogLines = kMinLogLines;
    reg.SetDWord(kKey, "Log Lines", m_dwLogLines);
    reg.SetDWord(kKey, "Log Players", m_bLogPlayers);
    reg.SetDWord(kKey, "Announce Server", m_bAnnounceServer);
    reg.SetDWord(kKey, "Restrict New Accounts", m_bRestrictNewAccounts);
    reg.SetDWord(kKey, "Authorized Only", m_bAuthorizedOnly);
    reg.SetDWord(kKey, "Display Banners", m_bDisplayBanners);
    reg.SetDWord(kKey, "Compact", m_bCompact);
    reg.SetDWord(kKey, "Localize", m_bLocalize);
    // SetMultiString drops empty entries of these lists.
    reg.SetMultiString(kKey, "Banned IP", m_arrBannedIP);
    reg.SetMultiString(kKey, "Default Channels", m_arrDefaultChannels);
    reg.SetString(kKey, "Banner Directory", m_strBannerDirectory);
    reg.SetString(kKey, "Default Channel", m_strDefaultChannel);
    reg.SetString(kKey, "Log Directory", m_strLogDirectory);
    reg.SetString(kKey, "MOTD", m_strMOTD);
    reg.SetString(kKey, "Report Directory", m_strReportDirectory);
    reg.SetString(kKey, "Location", m_strLocation);
    reg.SetString(kKey, "Keeper", m_strKeeper);
    reg.SetString(kKey, "Email", m_strEmail);
    reg.SetString(kKey, "Description", m_strDescription);
    reg.SetDWord(kKey, "Allow Remoteadminstate", m_bAllowRemoteAdmin);
    reg.SetDWord(kKey, "Store Reports", m_bStoreReports);
    reg.SetDWord(kKey, "ServerQuery", m_dwServerQuery);
    reg.SetString(kKey, "ZfaeddAN", m_strRemoteAdminPassword);
    reg.SetString(kKey, "WebURL", m_strWebURL);
    reg.SetDWord(kKey, "Local Ladder Reset", m_dwLocalLadderReset);
    reg.SetDWord(kKey, "Start at 10 Wins", m_bStartAt10Wins);
    reg.SetDWord(kKey, "Channel Quota", m_bChannelQuota);
    reg.SetDWord(kKey, "EnableChatTimeout", m_dwEnableChatTimeout);
    reg.SetDWord(kKey, "ProxySupport", m_dwProxySupport);
    reg.SetDWord(kKey, "EnableGameTimeout", m_dwEnableGameTimeout);
    reg.SetDWord(kKey, "Disable Chatconnection", m_dwDisableChatConnection);
}

uint32_t CServerConfig::GetChannelFlags(const std::string& name) const
{
    std::string lower = AsciiLower(name);
    uint32_t flags = 0;
    // Traced: "Tiberian Sun-1" answers 33 whatever else matched; "Velk Tech Support" gives 3;
    // "StarCraft USA-1" gives 1 through its prefix; a name nothing matches gives 4. A later rule
    // can overwrite what the default-channel entries set, and each entry that matches logs a line.
    for (const std::string& entry : m_arrDefaultChannels) {
        if (StartsWithNoCase(lower, entry)) {
            flags = 1;
            WriteLog(LOG_DETAIL, "DefaultChannel detected. NOOP set for %s", name.c_str());
        }
    }
    // The default channel prefix counts only when Localize is off.
    if (!m_bLocalize && StartsWithNoCase(lower, m_strDefaultChannel))
        flags = 1;
    if (lower == "velk tech support")
        flags = 3;
    else if (lower == "ladder games" || lower == "the void" || lower == "zelmor challenges")
        flags = 1;
    if (lower.starts_with("starcraft") || lower.starts_with("brood") || lower.starts_with("diablo"))
        flags |= 1;
    if (lower == "tiberian sun-1")
        return 33;
    return flags ? flags : 4;
}

bool CServerConfig::IsBanned(const std::string& address) const
{
    bool banned = false;
    for (const std::string& item : m_arrBannedIP) {
        std::string_view entry = item;
        bool exception = !entry.empty() && entry.front() == '!';
        if (exception)
            entry.remove_prefix(1);
        if (entry == "*" || std::string_view(address).starts_with(entry))
            banned = !exception;
    }
    return banned;
}

void CServerConfig::SetLocalLadders(CLocalLadder* broodWar, CLocalLadder* starcraft)
{
    m_pBroodWarLadder = broodWar;
    m_pStarcraftLadder = starcraft;
}

void CServerConfig::AddLoadHook(ConfigLoadHook hook)
{
    m_loadHooks.push_back(hook);
}

void CServerConfig::InitLocalLadders()
{
    // Both ladders must have been handed over by SetLocalLadders; with either missing nothing is
    // loaded.
    if (!m_pBroodWarLadder || !m_pStarcraftLadder)
        return;
    InitLadder(*m_pBroodWarLadder, m_strDataDirectory, "ladbw.dat", "ladbw.txt",
               "Initializing local Broodwarladder.");
    InitLadder(*m_pStarcraftLadder, m_strDataDirectory, "ladsc.dat", "ladsc.txt",
               "Initializing local Starcraftladder.");
}

void CServerConfig::SaveLocalLadders()
{
    if (!m_pBroodWarLadder || !m_pStarcraftLadder)
        return;
    m_pBroodWarLadder->Save(JoinPath(m_strDataDirectory, "ladbw.dat"));
    m_pStarcraftLadder->Save(JoinPath(m_strDataDirectory, "ladsc.dat"));
}

void CServerConfig::ResetLocalLadders()
{
    // The stored Ratings values are deleted even when no ladders were handed over.
    if (m_pBroodWarLadder && m_pStarcraftLadder) {
        m_pBroodWarLadder->Clear();
        m_pBroodWarLadder->Save(JoinPath(m_strDataDirectory, "ladbw.dat"));
        m_pStarcraftLadder->Clear();
        m_pStarcraftLadder->Save(JoinPath(m_strDataDirectory, "ladsc.dat"));
    }
    CRegistry reg(HKEY_LOCAL_MACHINE);
    reg.DeleteValue(kKey, "Ratings");
    reg.DeleteValue(kKey, "Ratings Count");
}

void CServerConfig::Shutdown()
{
    // Only a Game Data Port that Load wrote is deleted, and the flag is cleared so a second
    // Shutdown deletes nothing.
    if (m_bWroteGameDataPort) {
        CRegistry(HKEY_LOCAL_MACHINE).DeleteValue(kBattleNetKey, "Game Data Port");
        m_bWroteGameDataPort = false;
    }
    // The ladders are saved only while the local ladder switch is on, which Load and Reload set
    // for a server that does not publish.
    if (m_bLocalLadder)
        SaveLocalLadders();
}

// Assigning a default-constructed object also empties the load hooks and forgets the ladders
// handed over.
void CServerConfig::ResetForTest()
{
    *this = CServerConfig();
}
