/*
 * Computes rating changes after ladder games and keeps a running statistic of ratings in the
 * registry. AdjustAfterGame loads the first winner and each other finished player, then runs
 * ApplyResult once per loser, carrying the winner's record from pair to pair. It stores each loser
 * at once and the winner after the loop, then marks the game settled and stores the statistic.
 * CRatingTable reads count, sum, mean and spread at construction, and Add, Remove and Commit keep
 * them current. Assess only computes hypothetical changes.
 */
#include "world/Ratings.h"

#include "foundation/Log.h"
#include "foundation/PeerLog.h"
#include "foundation/Registry.h"
#include "platform/AsciiString.h"
#include "platform/Clock.h"
#include "world/Game.h"
#include "world/Ladder.h"
#include "world/User.h"
#include "world/UserList.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

constexpr const char* kKey = "SOFTWARE\\Velk";
constexpr double kMaxDeviation = 350;
constexpr int32_t kStartRating = 1720;
constexpr int32_t kMinDelta = -999;
constexpr int32_t kMaxDelta = 2999;

// An unrated record plays as kStartRating, and its first change has kStartRating added on.
bool IsUnrated(const RatingRecord& record)
{
    return record.rating == 0 && record.games == 0;
}

// The deviation grown by the time since the last game, at most 350.
double CurrentDeviation(const RatingRecord& record, time_t now)
{
    // A record that never played gets the maximum deviation.
    if (record.lastGame == 0)
        return kMaxDeviation;
    int64_t elapsed = static_cast<int64_t>(now) - static_cast<int64_t>(record.lastGame);
    // A last game later than now counts as zero elapsed, which keeps the logarithm's argument at
    // least 1.
    if (elapsed < 0)
        elapsed = 0;
    // With zero elapsed this returns the stored deviation; it grows with the logarithm of elapsed
    // time and is capped at kMaxDeviation.
    double deviation = std::sqrt(record.deviation * record.deviation +
                                 10.5625 * std::log(1 + static_cast<double>(elapsed) * 0.016666666666666666));
    return deviation > kMaxDeviation ? kMaxDeviation : deviation;
}

int64_t EffectiveRating(const RatingRecord& record)
{
    return IsUnrated(record) ? kStartRating : record.rating;
}

// Counters come from stored text and may sit at the end of their range.
void Increment(int32_t& counter)
{
    // Adding in unsigned arithmetic turns INT32_MAX into INT32_MIN instead of causing signed
    // overflow.
    counter = static_cast<int32_t>(static_cast<uint32_t>(counter) + 1);
}

void ApplyChange(RatingRecord& record, bool valid, int32_t delta, double deviation)
{
    // A failed or out-of-range change leaves both rating and deviation untouched; a delta of 3000
    // is dropped, and so is one that would carry the rating past int32.
    if (!valid || delta < kMinDelta || delta > kMaxDelta)
        return;
    int64_t rating = static_cast<int64_t>(record.rating) + delta;
    if (rating < std::numeric_limits<int32_t>::min() || rating > std::numeric_limits<int32_t>::max())
        return;
    record.rating = static_cast<int32_t>(rating);
    record.deviation = deviation;
}

void UpdateHighRating(RatingRecord& record, time_t now)
{
    // A peak counts only after more than 10 games, so at exactly 10 games it is not recorded.
    if (record.rating > record.highRating && record.games > 10) {
        record.highRating = record.rating;
        record.highRatingTime = static_cast<uint32_t>(now);
    }
}

double FieldValue(const std::string& text)
{
    double value = std::strtod(text.c_str(), nullptr);
    // Unparseable text already gives 0 from strtod; infinity and NaN are also turned into 0.
    return std::isfinite(value) ? value : 0;
}

CUser* FindOrLoadUser(const std::string& name)
{
    if (CUser* online = theUserList.FindUser(name))
        return online;
    return theUserList.LoadUser(name);
}

// "+" for a gain; a loss brings its own minus sign.
char Sign(int32_t value)
{
    // Printed before %d, so a loss of -12 shows as " -12" and 0 as " 0".
    return value > 0 ? '+' : ' ';
}

}  // namespace

// Each field is cast between signed and unsigned of the same width, and FromRatingRecord casts
// back, so a round trip keeps the bits; factor carries the deviation.
RatingRecord ToRatingRecord(const LadderStatsCache& stats)
{
    RatingRecord record;
    record.games = static_cast<int32_t>(stats.games);
    record.wins = static_cast<int32_t>(stats.wins);
    record.losses = static_cast<int32_t>(stats.losses);
    record.rating = static_cast<int32_t>(stats.rating);
    record.lastGame = stats.ladderTime;
    record.highRating = static_cast<int32_t>(stats.highRating);
    record.lastResult = static_cast<int32_t>(stats.lastResult);
    record.deviation = stats.factor;
    return record;
}

void FromRatingRecord(const RatingRecord& record, LadderStatsCache& stats)
{
    stats.games = static_cast<uint32_t>(record.games);
    stats.wins = static_cast<uint32_t>(record.wins);
    stats.losses = static_cast<uint32_t>(record.losses);
    stats.rating = static_cast<uint32_t>(record.rating);
    stats.ladderTime = record.lastGame;
    stats.highRating = static_cast<uint32_t>(record.highRating);
    stats.lastResult = static_cast<uint32_t>(record.lastResult);
    stats.factor = record.deviation;
}

bool CRatingTable::GlickoUpdate(const RatingRecord& own, const RatingRecord& opponent, time_t now, int outcome,
                                int32_t& delta, double& deviation)
{
    // Preset so that a false return leaves delta 0 and the old deviation.
    delta = 0;
    deviation = own.deviation;
    const double ownDeviation = CurrentDeviation(own, now);
    const double opponentDeviation = CurrentDeviation(opponent, now);
    // Outcome 1 scores a win and 3 a draw; anything else, such as 2, scores a loss.
    const double score = outcome == 1 ? 1.0 : outcome == 3 ? 0.5 : 0.0;
    const double g = 1 / std::sqrt(1 + 1.0072398601964e-05 * opponentDeviation * opponentDeviation);
    const double difference = static_cast<double>(EffectiveRating(opponent) - EffectiveRating(own));
    // A positive difference (a stronger opponent) lowers the expected score.
    const double expected = 1 / (1 + std::pow(10.0, g * difference * 0.0025));
    const double v = 1 / (ownDeviation * ownDeviation) + 3.313686319054623e-05 * g * g * expected * (1 - expected);
    double change = 0.00575646273249 * g * (score - expected) / v;
    // Starting from a stored rating of 0, adding this delta gives kStartRating plus the game's
    // change.
    if (IsUnrated(own))
        change += kStartRating;
    // Rounds half away from zero, so 2.5 becomes 3 and -2.5 becomes -3.
    const double rounded = std::trunc(change < 0 ? change - 0.5 : change + 0.5);
    const double newDeviation = 1 / std::sqrt(v);
    // A non-finite or out-of-int32 result returns false, and the outputs keep their preset values.
    if (!std::isfinite(rounded) || !std::isfinite(newDeviation) ||
        rounded < std::numeric_limits<int32_t>::min() || rounded > std::numeric_limits<int32_t>::max())
        return false;
    delta = static_cast<int32_t>(rounded);
    deviation = newDeviation;
    return true;
}

void CRatingTable::ApplyResult(RatingRecord& a, RatingRecord& b, bool aWins)
{
    const time_t now = ClockNow();
    const int outcomeA = aWins ? 1 : 2;
    const int outcomeB = aWins ? 2 : 1;
    int32_t deltaA, deltaB;
    double deviationA, deviationB;
    // Both changes use the records as they were before the game, so b's change does not see a's
    // new rating.
    const bool validA = GlickoUpdate(a, b, now, outcomeA, deltaA, deviationA);
    const bool validB = GlickoUpdate(b, a, now, outcomeB, deltaB, deviationB);

    // Only b's counters and last game change here; AdjustAfterGame records the winner's win,
    // result and time after all pairs.
    b.lastGame = static_cast<uint32_t>(now);
    Increment(outcomeB == 1 ? b.wins : b.losses);
    b.lastResult = outcomeB;
    Increment(b.games);

    // Old ratings leave the statistic before the change and the new ones enter after it.
    Remove(a.rating);
    Remove(b.rating);
    ApplyChange(a, validA, deltaA, deviationA);
    ApplyChange(b, validB, deltaB, deviationB);
    Add(a.rating);
    Add(b.rating);
    if (a.rating < 0)
        a.rating = 0;
    if (b.rating < 0)
        b.rating = 0;
    UpdateHighRating(a, now);
    UpdateHighRating(b, now);

    // Adds one to the count and the mean of the two ratings to the sum, keeping mean and spread;
    // ratings 1800 and 1600 add 1700.
    Commit(m_count + 1, m_sum + (static_cast<double>(a.rating) + b.rating) * 0.5, m_mean, m_spread);
}

// The count is a 32-bit word that wraps: taking the two old ratings out of an
// empty statistic wraps it below 0, and putting the two new ones in brings it
// back, so that each game adds one. Where the wrapped count comes back to 0 the
// mean would be divided by it; that step leaves the mean as it was.
void CRatingTable::Add(double x)
{
    const uint32_t count = m_count + 1;
    // The first value becomes the mean; after that the mean moves by d/count and the spread gains
    // d squared, with d taken against the old mean.
    if (count == 1) {
        Commit(count, m_sum + x, x, m_spread);
        return;
    }
    const double d = x - m_mean;
    Commit(count, m_sum + x, count ? m_mean + d / count : m_mean, m_spread + d * d);
}

void CRatingTable::Remove(double x)
{
    const uint32_t count = m_count - 1;
    // Reaching zero resets mean and spread; otherwise the mean is backed out and the spread
    // floored at 0 against rounding.
    if (count == 0) {
        Commit(0, m_sum - x, 0, 0);
        return;
    }
    const double mean = m_mean - (x - m_mean) / count;
    double spread = m_spread - (x - mean) * (x - mean);
    if (spread < 0)
        spread = 0;
    Commit(count, m_sum - x, mean, spread);
}

void CRatingTable::Commit(uint32_t count, double sum, double mean, double spread)
{
    m_count = count;
    // The count is always taken, but non-finite results keep the previous sum, mean and spread.
    if (std::isfinite(sum) && std::isfinite(mean) && std::isfinite(spread)) {
        m_sum = sum;
        m_mean = mean;
        m_spread = spread;
    }
    // A zero count gives zero instead of dividing by it.
    m_standardDeviation = m_count ? std::sqrt(m_spread / m_count) : 0;
    m_average = m_count ? m_sum / m_count : 0;
}

void CRatingTable::ParseValue(const std::string& text, double& mean, double& spread, double& sum)
{
    // Missing fields stay 0, so "1700;250" gives a sum of 0.
    double fields[3] = {0, 0, 0};
    size_t start = 0;
    for (double& field : fields) {
        if (start > text.size())
            break;
        size_t end = text.find(';', start);
        field = FieldValue(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        // size()+1 marks the text as used up, so the next pass breaks out.
        start = end == std::string::npos ? text.size() + 1 : end + 1;
    }
    mean = fields[0];
    spread = fields[1] < 0 ? 0 : fields[1];
    sum = fields[2];
}

CRatingTable::CRatingTable(const char* valueName, const char* countName)
    : m_valueName(valueName), m_countName(countName)
{
    CRegistry reg(HKEY_LOCAL_MACHINE);
    double mean = 0, spread = 0, sum = 0;
    std::string text;
    // Missing registry values leave everything at 0.
    if (reg.GetString(kKey, valueName, text))
        ParseValue(text, mean, spread, sum);
    uint32_t count = 0;
    reg.GetDWord(kKey, countName, count);
    Commit(count, sum, mean, spread);
}

void CRatingTable::Store() const
{
    CRegistry reg(HKEY_LOCAL_MACHINE);
    // Written in the mean;spread;sum order that ParseValue reads; %g keeps six significant digits,
    // so the stored values are rounded.
    reg.SetString(kKey, m_valueName, FormatString("%g;%g;%g", m_mean, m_spread, m_sum));
    reg.SetDWord(kKey, m_countName, m_count);
}

CRatings::CRatings() : CRatingTable("Ratings", "Ratings Count") {}

void CRatings::AdjustAfterGame(CGame& game)
{
    // Returns at once for a game already settled, so each game is adjusted once.
    if (game.IsSettled())
        return;
    // Points into the game's name string, which must stay unchanged through this call.
    const char* gameName = game.GetName().c_str();
    const CGamePlayer* winnerEntry = game.GetFirstWinner();
    if (!winnerEntry) {
        thePeerLog.WriteForWork(CGame::kEndLines, LOG_DETAIL, "L Adjust %s: No winner", gameName);
        return;
    }
    const std::string winnerName = winnerEntry->m_name;
    CUser* winner = FindOrLoadUser(winnerName);
    if (!winner) {
        thePeerLog.WriteForWork(CGame::kEndLines, LOG_DETAIL, "L Adjust %s: %s does not exist", gameName,
                                winnerName.c_str());
        return;
    }
    const bool broodWar = game.IsExpansion();
    CLadder& ladder = broodWar ? theBroodWarLadder : theStarcraftLadder;
    winner->LoadLadderStats(broodWar);
    RatingRecord winnerRecord = ToRatingRecord(winner->GetLadderStats());

    // winnerRecord carries over, so each loser is rated against the winner as changed by the
    // earlier losers.
    for (const CGamePlayer& entry : game.GetFinishedPlayers()) {
        // The winner's own entries: one account does not play against itself.
        if (EqualsNoCase(entry.m_name, winnerName))
            continue;
        CUser* loser = FindOrLoadUser(entry.m_name);
        if (!loser) {
            thePeerLog.WriteForWork(CGame::kEndLines, LOG_DETAIL, "L Adjust %s: %s does not exist", gameName,
                                    entry.m_name.c_str());
            continue;
        }
        loser->LoadLadderStats(broodWar);
        RatingRecord loserRecord = ToRatingRecord(loser->GetLadderStats());
        ApplyResult(winnerRecord, loserRecord, true);
        // The stored ladder statistics count the loss; it is not counted a second time.
        FromRatingRecord(loserRecord, loser->GetLadderStats());
        loser->StoreLadderStats(broodWar);
        // Rating 0 takes the loser out of the ladder.
        ladder.Update(entry.m_name, static_cast<uint32_t>(loserRecord.rating), loserRecord.lastGame);
        thePeerLog.WriteForWork(CGame::kEndLines, LOG_DETAIL, "Adjusted %s", entry.m_name.c_str());
        theUserList.ReleaseUser(loser);
    }

    // One win per game, however many losers there were.
    Increment(winnerRecord.wins);
    winnerRecord.lastResult = 1;
    winnerRecord.lastGame = static_cast<uint32_t>(ClockNow());
    FromRatingRecord(winnerRecord, winner->GetLadderStats());
    winner->StoreLadderStats(broodWar);
    ladder.Update(winnerName, static_cast<uint32_t>(winnerRecord.rating), winnerRecord.lastGame);
    theUserList.ReleaseUser(winner);
    thePeerLog.WriteForWork(CGame::kEndLines, LOG_DETAIL, "Ratings adjusted");
    // Settled before the statistic is stored, so a second call does nothing.
    game.SetSettled();
    Store();
}

void CRatings::Assess(const std::string& productWord, const std::string& name1, const std::string& name2,
                      std::vector<std::string>& lines, COutsider* outsider)
{
    lines.clear();
    // The product word ignores case: "sexp" means Brood War and "star" means StarCraft.
    if (!EqualsNoCase(productWord, "sexp") && !EqualsNoCase(productWord, "star")) {
        lines.push_back("Only Starcarft and Broodwar ladder supported.");
        return;
    }
    CUser* user1 = theUserList.GetOrLoadUser(name1, outsider);
    CUser* user2 = theUserList.GetOrLoadUser(name2, outsider);
    // If either account is missing, lines stays empty.
    if (user1 && user2) {
        lines.push_back(FormatString("Assessing laddergame between %s and %s:", name1.c_str(), name2.c_str()));
        const bool broodWar = EqualsNoCase(productWord, "sexp");
        user1->LoadLadderStats(broodWar);
        user2->LoadLadderStats(broodWar);
        const RatingRecord record1 = ToRatingRecord(user1->GetLadderStats());
        const RatingRecord record2 = ToRatingRecord(user2->GetLadderStats());
        const time_t now = ClockNow();
        int32_t win1, loss1, win2, loss2;
        double deviation;
        // Return values are ignored; a failed computation leaves its delta at 0.
        GlickoUpdate(record1, record2, now, 1, win1, deviation);
        GlickoUpdate(record1, record2, now, 2, loss1, deviation);
        GlickoUpdate(record2, record1, now, 1, win2, deviation);
        GlickoUpdate(record2, record1, now, 2, loss2, deviation);
        // Pairs player 1's win with player 2's loss, e.g. "a wins: a +15 pts.  b  -14 pts".
        lines.push_back(FormatString("%s wins: %s %c%d pts.  %s %c%d pts", name1.c_str(), name1.c_str(), Sign(win1),
                                     win1, name2.c_str(), Sign(loss2), loss2));
        lines.push_back(FormatString("%s loss: %s %c%d pts.  %s %c%d pts", name1.c_str(), name1.c_str(), Sign(loss1),
                                     loss1, name2.c_str(), Sign(win2), win2));
    }
    // Accounts loaded only for this go without being saved.
    for (CUser* user : {user1, user2})
        if (user && !theUserList.IsOnline(user))
            delete user;
}

CTeamRatings::CTeamRatings() : CRatingTable("Team Ratings", "Team Ratings Count") {}

void CTeamRatings::ApplyTeamResult(RatingRecord& winner, RatingRecord& loser)
{
    // A team result is rated as one two-player win.
    ApplyResult(winner, loser, true);
}

void AdjustLadderRatings(CGame& game)
{
    // A fresh CRatings reads the statistic from the registry, and AdjustAfterGame stores it back.
    CRatings ratings;
    ratings.AdjustAfterGame(game);
}
