/*
 * Keeps the ladder values of an account stream as numbers. Load reads them from the records of a
 * stream of version 7 or later and clears the game result. Store writes them back into the records
 * only while a game result is set, then stores the stream. SetValue marks the user as changed.
 * DescribeTrackerUser loads a tracker record's stream into a temporary CLadderUser and prints
 * three header lines, then every record.
 */
#include "interserver/LadderUser.h"

#include "foundation/Utilities.h"
#include "platform/AsciiString.h"
#include "platform/Clock.h"
#include "records/TrackerUser.h"

#include <cstdlib>

namespace {

// Load and Store use the same key for each value, so a value stored comes back on the next load.
constexpr const char* kWins = "Record\\Star\\1\\wins";
constexpr const char* kLosses = "Record\\Star\\1\\losses";
constexpr const char* kHighRating = "Record\\Star\\1\\high rating";
constexpr const char* kLadderTime = "Record\\Star\\1\\ltime";
constexpr const char* kFactor = "Record\\Star\\1\\factor";
constexpr const char* kLastGame = "Record\\Star\\1\\last game";
constexpr const char* kLastGameResult = "Record\\Star\\1\\last game result";
constexpr const char* kRating = "Record\\Star\\1\\rating";

}  // namespace

CLadderUser::CLadderUser()
{
    m_user.InitRecordsHashTable(10);
}

const char* CLadderUser::ResultName(int code)
{
    // Codes 0 to 4 have names; any other gives "ERROR". For example, m_lastGameResult 2 is stored
    // as "LOSS". Store calls this only with a non-zero code.
    switch (code) {
    case 0: return "UNKNOWN";
    case 1: return "WIN";
    case 2: return "LOSS";
    case 3: return "DRAW";
    case 4: return "DISCONNECT";
    default: return "ERROR";
    }
}

void CLadderUser::SetValue(const std::string& key, const std::string& value)
{
    m_user.SetRecord(key, value);
    // Marks the user changed even when the value is the same, so a Store after a game result
    // always leaves IsChanged true.
    m_changed = true;
}

std::string CLadderUser::GetValue(const std::string& key, size_t maxLength) const
{
    std::string value = m_user.GetRecord(key);
    if (!value.empty() && value[0] == '|')
        return "";
    if (maxLength != 0 && value.size() > maxLength)
        value.resize(maxLength);
    return value;
}

int32_t CLadderUser::GetNumber(const std::string& key) const
{
    // strtol stops at the first non-digit, so "12x" gives 12. A missing key, or a value that
    // starts with '|', gives 0.
    return static_cast<int32_t>(strtol(GetValue(key).c_str(), nullptr, 10));
}

void CLadderUser::Store(ArchiveWriter& ar)
{
    // Without a game result nothing is written, so the records keep the text they were loaded
    // with.
    if (m_lastGameResult != 0) {
        SetValue(kWins, FormatString("%d", m_wins));
        SetValue(kLosses, FormatString("%d", m_losses));
        SetValue(kHighRating, FormatString("%d", m_highRating));
        SetValue(kLadderTime, FormatString("%d", m_ltime));
        SetValue(kFactor, FormatString("%g", m_factor));
        // The time of the last game is stored as its FILETIME, with the high and low halves
        // written as signed decimals, "high low".
        FILETIME now;
        UnixTimeToFileTime(ClockNow(), &now);
        SetValue(kLastGame, FormatString("%d %d", static_cast<int32_t>(now.dwHighDateTime),
                                         static_cast<int32_t>(now.dwLowDateTime)));
        SetValue(kLastGameResult, ResultName(m_lastGameResult));
        SetValue(kRating, FormatString("%d", m_rating));
    }
    m_user.Store(ar);
}

bool CLadderUser::Load(ArchiveReader& ar)
{
    if (!m_user.Load(ar))
        return false;
    // An older stream leaves every ladder number as it was before the load.
    if (m_user.GetStreamVersion() >= 7) {
        m_wins = GetNumber(kWins);
        m_losses = GetNumber(kLosses);
        m_rating = GetNumber(kRating);
        m_ltime = GetNumber(kLadderTime);
        m_highRating = GetNumber(kHighRating);
        m_factor = strtod(GetValue(kFactor).c_str(), nullptr);
        // Adds as unsigned, so a sum past the int32 range wraps instead of overflowing a signed
        // int.
        m_games = static_cast<int32_t>(static_cast<uint32_t>(m_wins) + static_cast<uint32_t>(m_losses));
        // Cleared, so a Store straight after a Load writes no ladder values back.
        m_lastGameResult = 0;
    }
    return true;
}

bool CLadderUser::LoadFromTrackerUser(const CTrackerUser& record)
{
    ArchiveReader ar(record.m_userStream);
    return Load(ar);
}

void DescribeTrackerUser(const CTrackerUser& record, std::string& out)
{
    out = "Name: " + record.m_name + "\nLast IP: " + record.m_lastAddress + "\nID: " +
          FormatString("%d", static_cast<int32_t>(record.m_id)) + "\n";
    CLadderUser user;
    // If the stream does not load, out keeps only the three header lines.
    if (!user.LoadFromTrackerUser(record))
        return;
    const CMyMapStringToString& records = user.GetUser().GetRecords();
    std::string key;
    std::string value;
    for (auto position = records.GetStartPosition(); position;) {
        records.GetNextAssoc(position, key, value);
        out += key + ": " + value + "\n";
    }
}
