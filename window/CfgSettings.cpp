/*
 * Copies the log settings and switches out of theConfig, lets the window change the tied switches
 * through the setters, range-checks only the log-line text, and writes every field back in Apply.
 * Numeric flags in theConfig become bools here and go back as 0 or 1.
 */
#include "window/CfgSettings.h"

#include "foundation/ServerConfig.h"
#include "window/IntegerField.h"

// The log-line text is what the field shows and what Check re-reads; the number is what Apply
// stores. A server off the network starts with the local ladder on, whatever theConfig holds.
CCfgSettings::CCfgSettings()
    : m_nLogLevel(theConfig.m_dwLogLevel),
      m_strLogLines(std::to_string(theConfig.m_dwLogLines)),
      m_nLogLines(theConfig.m_dwLogLines),
      m_bPublishServer(theConfig.m_bPublishServer),
      m_bAnnounceServer(theConfig.m_bAnnounceServer),
      m_bLogPlayers(theConfig.m_bLogPlayers),
      m_bRestrictNewAccounts(theConfig.m_bRestrictNewAccounts),
      m_bDisplayBanners(theConfig.m_bDisplayBanners),
      m_bChannelQuota(theConfig.m_bChannelQuota),
      m_bProxySupport(theConfig.m_dwProxySupport != 0),
      m_bLocalize(theConfig.m_bLocalize),
      m_strDefaultChannel(theConfig.m_strDefaultChannel),
      m_bAllowRemoteAdmin(theConfig.m_bAllowRemoteAdmin),
      m_strAdminPassword(theConfig.m_strRemoteAdminPassword),
      m_bCompact(theConfig.m_bCompact),
      m_bStoreReports(theConfig.m_bStoreReports),
      m_bServerQuery(theConfig.m_dwServerQuery != 0),
      m_bLocalLadder(theConfig.m_bLocalLadder || !theConfig.m_bPublishServer),
      m_bStartAt10Wins(theConfig.m_bStartAt10Wins),
      m_bEnableChatTimeout(theConfig.m_dwEnableChatTimeout != 0),
      m_bAuthorizedOnly(theConfig.m_bAuthorizedOnly)
{
}

void CCfgSettings::SetPublishServer(bool on)
{
    m_bPublishServer = on;
    // Turning publishing back on leaves the ladder as it is.
    if (!on)
        m_bLocalLadder = true;
}

bool CCfgSettings::SetRestrictNewAccounts(bool on)
{
    // Only a change from unchecked to checked warns; checking a box that is already checked
    // returns FALSE.
    bool warn = on && !m_bRestrictNewAccounts;
    m_bRestrictNewAccounts = on;
    return warn;
}

bool CCfgSettings::Check(std::string& message)
{
    long long lines;
    // On refusal m_nLogLines keeps its earlier value.
    if (!ReadIntegerField(m_strLogLines, kMinLogLines, kMaxLogLines, lines, message))
        return false;
    // The range 50 to 999999999 fits in 32 bits, so the cast cannot truncate.
    m_nLogLines = static_cast<uint32_t>(lines);
    return true;
}

void CCfgSettings::Apply() const
{
    // The stored line count is the last one that passed Check, not the text. Only a published
    // server in a build that names a main server overwrites the main-server address.
    theConfig.m_dwLogLevel = m_nLogLevel;
    theConfig.m_dwLogLines = m_nLogLines;
    theConfig.m_bPublishServer = m_bPublishServer;
    theConfig.m_bAnnounceServer = m_bAnnounceServer;
    theConfig.m_bLogPlayers = m_bLogPlayers;
    theConfig.m_bRestrictNewAccounts = m_bRestrictNewAccounts;
    theConfig.m_bDisplayBanners = m_bDisplayBanners;
    theConfig.m_bChannelQuota = m_bChannelQuota;
    theConfig.m_dwProxySupport = m_bProxySupport;
    theConfig.m_bLocalize = m_bLocalize;
    theConfig.m_strDefaultChannel = m_strDefaultChannel;
    theConfig.m_bAllowRemoteAdmin = m_bAllowRemoteAdmin;
    theConfig.m_strRemoteAdminPassword = m_strAdminPassword;
    theConfig.m_bCompact = m_bCompact;
    theConfig.m_bStoreReports = m_bStoreReports;
    theConfig.m_dwServerQuery = m_bServerQuery;
    theConfig.m_bLocalLadder = m_bLocalLadder;
    theConfig.m_bStartAt10Wins = m_bStartAt10Wins;
    theConfig.m_dwEnableChatTimeout = m_bEnableChatTimeout;
    theConfig.m_bAuthorizedOnly = m_bAuthorizedOnly;
    // A build without a main server of its own keeps the operator's.
    if (m_bPublishServer && !MainServerHostName().empty())
        theConfig.m_strMainServerIP = MainServerHostName();
}
