/*
 * Tests CUser's game-record bookkeeping: result words, results counted under product and ladder
 * keys, stat strings per client tag, the ladder stats cache, ladder reset, the ladder data array,
 * profile texts and record arithmetic. The clock is frozen at kNow, so each "last game" record
 * written equals kNowRecord. Config and hooks are reset before and after each test. Ladder
 * position hooks exist only in tests that call HookLadders, and without them no rank can be looked
 * up.
 */
#include "world/UserRecords.h"

#include "foundation/ServerConfig.h"
#include "platform/Clock.h"
#include "world/User.h"
#include "world/UserEvents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// 2001-09-09 01:46:40 UTC: file time 126444736000000000 = 0x01C138D1'44FF8000,
// stored as "%d %d" of its halves.
constexpr time_t kNow = 1000000000;
// Expected text of every "last game" record written while the clock stands at kNow.
const char* const kNowRecord = "1157595136 29440209";

class UserRecordsTest : public testing::Test {
protected:
    void SetUp() override
    {
        theConfig.ResetForTest();
        // Clearing the hooks means no ladder lookup and no main-server update happens unless a
        // test installs one.
        theUserHooks = {};
        s_calls.clear();
        ClockFreeze(kNow);
    }
    void TearDown() override
    {
        theConfig.ResetForTest();
        theUserHooks = {};
        ClockReset();
    }

    // Ladders that know one position per product: 3 on the network, 5 in the
    // local StarCraft ladder, 9 in the local Brood War ladder.
    static void HookLadders()
    {
        theUserHooks.networkLadderPosition = [](const std::string&) -> uint32_t { return 3; };
        theUserHooks.localLadderPosition = [](bool broodWar, const std::string&) -> uint32_t {
            return broodWar ? 9 : 5;
        };
        // Logs each removal so ResetLadder's single call can be checked by name.
        theUserHooks.removeFromLocalLadders = [](const std::string& name) { s_calls.push_back("remove " + name); };
    }

    // Static, so the captureless hook lambdas can append to it.
    static std::vector<std::string> s_calls;
};

std::vector<std::string> UserRecordsTest::s_calls;

}  // namespace

// Codes 0 to 4 have their own words; every other code, including 5 and the largest 32-bit value,
// gives "ERR".
TEST(ResultWords, EveryCode)
{
    const std::pair<uint32_t, const char*> words[] = {
        {0, "UNKNOWN"}, {1, "WIN"}, {2, "LOSS"}, {3, "DRAW"}, {4, "DISCONNECT"}, {5, "ERR"}, {0xFFFFFFFF, "ERR"},
    };
    for (const auto& [code, word] : words)
        EXPECT_STREQ(GetResultWord(code), word) << code;
}

// The key prefix is "Record\<product>\<ladder digit>\". The product is PGL for a league game,
// otherwise SEXP for Brood War and Star for the rest, and the ladder flag gives the digit. Only
// wins, losses and disconnects are counted, into the field of the same name. Each result is
// recorded twice, so a counted field must read "2", which shows it is incremented and not set.
TEST_F(UserRecordsTest, RecordGameResultCountsUnderTheRightKey)
{
    const struct {
        uint32_t result;
        bool ladder, broodWar, league;
        const char* prefix;
        const char* counted;  // field counted, or NULL
        const char* word;
    } cases[] = {
        {RESULT_LOSS, true, true, false, "Record\\SEXP\\1\\", "losses", "LOSS"},
        {RESULT_DRAW, false, false, false, "Record\\Star\\0\\", nullptr, "DRAW"},
        {RESULT_WIN, false, true, true, "Record\\PGL\\0\\", "wins", "WIN"},
        {RESULT_WIN, true, false, true, "Record\\PGL\\1\\", "wins", "WIN"},
        {RESULT_DISCONNECT, true, false, false, "Record\\Star\\1\\", "disconnects", "DISCONNECT"},
        {RESULT_UNKNOWN, false, false, false, "Record\\Star\\0\\", nullptr, "UNKNOWN"},
        {7, false, true, false, "Record\\SEXP\\0\\", nullptr, "ERR"},
    };
    for (const auto& c : cases) {
        CUser user("Alice");
        user.RecordGameResult(c.result, c.ladder, c.broodWar, c.league);
        user.RecordGameResult(c.result, c.ladder, c.broodWar, c.league);
        const std::string prefix = c.prefix;
        for (const char* field : {"wins", "losses", "disconnects"}) {
            const bool counted = c.counted && std::string(field) == c.counted;
            // The two other fields, and all three for an uncounted result, must stay absent rather
            // than be written as zero.
            EXPECT_EQ(user.GetRecord(prefix + field), counted ? "2" : "") << prefix << field;
        }
        EXPECT_EQ(user.GetRecord(prefix + "last game result"), c.word) << prefix;
        EXPECT_EQ(user.GetRecord(prefix + "last game"), kNowRecord) << prefix;
        // Two records ("last game", "last game result") plus the counted field if any; nothing is
        // written under another prefix.
        EXPECT_EQ(user.GetRecords().GetCount(), c.counted ? 3u : 2u) << prefix;
        EXPECT_TRUE(user.IsChanged());
    }
}

// The main server is told of a result only while m_bPublishServer is set. The count itself goes up
// every time, reaching 2.
TEST_F(UserRecordsTest, RecordGameResultUpdatesTheMainServerOnlyWhenNetworked)
{
    theUserHooks.sendUpdateUser = [](CUser& u) { s_calls.push_back("update " + u.GetName()); };
    CUser user("Alice");
    user.RecordGameResult(RESULT_WIN, false, false, false);
    EXPECT_TRUE(s_calls.empty());
    theConfig.m_bPublishServer = 1;
    user.RecordGameResult(RESULT_WIN, false, false, false);
    EXPECT_EQ(s_calls, std::vector<std::string>{"update Alice"});
    EXPECT_EQ(user.GetRecordInt("Record\\Star\\0\\wins"), 2);
}

// Traced from the rows: the line is the tag, the rating from "\1\rating", a rank, the wins from
// "\0\wins", then three fields. RATS reads Star and PXES reads SEXP. Flags 0x200 or 0x40 take the
// wins from PGL and set the fifth field to 1. The rank is the network position 3 only for RATS and
// PXES. With m_bLocalLadder on, it is the local position: 5 for StarCraft, 9 for Brood War.
// "LTRD", and "RHSD" with 0x400, return the text set by SetStatString; other tags get zeros.
TEST_F(UserRecordsTest, StatusStringPerProduct)
{
    HookLadders();
    CUser user("Alice");
    user.SetRecord("Record\\Star\\1\\rating", "1500");
    user.SetRecord("Record\\Star\\0\\wins", "10");
    user.SetRecord("Record\\SEXP\\1\\rating", "1600");
    user.SetRecord("Record\\SEXP\\0\\wins", "20");
    user.SetRecord("Record\\PGL\\0\\wins", "7");
    user.SetStatString("LTRD client's own words");

    const struct {
        const char* tag;
        uint32_t flags;
        bool localLadder;
        const char* expected;
    } cases[] = {
        {"RATS", 0, false, "RATS 1500 3 10 0 0 0"},
        {"RHSS", 0, false, "RHSS 1500 0 10 0 0 0"},  // network rank only for RATS and PXES
        {"RHSS", 0, true, "RHSS 1500 5 10 0 0 0"},
        {"PXES", 0, false, "PXES 1600 3 20 0 0 0"},
        {"PXES", 0, true, "PXES 1600 9 20 0 0 0"},
        {"PXES", 0x200, false, "PXES 1600 3 7 0 1 0"},  // league: wins from PGL, ladder from SEXP
        {"RATS", 0x40, true, "RATS 1500 5 7 0 1 0"},
        {"LTRD", 0, false, "LTRD client's own words"},
        {"RHSD", 0x400, false, "LTRD client's own words"},
        {"STWW", 0, false, "STWW 0 0 0 0 0 0"},
        {"TAHC", 0x200, false, "TAHC 0 0 0 0 0 0"},
    };
    for (const auto& c : cases) {
        // Set per row because the rank source depends on it.
        theConfig.m_bLocalLadder = c.localLadder;
        user.SetClientTag(c.tag);
        user.SetFlags(c.flags);
        EXPECT_EQ(user.GetStatString(), c.expected) << c.tag << " " << c.flags;
    }

    // Without ladders nobody has a rank.
    theUserHooks = {};
    user.SetClientTag("RATS");
    user.SetFlags(0);
    EXPECT_EQ(user.GetStatString(), "RATS 1500 0 10 0 0 0");
    EXPECT_EQ(CUser().GetWins(), 0u) << "an unnamed user has no wins";
}

// LoadLadderStats(true) fills the cache from the SEXP ladder records: games is wins plus losses (4
// + 6 = 10), and lastResult is reset to UNKNOWN whatever it held. StoreLadderStats writes the
// cache back, along with the time, the result word and the rank. The rank is 9 here because the
// local Brood War ladder is on.
TEST_F(UserRecordsTest, LadderStatsLoadAndStore)
{
    HookLadders();
    theConfig.m_bLocalLadder = 1;
    CUser user("Alice");
    user.SetRecord("Record\\SEXP\\1\\wins", "4");
    user.SetRecord("Record\\SEXP\\1\\losses", "6");
    user.SetRecord("Record\\SEXP\\1\\rating", "1450");
    user.SetRecord("Record\\SEXP\\1\\ltime", "123");
    user.SetRecord("Record\\SEXP\\1\\high rating", "1510");
    user.SetRecord("Record\\SEXP\\1\\factor", "0.25");
    user.SetRecord("Record\\Star\\1\\wins", "99");
    user.GetLadderStats().lastResult = RESULT_WIN;

    user.LoadLadderStats(true);
    LadderStatsCache& stats = user.GetLadderStats();
    EXPECT_EQ(stats.games, 10u);
    EXPECT_EQ(stats.wins, 4u);
    EXPECT_EQ(stats.losses, 6u);
    EXPECT_EQ(stats.rating, 1450u);
    EXPECT_EQ(stats.ladderTime, 123u);
    EXPECT_EQ(stats.highRating, 1510u);
    EXPECT_DOUBLE_EQ(stats.factor, 0.25);
    EXPECT_EQ(stats.lastResult, RESULT_UNKNOWN);

    stats.wins = 5;
    stats.rating = 1480;
    stats.factor = 1.0 / 3;
    stats.lastResult = RESULT_WIN;
    // Clearing first proves that storing marks the account changed.
    user.ClearChanged();
    user.StoreLadderStats(true);
    EXPECT_TRUE(user.IsChanged());
    EXPECT_EQ(user.GetRecord("Record\\SEXP\\1\\wins"), "5");
    EXPECT_EQ(user.GetRecord("Record\\SEXP\\1\\losses"), "6");
    EXPECT_EQ(user.GetRecord("Record\\SEXP\\1\\rating"), "1480");
    EXPECT_EQ(user.GetRecord("Record\\SEXP\\1\\high rating"), "1510");
    EXPECT_EQ(user.GetRecord("Record\\SEXP\\1\\ltime"), "123");
    // One third is written with six significant digits.
    EXPECT_EQ(user.GetRecord("Record\\SEXP\\1\\factor"), "0.333333");
    EXPECT_EQ(user.GetRecord("Record\\SEXP\\1\\last game"), kNowRecord);
    EXPECT_EQ(user.GetRecord("Record\\SEXP\\1\\last game result"), "WIN");
    EXPECT_EQ(user.GetRecord("Record\\SEXP\\1\\rank"), "9");
    EXPECT_EQ(user.GetRecord("Record\\Star\\1\\wins"), "99") << "the other product is untouched";
}

// ResetLadder makes one removal call with the user's name and deletes every record whose key holds
// "\1\". It stamps "Velk\LadderReset" with the current time in seconds, which is kNow, and marks
// the account changed.
TEST_F(UserRecordsTest, ResetLadderRemovesEveryLadderRecord)
{
    HookLadders();
    CUser user("Alice");
    for (const char* key : {"Record\\Star\\1\\wins", "Record\\SEXP\\1\\rating", "Record\\PGL\\1\\losses",
                            "Record\\Star\\1\\last game"})
        user.SetRecord(key, "1");
    for (const char* key : {"Record\\Star\\0\\wins", "Record\\SEXP\\0\\losses", "profile\\age"})
        user.SetRecord(key, "2");
    user.ClearChanged();

    user.ResetLadder();
    EXPECT_EQ(s_calls, std::vector<std::string>{"remove Alice"});
    EXPECT_EQ(user.GetRecord("Velk\\LadderReset"), "1000000000");
    EXPECT_TRUE(user.IsChanged());
    std::string key, value;
    std::vector<std::string> left;
    for (auto pos = user.GetRecords().GetStartPosition(); pos;) {
        user.GetRecords().GetNextAssoc(pos, key, value);
        left.push_back(key);
        EXPECT_EQ(key.find("\\1\\"), std::string::npos) << key;
    }
    // Four keys remain: the three set to "2" plus the reset stamp.
    EXPECT_EQ(left.size(), 4u);
    EXPECT_EQ(user.GetRecord("Record\\Star\\0\\wins"), "2");
}

// Traced from the expected arrays: slots 0 to 2 hold the normal wins, losses and disconnects, 5 to
// 7 the ladder ones, and 8 the ladder rating. Slots 16 and 17 hold the two halves of the normal
// "last game". The unparseable ladder "last game" leaves its slots at zero, and the argument
// chooses SEXP over Star.
TEST_F(UserRecordsTest, LadderDataRecord)
{
    CUser user("Alice");
    user.SetRecord("Record\\Star\\0\\wins", "1");
    user.SetRecord("Record\\Star\\0\\losses", "2");
    user.SetRecord("Record\\Star\\0\\disconnects", "3");
    user.SetRecord("Record\\Star\\1\\wins", "5");
    user.SetRecord("Record\\Star\\1\\losses", "6");
    user.SetRecord("Record\\Star\\1\\disconnects", "7");
    user.SetRecord("Record\\Star\\1\\rating", "1508");
    user.SetRecord("Record\\Star\\0\\last game", "16 17");
    user.SetRecord("Record\\Star\\1\\last game", "garbage");
    user.SetRecord("Record\\SEXP\\1\\wins", "40");

    LadderDataRecord expected{};
    expected[0] = 1;
    expected[1] = 2;
    expected[2] = 3;
    expected[5] = 5;
    expected[6] = 6;
    expected[7] = 7;
    expected[8] = 1508;
    expected[16] = 16;
    expected[17] = 17;
    EXPECT_EQ(user.GetLadderData(false), expected);

    LadderDataRecord broodWar{};
    broodWar[5] = 40;
    EXPECT_EQ(user.GetLadderData(true), broodWar);
}

TEST_F(UserRecordsTest, ProfileTexts)
{
    CUser user("Alice");
    user.SetRecord("Record\\Star\\0\\wins", "1");
    user.SetRecord("Record\\Star\\0\\losses", "2");
    user.SetRecord("Record\\Star\\0\\disconnects", "3");
    user.SetRecord("Record\\SEXP\\1\\wins", "4");
    user.SetRecord("Record\\SEXP\\1\\losses", "5");
    user.SetRecord("Record\\SEXP\\1\\rating", "1600");
    user.SetRecord("Record\\SEXP\\1\\rank", "12");
    user.SetRecord("Record\\PGL\\0\\wins", "9");

    // The first argument chooses normal over ladder games, and the second chooses Brood War (SEXP)
    // over Star. Ladder text adds the rating and "(#rank)". So (true, true) reads normal SEXP
    // games, none of which are set, and gives 0-0-0.
    EXPECT_EQ(user.GetGamesText(true, false), "Normal Games: 1-2-3");
    EXPECT_EQ(user.GetGamesText(false, true), "Ladder Games: 4-5-0 1600 (#12)");
    EXPECT_EQ(user.GetGamesText(true, true), "Normal Games: 0-0-0");
    EXPECT_EQ(user.GetProductNormalText("PGL"), "Normal Games: 9-0-0");
    EXPECT_EQ(user.GetProductLadderText("Star"), "Ladder Games: 0-0-0 0 (#0)");
}

// The key ignores case, and a missing record counts from 0, so 5 - 7 = -2.
TEST_F(UserRecordsTest, AddToRecord)
{
    CUser user("Alice");
    user.AddToRecord("count", 5);
    user.AddToRecord("COUNT", -7);
    EXPECT_EQ(user.GetRecord("count"), "-2");
    user.SetRecord("count", "2147483647");
    user.AddToRecord("count", 1);
    EXPECT_EQ(user.GetRecord("count"), "-2147483648") << "32-bit arithmetic wraps";
}
