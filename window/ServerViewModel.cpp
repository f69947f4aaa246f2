/*
 * Prepares what the server window shows, without the window: the row texts and the filter of the
 * users list, the status line from the global lists and the main-server traffic, the start lines,
 * the capped log, and the timer's choice of when housekeeping runs and when the day changed.
 */
#include "window/ServerViewModel.h"

#include "foundation/ServerConfig.h"
#include "foundation/Version.h"
#include "interserver/MainServerConnection.h"
#include "platform/AsciiString.h"
#include "service/ServerParts.h"
#include "world/ChannelList.h"
#include "world/GameList.h"
#include "world/User.h"
#include "world/UserList.h"

std::array<std::string, 5> UserRowTexts(const CUser& user)
{
    return {user.GetName(), user.GetVersion(), user.GetLocationText(),
            FormatString("%d", static_cast<int>(user.GetLatency())), user.IsRemote() ? "Y" : "N"};
}

void CUserFilter::Select(uint32_t kind, const std::string& text)
{
    m_kind = kind;
    m_text = text;
}

bool CUserFilter::Shows(const CUser& user) const
{
    // Kind 0 shows every user whatever the text is; other kinds compare that place of the user
    // with the text, ignoring case.
    return m_kind == kNodeUsers || EqualsNoCase(user.GetWhere(static_cast<int>(m_kind)), m_text);
}

bool FormatStatusLine(std::string& text)
{
    if (!theMainServer)
        return false;
    // The shift by 10 truncates bytes to whole K: 2047 bytes shows as 1 K.
    text = FormatString("%4d Users (%4d Local) | %4d Channels | %4d Games | %ld K sent | %ld K recv",
                        static_cast<int>(theUserList.GetCount()), static_cast<int>(theUserList.CountLocalUsers()),
                        static_cast<int>(theChannelList.GetCount()), static_cast<int>(theGameList.GetCount()),
                        static_cast<long>(theMainServer->GetBytesSent() >> 10),
                        static_cast<long>(theMainServer->GetBytesReceived() >> 10));
    return true;
}

std::vector<std::string> ViewStartLines()
{
    std::vector<std::string> lines = {
        FormatString("%s %s", kProductTitle, ""),
        FormatString("Version %s", kWindowVersionText),
        FormatString("Your local IP is %s", theConfig.m_strOwnAddress.c_str()),
    };
    if (theConfig.m_bPublishServer)
        lines.push_back(FormatString("Velk Mainserver is at %s", theConfig.m_strMainServerIP.c_str()));
    else
        lines.push_back("Velk Servernetwork is disabled.");
    return lines;
}

size_t CLogLines::Add(const std::string& line)
{
    m_lines.push_back(line);
    // The longest length is updated before any line is dropped, so it never shrinks when an old
    // line leaves.
    if (line.size() > m_longest)
        m_longest = line.size();
    size_t dropped = 0;
    // Normally one Add drops at most one line: the 50th line drops the oldest and returns 1,
    // telling the view how many rows to remove.
    while (m_lines.size() > kMaxLines) {
        m_lines.pop_front();
        ++dropped;
    }
    return dropped;
}

CViewTimer::Tick CViewTimer::OnTick(time_t now)
{
    Tick tick;
    // The next due time counts from this tick, not from the old due time, so a late tick does not
    // bring the following run closer.
    if (m_next < now) {
        m_next = now + kHousekeepingInterval;
        RunViewHousekeeping();
        tick.housekeeping = true;
    }
    tm today{};
    tm marker{};
    localtime_r(&now, &today);
    localtime_r(&m_dayMarker, &marker);
    // Only the day of the month is compared. A marker on the 31st and now on the 1st counts as a
    // change, and the marker then moves to now.
    if (today.tm_mday != marker.tm_mday) {
        m_dayMarker = now;
        tick.dayChanged = true;
    }
    return tick;
}

void RunViewHousekeeping()
{
    PurgeEmptyGames();
    SaveDirtyUsers();
    CheckTimeouts();
    theConfig.SaveLocalLadders();
    SendHeartbeat();
    ReplaceOfflineMainServer();
}
