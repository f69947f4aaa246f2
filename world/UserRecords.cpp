/*
 * Keeps a user's game and ladder statistics as text records under keys of the form
 * Record\product\kind\field, where kind is 0 for normal games and 1 for ladder games, and product
 * is PGL, SEXP or Star. RecordGameResult and AddToRecord update the counters. LoadLadderStats
 * copies the ladder records into m_ladderStats and StoreLadderStats writes them back, so a rating
 * calculation works on the cache between those two calls. The text and array getters read the same
 * keys to build the stat string and the game summaries. Ladder positions come from theUserHooks
 * and are 0 when a hook is unset.
 */
#include "world/UserRecords.h"

#include "foundation/ServerConfig.h"
#include "platform/AsciiString.h"
#include "platform/Clock.h"
#include "world/User.h"
#include "world/UserEvents.h"

#include <cstdlib>
#include <tuple>
#include <vector>

namespace {

// 100-nanosecond units since 1601.
uint64_t FileTimeNow()
{
    // The offset is added before scaling, so the result is always a multiple of ten million: no
    // part of a second is recorded.
    return (static_cast<uint64_t>(ClockNow()) + 11644473600ULL) * 10000000ULL;
}

const char* OwnLadderProduct(bool broodWar)
{
    // Returns only SEXP or Star, so unlike RecordGameResult and GetWins, the ladder calls never
    // use the PGL records.
    return broodWar ? "SEXP" : "Star";
}

std::string RecordKey(const char* product, int kind, const char* field)
{
    // A backslash separates the parts: product Star, kind 1 and field wins give
    // Record\Star\1\wins.
    return FormatString("Record\\%s\\%d\\%s", product, kind, field);
}

}  // namespace

const char* GetResultWord(uint32_t result)
{
    // Any value outside the five results gives ERR.
    switch (result) {
    case RESULT_UNKNOWN: return "UNKNOWN";
    case RESULT_WIN: return "WIN";
    case RESULT_LOSS: return "LOSS";
    case RESULT_DRAW: return "DRAW";
    case RESULT_DISCONNECT: return "DISCONNECT";
    default: return "ERR";
    }
}

void CUser::SetRecordTime(const std::string& key)
{
    SetRecordTime(key, FileTimeNow());
}

void CUser::AddToRecord(const std::string& key, int32_t delta)
{
    // The sum is taken in uint32_t, so it wraps modulo 2^32 instead of overflowing int32_t:
    // 2147483647 plus 1 stores -2147483648, and a delta of -1 counts down.
    SetRecordInt(key, static_cast<int32_t>(static_cast<uint32_t>(GetRecordInt(key)) + static_cast<uint32_t>(delta)));
}

void CUser::RecordGameResult(uint32_t result, bool ladder, bool broodWar, bool league)
{
    // League takes precedence over broodWar; ladder picks kind 1, otherwise kind 0.
    const char* product = league ? "PGL" : broodWar ? "SEXP" : "Star";
    const int kind = ladder ? 1 : 0;
    switch (result) {
    case RESULT_WIN: AddToRecord(RecordKey(product, kind, "wins"), 1); break;
    case RESULT_LOSS: AddToRecord(RecordKey(product, kind, "losses"), 1); break;
    case RESULT_DISCONNECT: AddToRecord(RecordKey(product, kind, "disconnects"), 1); break;
    // A draw or an unknown result bumps no counter but still sets the last result word and the
    // time.
    default: break;
    }
    SetRecord(RecordKey(product, kind, "last game result"), GetResultWord(result));
    SetRecordTime(RecordKey(product, kind, "last game"));
    SendAccountUpdate();
}

uint32_t CUser::GetWins() const
{
    if (m_name.empty())
        return 0;
    // Reads normal-game wins (kind 0): from PGL when any league flag is set, else from the product
    // the user plays.
    const char* product = (GetFlags() & USER_LEAGUE_FLAGS) ? "PGL" : IsBroodWar() ? "SEXP" : "Star";
    return static_cast<uint32_t>(GetRecordInt(RecordKey(product, 0, "wins")));
}

uint32_t CUser::GetLadderRank(bool broodWar) const
{
    // With the local ladder off, only RATS and PXES clients are ranked, from the network ladder,
    // and broodWar is ignored. With it on, every client is looked up in the chosen local ladder.
    // An unset hook gives 0.
    if (!theConfig.m_bLocalLadder) {
        if (m_clientTag != "RATS" && m_clientTag != "PXES")
            return 0;
        return theUserHooks.networkLadderPosition ? theUserHooks.networkLadderPosition(m_name) : 0;
    }
    return theUserHooks.localLadderPosition ? theUserHooks.localLadderPosition(broodWar, m_name) : 0;
}

std::string CUser::GetStatString() const
{
    const int league = (GetFlags() & USER_LEAGUE_FLAGS) ? 1 : 0;
    if (m_clientTag == "RATS" || m_clientTag == "RHSS" || m_clientTag == "PXES") {
        const bool broodWar = m_clientTag == "PXES";
        // Example: tag RATS, ladder rating 1500, rank 3, 10 wins and no league flag give RATS 1500
        // 3 10 0 0 0. The rating comes from the ladder records of the tag's own product, but
        // GetWins picks its product from the flags.
        return FormatString("%s %d %d %d 0 %d 0", m_clientTag.c_str(),
                            GetRecordInt(RecordKey(OwnLadderProduct(broodWar), 1, "rating")),
                            static_cast<int>(GetLadderRank(broodWar)), static_cast<int>(GetWins()), league);
    }
    // These two tags get the stored stat string as it is; any other tag gets zeros.
    if (m_clientTag == "LTRD" || m_clientTag == "RHSD")
        return m_statString;
    return FormatString("%s 0 0 0 0 0 0", m_clientTag.c_str());
}

void CUser::LoadLadderStats(bool broodWar)
{
    const char* product = OwnLadderProduct(broodWar);
    LadderStatsCache& stats = m_ladderStats;
    stats.wins = static_cast<uint32_t>(GetRecordInt(RecordKey(product, 1, "wins")));
    stats.losses = static_cast<uint32_t>(GetRecordInt(RecordKey(product, 1, "losses")));
    stats.rating = static_cast<uint32_t>(GetRecordInt(RecordKey(product, 1, "rating")));
    stats.ladderTime = static_cast<uint32_t>(GetRecordInt(RecordKey(product, 1, "ltime")));
    stats.highRating = static_cast<uint32_t>(GetRecordInt(RecordKey(product, 1, "high rating")));
    // strtod of an empty or non-numeric record gives 0.0.
    stats.factor = std::strtod(GetRecord(RecordKey(product, 1, "factor")).c_str(), nullptr);
    // Games counts only wins and losses; disconnects are left out.
    stats.games = stats.wins + stats.losses;
    stats.lastResult = RESULT_UNKNOWN;
}

void CUser::StoreLadderStats(bool broodWar)
{
    const char* product = OwnLadderProduct(broodWar);
    const LadderStatsCache& stats = m_ladderStats;
    SetRecordInt(RecordKey(product, 1, "wins"), static_cast<int32_t>(stats.wins));
    SetRecordInt(RecordKey(product, 1, "losses"), static_cast<int32_t>(stats.losses));
    SetRecordInt(RecordKey(product, 1, "high rating"), static_cast<int32_t>(stats.highRating));
    SetRecordInt(RecordKey(product, 1, "ltime"), static_cast<int32_t>(stats.ladderTime));
    // %g keeps six significant digits, so a factor of 0.123456789 comes back from LoadLadderStats
    // as 0.123457.
    SetRecord(RecordKey(product, 1, "factor"), FormatString("%g", stats.factor));
    SetRecordTime(RecordKey(product, 1, "last game"));
    SetRecord(RecordKey(product, 1, "last game result"), GetResultWord(stats.lastResult));
    SetRecordInt(RecordKey(product, 1, "rating"), static_cast<int32_t>(stats.rating));
    // The rank is asked of the ladder hooks when storing, not taken from the cache.
    SetRecordInt(RecordKey(product, 1, "rank"), static_cast<int32_t>(GetLadderRank(broodWar)));
}

std::vector<std::string> CUser::GetLadderRecordKeys() const
{
    std::vector<std::string> ladderKeys;
    std::string key, value;
    for (auto pos = m_records.GetStartPosition(); pos;) {
        m_records.GetNextAssoc(pos, key, value);
        if (key.find("\\1\\") != std::string::npos)
            ladderKeys.push_back(key);
    }
    return ladderKeys;
}

void CUser::ResetLadder()
{
    // Keys are gathered in a finished walk before any is removed, so no removal happens while the
    // map is being iterated.
    const std::vector<std::string> ladderKeys = GetLadderRecordKeys();
    for (const std::string& ladderKey : ladderKeys)
        m_records.RemoveKey(ladderKey);
    if (theUserHooks.removeFromLocalLadders)
        theUserHooks.removeFromLocalLadders(m_name);
    // The reset time is stored as the clock's seconds, written as a decimal int32.
    SetRecord("Velk\\LadderReset", FormatString("%d", static_cast<int32_t>(ClockNow())));
}

std::string CUser::GetGamesText(bool normal, bool broodWar) const
{
    const std::string product = OwnLadderProduct(broodWar);
    return normal ? GetProductNormalText(product) : GetProductLadderText(product);
}

std::string CUser::GetProductNormalText(const std::string& product) const
{
    const char* p = product.c_str();
    // Reads the same Record keys that RecordKey builds, with kind 0 here and kind 1 for the ladder
    // text.
    return FormatString("Normal Games: %d-%d-%d", GetRecordInt(FormatString("Record\\%s\\0\\wins", p)),
                        GetRecordInt(FormatString("Record\\%s\\0\\losses", p)),
                        GetRecordInt(FormatString("Record\\%s\\0\\disconnects", p)));
}

std::string CUser::GetProductLadderText(const std::string& product) const
{
    const char* p = product.c_str();
    // Example: 10 wins, 4 losses, 1 disconnect, rating 1500 and rank 3 give Ladder Games: 10-4-1
    // 1500 (#3).
    return FormatString("Ladder Games: %d-%d-%d %d (#%d)", GetRecordInt(FormatString("Record\\%s\\1\\wins", p)),
                        GetRecordInt(FormatString("Record\\%s\\1\\losses", p)),
                        GetRecordInt(FormatString("Record\\%s\\1\\disconnects", p)),
                        GetRecordInt(FormatString("Record\\%s\\1\\rating", p)),
                        GetRecordInt(FormatString("Record\\%s\\1\\rank", p)));
}

LadderDataRecord CUser::GetLadderData(bool broodWar) const
{
    const char* product = OwnLadderProduct(broodWar);
    // The record is value-initialized, so slots 3, 4 and 9 to 15, which are not filled below, stay
    // 0.
    LadderDataRecord record{};
    record[0] = static_cast<uint32_t>(GetRecordInt(RecordKey(product, 0, "wins")));
    record[1] = static_cast<uint32_t>(GetRecordInt(RecordKey(product, 0, "losses")));
    record[2] = static_cast<uint32_t>(GetRecordInt(RecordKey(product, 0, "disconnects")));
    record[5] = static_cast<uint32_t>(GetRecordInt(RecordKey(product, 1, "wins")));
    record[6] = static_cast<uint32_t>(GetRecordInt(RecordKey(product, 1, "losses")));
    record[7] = static_cast<uint32_t>(GetRecordInt(RecordKey(product, 1, "disconnects")));
    record[8] = static_cast<uint32_t>(GetRecordInt(RecordKey(product, 1, "rating")));
    // Slots 16-17 hold the normal last game record and 18-19 the ladder one, each read as a pair
    // of words.
    std::tie(record[16], record[17]) = GetRecordPair(RecordKey(product, 0, "last game"));
    std::tie(record[18], record[19]) = GetRecordPair(RecordKey(product, 1, "last game"));
    return record;
}
