/*
 * Tests the rating arithmetic and the ladder work built on it. Glicko updates are checked against
 * worked numbers, and ApplyResult is checked for changing two records and a running statistic
 * (mean, spread, sum and a 32-bit count) that it writes to the registry. Further tests cover
 * parsing that stored value and ladder games whose removal from the game list moves a ladder, the
 * players' accounts and the log. RatingsTest builds on LadderWorldTest's stored accounts, data
 * folders and captured log, and adds helpers that read the store and start ladder games.
 * TestRatings makes Store public, so a test can write the statistic and read it back through a
 * fresh instance.
 */
#include "world/Ratings.h"

#include "foundation/ClientWork.h"
#include "foundation/PeerLog.h"
#include "foundation/Registry.h"
#include "foundation/ServerConfig.h"
#include "platform/Files.h"
#include "tests/support/LadderWorldTest.h"
#include "world/Game.h"
#include "world/GameList.h"
#include "world/Ladder.h"
#include "world/User.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// The current time of the worked examples; the fixture tests expect ApplyResult's lastGame, the
// accounts' ltime and highRatingTime to carry it.
constexpr time_t kNow = 1000000000;

// A default record: from it a win gives a delta of 1882, a loss 1558 and a draw 1720, so the delta
// is the whole new rating.
RatingRecord Unrated()
{
    return {};
}

// Sets only rating, game count, last-game time and deviation; wins, losses and highRating keep
// their defaults.
RatingRecord Rated(int32_t rating, int32_t games, uint32_t lastGame, double deviation)
{
    RatingRecord record;
    record.rating = rating;
    record.games = games;
    record.lastGame = lastGame;
    record.deviation = deviation;
    return record;
}

// The two ratings of a 1500 player who last played an hour ago and a 1700
// player who last played a day ago.
const RatingRecord kAnn = Rated(1500, 5, kNow - 3600, 100);
// The hour against the day and the deviations 100 against 80 make the changes uneven: Ann gains 40
// on a win, Bob loses 26 on the same game.
const RatingRecord kBob = Rated(1700, 5, kNow - 86400, 80);

// A statistic read from and written to the test's store.
class TestRatings : public CRatings {
public:
    using CRatingTable::Store;
};

class RatingsTest : public LadderWorldTest {
protected:
    // text starts empty, so a value never stored reads as "", which the team test depends on.
    std::string StoreValue(const char* name) const
    {
        std::string text;
        CRegistry(HKEY_LOCAL_MACHINE).GetString("SOFTWARE\\Velk", name, text);
        return text;
    }
    // A count never stored reads as 0.
    uint32_t StoreCount(const char* name) const
    {
        uint32_t count = 0;
        CRegistry(HKEY_LOCAL_MACHINE).GetDWord("SOFTWARE\\Velk", name, count);
        return count;
    }
    // Lists entries in the ladder's order as name=rating joined by spaces; GetEntry returning null
    // ends the loop, so an empty ladder gives "".
    std::string LadderNames(const CLadder& ladder) const
    {
        std::string names;
        for (size_t i = 0; const CLadderEntry* entry = ladder.GetEntry(i); ++i)
            names += (names.empty() ? "" : " ") + entry->m_name + "=" + std::to_string(entry->m_rating);
        return names;
    }
    // A started local ladder game with the players (first listed joins last)
    // and their results; -1 leaves a result unset.
    CGame* LadderGame(const std::vector<std::pair<std::string, int32_t>>& players, bool broodWar = false)
    {
        // The tests close the game by removing it under this name, and that removal is what they
        // expect to adjust the ladder.
        CGame* game = theGameList.AddGame("Ladder 1v1");
        game->SetFlags(9);
        if (broodWar)
            game->SetExpansion();
        for (auto it = players.rbegin(); it != players.rend(); ++it)
            game->AddPlayer(it->first);
        game->Start();
        // Results are set only after Start; a player left at kNoResult is still counted as a loser
        // in the ladder tests.
        for (const auto& [name, result] : players)
            if (result != CGamePlayer::kNoResult)
                game->SetPlayerResult(name, result);
        return game;
    }
};

}  // namespace

// Outcome 1 is a win, 2 a loss, 3 a draw and any other value a loss. The deviation does not depend
// on the outcome: each pairing gives one value for all of its outcomes.
TEST(GlickoUpdate, WorkedExamples)
{
    struct Case {
        const char* what;
        RatingRecord own;
        RatingRecord opponent;
        int outcome;
        int32_t delta;
        double deviation;
    };
    const Case cases[] = {
        {"unrated beats unrated: start rating plus the change", Unrated(), Unrated(), 1, 1882, 290.2305},
        {"unrated loses to unrated", Unrated(), Unrated(), 2, 1558, 290.2305},
        {"unrated draw: s = 0.5", Unrated(), Unrated(), 3, 1720, 290.2305},
        {"lower rating wins", kAnn, kBob, 1, 40, 97.4273},
        {"lower rating loses", kAnn, kBob, 2, -13, 97.4273},
        {"lower rating draws", kAnn, kBob, 3, 13, 97.4273},
        {"any other outcome is a loss", kAnn, kBob, 4, -13, 97.4273},
        {"higher rating loses", kBob, kAnn, 2, -26, 79.0463},
        {"last game in the future counts as now", Rated(1500, 5, kNow + 5000, 100), kBob, 1, 40, 97.2280},
    };
    for (const Case& c : cases) {
        int32_t delta = 0;
        double deviation = 0;
        // A true return means delta and deviation were written from a finite change.
        EXPECT_TRUE(CRatingTable::GlickoUpdate(c.own, c.opponent, kNow, c.outcome, delta, deviation)) << c.what;
        EXPECT_EQ(delta, c.delta) << c.what;
        EXPECT_NEAR(deviation, c.deviation, 0.0001) << c.what;
    }
}

TEST(GlickoUpdate, NonFiniteChangeIsRefused)
{
    RatingRecord broken = Rated(1500, 5, kNow - 60, std::numeric_limits<double>::quiet_NaN());
    int32_t delta = 7;
    double deviation = 0;
    // Refused: delta is cleared from 7 to 0, and the deviation output ends as the record's NaN
    // instead of the 0 it held.
    EXPECT_FALSE(CRatingTable::GlickoUpdate(broken, kBob, kNow, 1, delta, deviation));
    EXPECT_EQ(delta, 0);
    EXPECT_TRUE(std::isnan(deviation));  // unchanged
}

TEST_F(RatingsTest, ApplyResultChangesBothRecordsAndTheStatistic)
{
    TestRatings ratings;
    RatingRecord winner = Unrated();
    RatingRecord loser = Unrated();
    // true makes the first record the winner. Both ratings and deviations change, but only the
    // loser's counters move: losses, games, lastResult 2 and lastGame.
    ratings.ApplyResult(winner, loser, true);

    EXPECT_EQ(winner.rating, 1882);
    EXPECT_EQ(loser.rating, 1558);
    EXPECT_NEAR(winner.deviation, 290.2305, 0.0001);
    EXPECT_NEAR(loser.deviation, 290.2305, 0.0001);
    EXPECT_EQ(winner.wins + winner.games + winner.lastResult, 0);  // the winner's counters are the caller's
    EXPECT_EQ(winner.lastGame, 0u);
    EXPECT_EQ(loser.losses, 1);
    EXPECT_EQ(loser.games, 1);
    EXPECT_EQ(loser.lastResult, 2);
    EXPECT_EQ(loser.lastGame, static_cast<uint32_t>(kNow));

    // From a fresh start the two old ratings (0) are taken out of the empty
    // statistic, whose 32-bit count wraps to 0xFFFFFFFE; the two new ones go in
    // (0xFFFFFFFF, then 0 again), and the game counts one. The first new rating
    // moves the mean by 1882 / 0xFFFFFFFF; the second would divide by the count
    // 0 and leaves the mean.
    const double mean = 1882.0 / 4294967295.0;
    EXPECT_EQ(ratings.GetCount(), 1u);
    // 1882 + 1558 = 3440, plus half of that, 1720, gives 5160, which is also what GetAverage
    // reports.
    EXPECT_DOUBLE_EQ(ratings.GetSum(), 1882 + 1558 + (1882 + 1558) * 0.5);
    EXPECT_DOUBLE_EQ(ratings.GetMean(), mean);
    // The first term is 1882 squared; the second uses 1558 against the tiny mean that the first
    // rating left.
    EXPECT_DOUBLE_EQ(ratings.GetSpread(), 1882.0 * 1882.0 + (1558 - mean) * (1558 - mean));
    EXPECT_DOUBLE_EQ(ratings.GetAverage(), 5160);
    ratings.Store();
    // Stored as mean;spread;sum with six significant digits, and the count as a separate value:
    // 1882 / 4294967295 is about 4.38187e-07, and 1882² + 1558² = 5969288 rounds to 5.96929e+06.
    EXPECT_EQ(StoreValue("Ratings"), "4.38187e-07;5.96929e+06;5160");
    EXPECT_EQ(StoreCount("Ratings Count"), 1u);

    // A new instance loads both stored values, so the rounded spread is what it works from.
    TestRatings again;  // reads what was stored
    EXPECT_EQ(again.GetCount(), 1u);
    EXPECT_DOUBLE_EQ(again.GetSum(), 5160);
    // With a count of 1 the standard deviation is the square root of the stored, rounded spread.
    EXPECT_NEAR(again.GetStandardDeviation(), std::sqrt(5.96929e6), 1e-9);

    // Every further game counts one: the count is the number of games. From a
    // count of 1 the second new rating finds the count at 1 and is the mean.
    RatingRecord third = Unrated();
    // third starts unrated; loser now carries the rating 1558 from the first game.
    again.ApplyResult(loser, third, false);
    EXPECT_EQ(again.GetCount(), 2u);
    EXPECT_DOUBLE_EQ(again.GetMean(), third.rating);
    EXPECT_TRUE(std::isfinite(again.GetSpread()));
}

TEST_F(RatingsTest, RatingsFloorAtZeroAndHighRatingsNeedMoreThanTenGames)
{
    struct Case {
        const char* what;
        RatingRecord winner;
        RatingRecord loser;
        int32_t winnerRating, winnerHigh, loserRating, loserHigh;
    };
    // Rating 5 with a wide deviation: the loser would drop below zero and is held at 0.
    const RatingRecord low = Rated(5, 20, kNow - 60, 350);
    RatingRecord veteran = Rated(1500, 11, kNow - 3600, 100);
    veteran.highRating = 1400;
    RatingRecord tenGames = Rated(1500, 9, kNow - 3600, 100);   // 10 after this game
    RatingRecord elevenGames = Rated(1500, 10, kNow - 3600, 100);  // 11 after this game
    // A high rating of 1 shows whether the update overwrites it: the 10-game loser keeps 1, while
    // the 11-game loser gets 1487. kBob as winner keeps 0, since it reaches only 6 games.
    tenGames.highRating = elevenGames.highRating = 1;
    const Case cases[] = {
        {"a loss below 0 stays at 0", low, low, 167, 167, 0, 0},
        {"a winner with 11 games sets its high rating", veteran, kBob, 1540, 1540, 1674, 0},
        {"a loser with 10 games does not", kBob, tenGames, 1709, 0, 1487, 1},
        {"a loser with 11 games does", kBob, elevenGames, 1709, 0, 1487, 1487},
    };
    for (const Case& c : cases) {
        TestRatings ratings;
        RatingRecord winner = c.winner, loser = c.loser;
        ratings.ApplyResult(winner, loser, true);
        EXPECT_EQ(winner.rating, c.winnerRating) << c.what;
        EXPECT_EQ(winner.highRating, c.winnerHigh) << c.what;
        EXPECT_EQ(loser.rating, c.loserRating) << c.what;
        EXPECT_EQ(loser.highRating, c.loserHigh) << c.what;
        // highRatingTime is stamped with kNow only in the cases where the high rating became the
        // new rating.
        EXPECT_EQ(winner.highRatingTime, static_cast<uint32_t>(c.winnerHigh == c.winnerRating ? kNow : 0)) << c.what;
    }
}

TEST_F(RatingsTest, DamagedStatisticAndRatingsStayFinite)
{
    CRegistry reg(HKEY_LOCAL_MACHINE);
    // NaN, -inf and 1e400 (beyond a double's range) are each read as 0.
    reg.SetString("SOFTWARE\\Velk", "Ratings", "nan;-inf;1e400");
    reg.SetDWord("SOFTWARE\\Velk", "Ratings Count", 0);
    TestRatings ratings;
    EXPECT_EQ(ratings.GetMean(), 0);
    EXPECT_EQ(ratings.GetSpread(), 0);
    EXPECT_EQ(ratings.GetSum(), 0);

    // Taking out of an empty statistic wraps its count and divides by nothing;
    // a rating whose deviation is not a number keeps its rating and deviation.
    RatingRecord broken = Rated(1500, 5, kNow - 60, std::numeric_limits<double>::quiet_NaN());
    RatingRecord loser = kBob;
    // The winner's NaN deviation stops both updates: neither rating moves, yet the loser's loss is
    // still counted.
    ratings.ApplyResult(broken, loser, true);
    EXPECT_EQ(broken.rating, 1500);
    EXPECT_TRUE(std::isnan(broken.deviation));
    EXPECT_EQ(loser.rating, kBob.rating);  // its opponent's deviation is no number either
    EXPECT_EQ(loser.losses, 1);
    ratings.Store();
    const std::string stored = StoreValue("Ratings");
    // After the damaged load and the wrap, the stored text holds neither nan nor inf.
    for (const char* word : {"nan", "inf"})
        EXPECT_EQ(stored.find(word), std::string::npos) << stored;
    // The count goes from 0 down by two (wrapping), up by two and up by one for the game, which
    // ends at 1.
    EXPECT_EQ(StoreCount("Ratings Count"), 1u);

    reg.SetString("SOFTWARE\\Velk", "Ratings", "1e308;1e308;1e308");
    // From 0xFFFFFFFF the same steps end at 0, and the near-largest values must not overflow into
    // infinity.
    reg.SetDWord("SOFTWARE\\Velk", "Ratings Count", 0xFFFFFFFF);
    TestRatings full;
    RatingRecord a = kAnn, b = kBob;
    full.ApplyResult(a, b, true);
    EXPECT_TRUE(std::isfinite(full.GetSpread()));
    EXPECT_TRUE(std::isfinite(full.GetSum()));
    // The count wraps as a 32-bit word; a count of 0 divides nothing.
    EXPECT_EQ(full.GetCount(), 0u);
    // With a count of 0, both the standard deviation and the average are 0 rather than a division.
    EXPECT_EQ(full.GetStandardDeviation(), 0);
    EXPECT_EQ(full.GetAverage(), 0);
}

TEST(RatingsValue, ParsesThreeFields)
{
    struct Case {
        const char* text;
        double mean, spread, sum;
    };
    const Case cases[] = {
        {"1720;104976;5160", 1720, 104976, 5160},
        {"1.5e+06;2;3", 1.5e6, 2, 3},
        {"12", 12, 0, 0},
        {"", 0, 0, 0},
        {"1;-4;2", 1, 0, 2},
        {"inf;nan;x", 0, 0, 0},
        {"1;2;3;4", 1, 2, 3},
    };
    for (const Case& c : cases) {
        // Every output starts at -1, so a 0 in a case shows that ParseValue wrote it.
        double mean = -1, spread = -1, sum = -1;
        // Fields are split at ';'. Missing fields become 0, as do a negative spread and any field
        // that is not a finite number; fields past the third are ignored.
        CRatingTable::ParseValue(c.text, mean, spread, sum);
        EXPECT_EQ(mean, c.mean) << c.text;
        EXPECT_EQ(spread, c.spread) << c.text;
        EXPECT_EQ(sum, c.sum) << c.text;
    }
}

TEST_F(RatingsTest, ClosingALadderGameMovesTheLadderOnce)
{
    for (const char* name : {"Win", "LoseA", "LoseB"})
        StoreAccount(name);
    // The local ladders are set up before any game, so the removal below has ladders to move.
    theConfig.InitLocalLadders();
    // The winner meets the losers in the order listed. LoseA meets an unrated Win and gets 1558;
    // LoseB, though its result is unset, meets Win already at 1882 and gets 1603, while Win rises
    // to 1999.
    LadderGame({{"Win", 1}, {"LoseA", 2}, {"LoseB", -1}});
    theGameList.RemoveGame("Ladder 1v1");

    EXPECT_EQ(LadderNames(theStarcraftLadder), "Win=1999 LoseB=1603 LoseA=1558");
    EXPECT_EQ(LadderNames(theBroodWarLadder), "");
    // The ladder is also written to ladsc.dat in the data folder, and that file parses back with
    // the three entries.
    auto ladderFile = CLadder::ParseFile(FileBytes(JoinPath(m_data, "ladsc.dat")));
    ASSERT_TRUE(ladderFile);
    EXPECT_EQ(ladderFile->m_entries.size(), 3u);
    EXPECT_EQ(m_log.Count("Adjusting Ladderratings"), 1);
    EXPECT_EQ(m_log.Count("Ratings adjusted"), 1);

    auto win = StoredAccount("Win");
    auto loseA = StoredAccount("LoseA");
    auto loseB = StoredAccount("LoseB");
    ASSERT_TRUE(win && loseA && loseB);
    EXPECT_EQ(win->GetRecord("Record\\Star\\1\\wins"), "1");
    EXPECT_EQ(win->GetRecord("Record\\Star\\1\\losses"), "0");
    EXPECT_EQ(win->GetRecord("Record\\Star\\1\\last game result"), "WIN");
    EXPECT_EQ(win->GetRecord("Record\\Star\\1\\rating"), "1999");
    EXPECT_EQ(win->GetRecord("Record\\Star\\1\\ltime"), std::to_string(kNow));
    for (const CUser* loser : {loseA.get(), loseB.get()}) {
        EXPECT_EQ(loser->GetRecord("Record\\Star\\1\\losses"), "1") << loser->GetName();
        EXPECT_EQ(loser->GetRecord("Record\\Star\\1\\wins"), "0") << loser->GetName();
        EXPECT_EQ(loser->GetRecord("Record\\Star\\1\\last game result"), "LOSS") << loser->GetName();
    }
    EXPECT_EQ(loseA->GetRecord("Record\\Star\\1\\rating"), "1558");
    // The statistic's count rises once per winner-loser pairing, so one game with two losers adds
    // 2.
    EXPECT_EQ(StoreCount("Ratings Count"), 2u) << "one for each meeting of the winner with a loser";
}

TEST_F(RatingsTest, BroodWarGameMovesTheBroodWarLadder)
{
    for (const char* name : {"Win", "Lose"})
        StoreAccount(name);
    theConfig.InitLocalLadders();
    // SetExpansion sends the result to the Brood War ladder and to records under Record\SEXP,
    // leaving the StarCraft ladder empty.
    LadderGame({{"Win", 1}, {"Lose", 2}}, true);
    theGameList.RemoveGame("Ladder 1v1");
    EXPECT_EQ(LadderNames(theBroodWarLadder), "Win=1882 Lose=1558");
    EXPECT_EQ(LadderNames(theStarcraftLadder), "");
    EXPECT_EQ(StoredAccount("Win")->GetRecord("Record\\SEXP\\1\\wins"), "1");
}

TEST_F(RatingsTest, AdjustmentSkipsWhatItCannotRate)
{
    StoreAccount("Win");
    StoreAccount("Lose");
    theConfig.InitLocalLadders();

    // Two losses and no winner: a "No winner" line is logged and the ladder stays empty.
    LadderGame({{"Win", 2}, {"Lose", 2}});
    theGameList.RemoveGame("Ladder 1v1");
    EXPECT_EQ(m_log.Count("L Adjust Ladder 1v1: No winner"), 1);
    EXPECT_EQ(theStarcraftLadder.GetCount(), 0u);

    // Ghost has no stored account, so it is logged and skipped, while Win and Lose are rated as in
    // a plain 1v1.
    LadderGame({{"Win", 1}, {"Ghost", 2}, {"Lose", 2}});
    theGameList.RemoveGame("Ladder 1v1");
    EXPECT_EQ(m_log.Count("L Adjust Ladder 1v1: Ghost does not exist"), 1);
    EXPECT_EQ(LadderNames(theStarcraftLadder), "Win=1882 Lose=1558");

    CGame* settled = LadderGame({{"Win", 1}, {"Lose", 2}});
    settled->SetSettled();
    // A settled game is passed over: calling AdjustAfterGame directly leaves the ladder as it was.
    CRatings().AdjustAfterGame(*settled);
    EXPECT_EQ(LadderNames(theStarcraftLadder), "Win=1882 Lose=1558");
}

// A client's messages can end ladder games again and again: the lines of
// their ends, and those of the ladder's files and the players' accounts when
// nothing can be stored, are bounded for the client at a few of a kind a minute.
TEST_F(RatingsTest, EndsOfLadderGamesForAClientWriteBoundedLines)
{
    StoreAccount("Win");
    StoreAccount("Lose");
    theConfig.InitLocalLadders();
    struct Family {
        std::vector<std::string> lines;
        const char* kind;
    };
    const struct {
        const char* what;
        int32_t winnerResult;
        bool diskFull;
        std::vector<Family> families;
    } cases[] = {
        {"games without a winner",
         2,
         false,
         {{{"Adjusting Ladderratings", "L Adjust Ladder 1v1: No winner"}, "game end"}}},
        {"games on a full disk",
         1,
         true,
         {{{"Adjusting Ladderratings", "Adjusted Lose", "Ratings adjusted"}, "game end"},
          {{"Could not save ladder ", "Error writing textladder to "}, "ladder file"},
          {{"Could not save Win(", "Could not save Lose("}, "account save"}}},
    };
    const CClientWork work(std::string("10.0.0.1"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both logs are cleared for each case, so the first case's counts do not carry into the
        // second.
        thePeerLog.Reset();
        m_log.Clear();
        // Makes every atomic write fail with ENOSPC, producing the ladder-file and account-save
        // errors.
        SetAtomicWriteFault(c.diskFull ? [](const std::string&) { return ENOSPC; } : AtomicWriteFault{});
        // Twelve game ends are more than the few lines of a kind a minute allows, so the bound is
        // exercised.
        for (int i = 0; i < 12; ++i) {
            LadderGame({{"Win", c.winnerResult}, {"Lose", 2}});
            theGameList.RemoveGame("Ladder 1v1");
        }
        // The fault is removed before the checks, so that later cases and tests write normally.
        SetAtomicWriteFault(nullptr);
        for (const Family& family : c.families)
            ExpectBoundedLines(m_log, family.lines, family.kind, "10.0.0.1");
    }
}

TEST_F(RatingsTest, AssessShowsBothOutcomesWithoutSavingAccounts)
{
    StoreAccount("Ann", {{"Record\\Star\\1\\rating", "1500"}, {"Record\\Star\\1\\wins", "3"},
                         {"Record\\Star\\1\\losses", "2"}, {"Record\\Star\\1\\ltime", std::to_string(kNow - 3600)},
                         {"Record\\Star\\1\\factor", "100"}});
    StoreAccount("Bob", {{"Record\\Star\\1\\rating", "1700"}, {"Record\\Star\\1\\wins", "5"},
                         {"Record\\Star\\1\\ltime", std::to_string(kNow - 86400)},
                         {"Record\\Star\\1\\factor", "80"}});
    StoreAccount("New");
    theConfig.m_bLocalLadder = 0;  // no ladder check on loading
    // A byte copy of Ann's file, compared at the end to show that Assess saves no account.
    const std::vector<uint8_t> annBefore = FileBytes(JoinPath(m_players, "Ann"));

    struct Case {
        const char* product;
        const char* name1;
        const char* name2;
        std::vector<std::string> lines;
    };
    // "war2" is refused, an unknown name gives no lines, and "STAR" is accepted in capitals. The
    // factor and ltime values make Ann and Bob kAnn and kBob, so the points repeat the worked
    // examples: +40/-26 and -13/+9.
    const Case cases[] = {
        {"war2", "Ann", "Bob", {"Only Starcarft and Broodwar ladder supported."}},
        {"star", "Ann", "Nobody", {}},
        {"STAR", "Ann", "Bob",
         {"Assessing laddergame between Ann and Bob:", "Ann wins: Ann +40 pts.  Bob  -26 pts",
          "Ann loss: Ann  -13 pts.  Bob +9 pts"}},
        {"sexp", "New", "Bob",  // no Brood War records: both unrated there
         {"Assessing laddergame between New and Bob:", "New wins: New +1882 pts.  Bob +1558 pts",
          "New loss: New +1558 pts.  Bob +1882 pts"}},
    };
    for (const Case& c : cases) {
        // It starts with "stale" to show that Assess replaces the lines rather than adding to
        // them.
        std::vector<std::string> lines = {"stale"};
        CRatings().Assess(c.product, c.name1, c.name2, lines);
        EXPECT_EQ(lines, c.lines) << c.product << " " << c.name2;
    }
    EXPECT_EQ(FileBytes(JoinPath(m_players, "Ann")), annBefore);
}

TEST_F(RatingsTest, TeamResultStoresTheTeamStatistic)
{
    CTeamRatings teams;
    RatingRecord winner = Unrated(), loser = Unrated();
    // The records change as with ApplyResult, but this statistic is written under "Team Ratings"
    // only by StoreStatistic, and "Ratings" stays untouched.
    teams.ApplyTeamResult(winner, loser);
    EXPECT_EQ(winner.rating, 1882);
    EXPECT_EQ(loser.losses, 1);
    EXPECT_EQ(StoreValue("Team Ratings"), "") << "stored only once the teams are";
    teams.StoreStatistic();
    EXPECT_EQ(StoreValue("Team Ratings"), "4.38187e-07;5.96929e+06;5160");
    EXPECT_EQ(StoreCount("Team Ratings Count"), 1u);
    EXPECT_EQ(StoreValue("Ratings"), "");
}
