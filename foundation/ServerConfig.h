// Every setting of the server, loaded from the configuration store under
// HKEY_LOCAL_MACHINE\SOFTWARE\Velk with its defaults and clamps, saved back by
// the configuration sheet, and read directly by every subsystem. Also the
// channel-flags rule for new channels, the banned-address test and the calls
// that load, save and reset the two local ladders.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class CRegistry;

// One local ladder as the configuration drives it: its binary file and its text
// list. The ladder subsystem implements it and registers its two ladders.
class CLocalLadder {
public:
    virtual ~CLocalLadder() = default;
    // TRUE when the file was opened.
    virtual bool Load(const std::string& path) = 0;
    virtual void Save(const std::string& path) = 0;
    virtual void Clear() = 0;
    virtual void SetTextFileName(const std::string& path) = 0;
    virtual void WriteText() = 0;
};

// Start-up work that needs the loaded settings and belongs to other subsystems
// (banners, teams, the fixed channel); run in registration order at the end of Load.
using ConfigLoadHook = void (*)();

class CServerConfig {
public:
    CServerConfig() = default;
    virtual ~CServerConfig() = default;

    void Load();
    // The settings as Load reads them, but nothing is written to the store and no
    // start-up work runs: what the first-run configuration sheet starts from, so
    // that its Cancel leaves the store as it was.
    void LoadDefaults();
    // Writes the settings. "Main Server IP" is the built-in name or, in a
    // build without one, the name the store already holds.
    void Save();
    // The service build's periodic re-read of most settings.
    void Reload();

    uint32_t GetChannelFlags(const std::string& name) const;
    bool IsBanned(const std::string& address) const;

    // Until the ladders are registered the three ladder calls do nothing.
    void SetLocalLadders(CLocalLadder* broodWar, CLocalLadder* starcraft);
    void AddLoadHook(ConfigLoadHook hook);

    void InitLocalLadders();
    void SaveLocalLadders();
    void ResetLocalLadders();
    // The end of a run: remove "Game Data Port" when this process wrote it and
    // save both ladders when the local ladder is on.
    void Shutdown();
    // Back to the state after construction, hooks and ladders unregistered.
    void ResetForTest();

    std::string GetPlayerDirectory() const { return m_strPlayerDirectory; }
    std::string GetReportDirectory() const { return m_strReportDirectory; }
    bool GetLogPlayers() const { return m_bLogPlayers; }

    // Members in the declared order of the configuration table.
    uint32_t m_bChannelQuota = 0;
    uint32_t m_bLocalLadder = 0;
    std::string m_strWebURL;
    uint32_t m_dwServerQuery = 0;
    std::string m_strRemoteAdminPassword;  // "ZfaeddAN"
    uint32_t m_bStoreReports = 0;
    uint32_t m_bAllowRemoteAdmin = 0;      // "Allow Remoteadminstate"
    uint32_t m_dwOwnAddress = 0;           // network byte order
    uint32_t m_bPublishServer = 0;
    uint32_t m_dwEnableGameTimeout = 0;
    uint32_t m_dwDisableChatConnection = 0;
    uint32_t m_dwNoAutoUpdate = 0;
    uint32_t m_dwEnableChatTimeout = 0;
    std::string m_strMainServerIP;
    std::string m_strPlayerDirectory;
    std::string m_strLocation;
    std::string m_strKeeper;
    std::string m_strEmail;
    std::string m_strDescription;
    uint32_t m_bAnnounceServer = 0;
    std::string m_strOwnAddress;
    uint32_t m_dwLogLevel = 0;
    uint32_t m_dwLogLines = 0;
    std::string m_strDataDirectory;
    std::string m_strLogDirectory;
    std::string m_strBannerDirectory;
    uint32_t m_bLogPlayers = 0;
    uint32_t m_bRestrictNewAccounts = 0;
    uint32_t m_bLocalize = 0;
    uint32_t m_bAuthorizedOnly = 0;
    uint32_t m_bDisplayBanners = 0;
    uint32_t m_bCompact = 0;
    std::string m_strDefaultChannel;
    std::string m_strMOTD;
    std::string m_strReportDirectory;
    std::vector<std::string> m_arrDefaultChannels;
    std::vector<std::string> m_arrBannedIP;
    uint32_t m_dwLocalLadderReset = 0;
    uint32_t m_bStartAt10Wins = 0;
    std::string m_strInternetAddress;
    uint32_t m_dwProxySupport = 0;
    uint32_t m_bAutoUpdate = 0;

    // TRUE when this process wrote "Game Data Port" at load, so only then is it
    // removed at the end of the run.
    bool m_bWroteGameDataPort = false;

private:
    // Groups of values that the load and the periodic re-read share.
    void ReadDirectories(const CRegistry& reg);
    // The values Load reads from the store, with their defaults and clamps; writes
    // the missing main-server name only when asked. Returns that name.
    std::string ReadSettings(CRegistry& reg, bool writeMissing);
    // Writes the built-in main-server name when the value is missing and asked to;
    // returns the name.
    std::string ReadMainServer(CRegistry& reg, bool writeMissing);
    void ReadLogSettings(const CRegistry& reg);
    void ReadSwitches(const CRegistry& reg);
    void ReadLadderResetAndAdmin(const CRegistry& reg);
    void ReadListsAndTexts(const CRegistry& reg);
    void ReadQueryAndProxy(const CRegistry& reg);

    CLocalLadder* m_pBroodWarLadder = nullptr;
    CLocalLadder* m_pStarcraftLadder = nullptr;
    std::vector<ConfigLoadHook> m_loadHooks;
};

extern CServerConfig theConfig;

bool IsPublishServer();
uint32_t GetOwnAddress();
// The network's main server as built in (VELK_MAIN_SERVER overrides it).
std::string MainServerHostName();
