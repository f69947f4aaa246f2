// The Settings page: the log level and line limit and the server's switches,
// with the rules that tie the switches together (which fields are enabled,
// the local ladder for a server off the network) and the range check of the
// log's line limit.
#pragma once
#include "window/CfgPage.h"

#include <cstdint>
#include <string>

class CCfgSettings : public CCfgPage {
public:
    // Shown when "Disable new Accounts" is checked.
    static constexpr const char* kRestrictWarning =
        "Disallowing new accounts will result in no one can create a new player on your Server!\n"
        "Are you sure you want this?\n";
    static constexpr uint32_t kMinLogLines = 50;
    static constexpr uint32_t kMaxLogLines = 999999999;
    // The log levels offered: Normal, Verbose, Debug, Raw in, Raw out.
    static constexpr uint32_t kLogLevels = 5;

    CCfgSettings();

    // Reads "Max. Logfile Lines" from its text; refused unless an integer in range.
    bool Check(std::string& message) override;
    // "Publish Server" also puts the built-in main server back in place, when
    // the build has one.
    void Apply() const override;

    // "Admin Password" is enabled only with remote administration allowed.
    bool AdminPasswordEnabled() const { return m_bAllowRemoteAdmin; }
    // "Default Channel" is enabled only without localized default channels.
    bool DefaultChannelEnabled() const { return !m_bLocalize; }
    // Announcing, compacting and the local ladder are enabled only on the network.
    bool NetworkOptionsEnabled() const { return m_bPublishServer; }
    // Leaving the network checks the local ladder.
    void SetPublishServer(bool on);
    // TRUE when the operator is to be warned (the box became checked).
    bool SetRestrictNewAccounts(bool on);

    uint32_t m_nLogLevel;
    std::string m_strLogLines;
    uint32_t m_nLogLines;
    bool m_bPublishServer;
    bool m_bAnnounceServer;
    bool m_bLogPlayers;
    bool m_bRestrictNewAccounts;
    bool m_bDisplayBanners;
    bool m_bChannelQuota;
    bool m_bProxySupport;       // "Disable Proxy Support" stores 1 when checked
    bool m_bLocalize;
    std::string m_strDefaultChannel;
    bool m_bAllowRemoteAdmin;
    std::string m_strAdminPassword;
    bool m_bCompact;
    bool m_bStoreReports;
    bool m_bServerQuery;
    bool m_bLocalLadder;
    bool m_bStartAt10Wins;
    bool m_bEnableChatTimeout;
    bool m_bAuthorizedOnly;     // not shown; copied out and back
};
