/*
 * Builds the fixed-size player records of a game report and hands them to the report library.
 * StartGameReports installs WriteGameReport as the games' report hook. WriteGameReport finishes
 * the game's players, fills one record for each finished player up to eight, and reads each
 * player's record values through AccessPlayerStats, which looks the player up among the users
 * online. Any C++ exception thrown by the library call is logged and goes no further than this
 * function.
 */
#include "world/GameReport.h"

#include "foundation/Log.h"
#include "foundation/PeerLog.h"
#include "foundation/ServerConfig.h"
#include "world/Game.h"
#include "world/GameHooks.h"
#include "world/User.h"
#include "world/UserList.h"

#include <cstring>

namespace {

constexpr size_t kMaxReportPlayers = 8;
// A stored last-game time counts 100-nanosecond units, so 10,000,000 of them make one second;
// kFileTimeTo1970 is the seconds from that count's start to 1970.
constexpr uint64_t kFileTimeUnitsPerSecond = 10000000;
constexpr uint64_t kFileTimeTo1970 = 11644473600ULL;

// Copies text into a field, cut to leave room for the terminator; the rest of
// the field is zero.
template <size_t N>
void PutText(char (&field)[N], const std::string& text)
{
    memset(field, 0, N);
    memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// The key of one record value for the game's product and mode. For example, a ladder expansion
// game without TestFlags14 and the field "wins" give "Record\SEXP\1\wins". TestFlags14 is checked
// before the expansion flag.
std::string StatsKey(const CGame& game, const char* field)
{
    const char* product = game.TestFlags14() ? "PGL\\" : game.IsExpansion() ? "SEXP\\" : "Star\\";
    return std::string("Record\\") + product + (game.IsLadder() ? "1\\" : "0\\") + field;
}

}  // namespace

void StartGameReports()
{
    theGameHooks.report = WriteGameReport;
}

void AccessPlayerStats(const CGame& game, const std::string& name, PlayerStats& block)
{
    memset(&block, 0, sizeof block);
    const CUser* user = theUserList.FindUser(name);
    if (!user)
        return;
    auto number = [&](const char* field) { return static_cast<uint32_t>(user->GetRecordInt(StatsKey(game, field))); };
    block.wins = number("wins");
    block.losses = number("losses");
    block.disconnects = number("disconnects");
    block.rating = number("rating");
    block.highRating = number("high rating");
    block.rank = number("rank");
    block.highRank = number("high rank");
    auto [low, high] = user->GetRecordPair(StatsKey(game, "last game"));
    // Worked example: a stored time of 116444736010000000 gives 11644473601 seconds and lastGame
    // 1. A zero time, or any time up to 1970, gives 0.
    uint64_t fileTime = (uint64_t{high} << 32) | low;
    uint64_t seconds = fileTime / kFileTimeUnitsPerSecond;
    block.lastGame = seconds > kFileTimeTo1970 ? static_cast<int32_t>(seconds - kFileTimeTo1970) : 0;
    std::string result = user->GetRecord(StatsKey(game, "last game result"));
    // The result text may fill the whole field, with no byte kept for a terminator; shorter text
    // is followed by the zeros of the memset.
    memcpy(block.lastGameResult, result.data(), std::min(result.size(), sizeof block.lastGameResult));
}

void WriteGameReport(CGame& game)
{
    if (!theConfig.m_bStoreReports)
        return;
    game.FinishPlayers();
    ReportPlayer records[kMaxReportPlayers] = {};
    uint32_t count = 0;
    // Players after the eighth get no record, and count stays the number of records filled.
    for (const CGamePlayer& player : game.GetFinishedPlayers()) {
        if (count == kMaxReportPlayers)
            break;
        ReportPlayer& record = records[count++];
        PutText(record.name, player.m_name);
        PutText(record.team, theGameHooks.playerTeam ? theGameHooks.playerTeam(player.m_name) : "");
        PutText(record.report, player.m_report);
        PutText(record.address, player.m_address);
        record.result = player.m_result;
        AccessPlayerStats(game, player.m_name, record.statsA);
    }
    ReportPlayer* first = records;
    try {
        // Any exception from the library is caught so that the game's close goes on; it is logged
        // under the game's end lines.
        fnVelkReport(game.GetFlags(), game.GetFlags(), static_cast<int32_t>(game.GetCreatedTime()), count,
                     game.GetMapName().c_str(), theConfig.m_strReportDirectory.c_str(), &first);
    } catch (...) {
        thePeerLog.WriteForWork(CGame::kEndLines, LOG_ERROR, "Exception in external GameReport!");
    }
}
