/*
 * Tests CUser on its own: initial values, a byte-exact version 7 stream, loading version 5 and 6
 * streams, and rejecting damaged streams while leaving the target untouched. It also covers the
 * bounds of the watch, ignore and profile data, the talk quota, the password hash, change
 * notifications, flags, client tags, record parsing and the changed mark. Expected streams are
 * built with StreamBytes. InMapOrder reproduces the record order of the records map from its hash
 * rule, so the layout test depends on that rule as well as on the fields. Hooks log each
 * notification into s_calls as a short string.
 */
#include "world/User.h"

#include "foundation/ServerConfig.h"
#include "platform/Clock.h"
#include "tests/support/StreamBytes.h"
#include "world/UserEvents.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

class UserTest : public testing::Test {
protected:
    void SetUp() override
    {
        theConfig.ResetForTest();
        theUserHooks = {};
        s_calls.clear();
    }
    void TearDown() override
    {
        theConfig.ResetForTest();
        theUserHooks = {};
        ClockReset();
    }

    static void HookAll()
    {
        // Each hook logs a word and the user name, so the exact order of notifications can be
        // compared.
        theUserHooks.userChanged = [](CUser& u) { s_calls.push_back("changed " + u.GetName()); };
        theUserHooks.sendUpdateUser = [](CUser& u) { s_calls.push_back("update " + u.GetName()); };
        theUserHooks.sendUserJoinedGame = [](const std::string& u, const std::string& g) {
            s_calls.push_back("joined " + u + " " + g);
        };
        theUserHooks.sendUserLeftGame = [](const std::string& u) { s_calls.push_back("left " + u); };
    }

    // Static, so the captureless hook lambdas can append to it.
    static std::vector<std::string> s_calls;
};

std::vector<std::string> UserTest::s_calls;

// The records map's bucket of a key, straight from the hash rule: h = h * 33 +
// byte (signed), modulo 17 buckets.
uint32_t Bucket17(const std::string& key)
{
    uint32_t h = 0;
    // The signed-char cast makes bytes of 0x80 and above add negative amounts. All the arithmetic
    // wraps in 32 bits.
    for (char c : key)
        h = h * 33 + static_cast<uint32_t>(static_cast<signed char>(c));
    return h % 17;
}

// Records in the order the map hands them out: buckets ascending, and within a
// bucket the later insert first.
std::vector<std::pair<std::string, std::string>> InMapOrder(std::vector<std::pair<std::string, std::string>> inserted)
{
    // Reversing first and then sorting stably by bucket keeps buckets ascending and puts the later
    // insert first within a bucket. For example, inserts A then B in one bucket come out as B, A.
    std::vector<std::pair<std::string, std::string>> ordered(inserted.rbegin(), inserted.rend());
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return Bucket17(a.first) < Bucket17(b.first); });
    return ordered;
}

// A fixed 20-byte password hash for the stream tests.
const uint8_t kHash[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};

}  // namespace

TEST_F(UserTest, NewAccountHasTheInitialValues)
{
    // With m_bLogPlayers on, a new named account starts logged. m_dwOwnAddress becomes its home
    // server address.
    theConfig.m_bLogPlayers = 1;
    theConfig.m_dwOwnAddress = 0x0100007F;
    CUser user("Alice");
    EXPECT_EQ(user.GetName(), "Alice");
    EXPECT_EQ(user.GetClientTag(), "RATS");
    EXPECT_EQ(user.GetVersion(), "Unknown");
    EXPECT_EQ(user.GetHomeServerAddress(), 0x0100007Fu);
    EXPECT_TRUE(user.IsLogged());
    EXPECT_FALSE(user.IsChanged());
    EXPECT_EQ(user.GetFlags(), 0u);
    EXPECT_EQ(user.GetStreamVersion(), CUser::kNoStreamVersion);
    EXPECT_EQ(user.GetAway(), nullptr);
    EXPECT_EQ(user.GetLocationText(), "VOID");
    // CheckFirstJoin is true once and false afterwards.
    EXPECT_TRUE(user.CheckFirstJoin());
    EXPECT_FALSE(user.CheckFirstJoin());
    EXPECT_FALSE(CUser().IsLogged()) << "an unnamed user is never logged";
}

// The version 7 layout, field by field, as the expected bytes are built. The flags word is 0x1204
// although 0x200 | 0x04 | 0x02 was set: 0x02 and the chat-only 0x10 are not stored, and the logged
// state is added as 0x1000. Record keys are stored lowercased; the version is the "gver" record,
// and the watch list is the "velk\watch" record.
TEST_F(UserTest, Version7StreamMatchesTheLayoutByteForByte)
{
    theConfig.m_bLogPlayers = 1;
    CUser user("Alice");
    user.SetIpAddress("10.0.0.5");
    user.SetFlags(0x200 | 0x04 | 0x02);
    user.SetChatClient();
    user.SetClientTag("PXES");
    user.SetDnd("busy");
    user.SetStatString("PXES 0 0 0 0 0 0");
    const std::string description(300, 'd');
    std::vector<std::pair<std::string, std::string>> records = {
        {"record\\star\\0\\wins", "3"},
        {"gver", "1.16"},
        {"profile\\location", "Here"},
        {"record\\sexp\\1\\rating", "1500"},
        {"profile\\description", description},
        {"velk\\watch", "Dave|"},
    };
    user.SetRecord("Record\\Star\\0\\wins", "3");
    user.SetVersion("1.16");
    user.SetRecord("profile\\Location", "Here");
    user.SetRecord("Record\\SEXP\\1\\rating", "1500");
    user.SetRecord("profile\\description", description);
    ASSERT_EQ(user.ToggleWatch("Dave"), WATCH_ADDED);
    user.ToggleIgnore("Bob");
    user.ToggleIgnore("Carol");
    user.SetPasswordHash(kHash);

    StreamBytes expected;
    expected.U32(7).U32(0).Text("Alice").U32(0x1204).Text("10.0.0.5").U32(1).Text("busy").Text("").Text("PXES")
        .Text("PXES 0 0 0 0 0 0");
    const auto ordered = InMapOrder(records);
    expected.Count(static_cast<uint32_t>(ordered.size()));
    for (const auto& [key, value] : ordered)
        expected.Text(key).Text(value);
    expected.Count(2).Text("Bob").Text("Carol").Raw(kHash, 20);

    EXPECT_EQ(user.StoreStream(), expected.Bytes());

    // Read back into a fresh account: the same account, and the same bytes again.
    theConfig.m_bLogPlayers = 0;
    CUser loaded;
    ASSERT_TRUE(loaded.LoadStream(expected.Bytes()));
    EXPECT_EQ(loaded.GetStreamVersion(), 7u);
    EXPECT_EQ(loaded.GetName(), "Alice");
    // 0x1204 is read as flags 0x200 plus 0x10, with 0x1000 taken as the logged state.
    EXPECT_EQ(loaded.GetFlags(), 0x200u | 0x10u) << "server admin stripped, chat-only shown";
    EXPECT_TRUE(loaded.IsLogged());
    EXPECT_EQ(loaded.GetWatchList(), std::vector<std::string>{"Dave"});
    EXPECT_TRUE(loaded.IsIgnoring("carol"));
    EXPECT_TRUE(loaded.CheckPasswordHash(kHash));
    EXPECT_EQ(loaded.GetRecord("PROFILE\\LOCATION"), "Here");
    EXPECT_FALSE(loaded.IsChanged());
    StreamBytes again;
    // Written again, the flags word is 0x1200: the logged bit is kept and the admin bit is not
    // restored.
    again.U32(7).U32(0).Text("Alice").U32(0x1200);  // 0x04 is gone for good
    std::vector<uint8_t> stored = loaded.StoreStream();
    ASSERT_GE(stored.size(), again.Size());
    EXPECT_TRUE(std::equal(again.Bytes().begin(), again.Bytes().end(), stored.begin()));
    // The total size matches because every other field round-trips unchanged.
    EXPECT_EQ(stored.size(), expected.Size());
}

// A version 7 load clears 0x04 and moves 0x1000 into the logged state, so GetFlags is the stored
// flags with 0x1004 masked off. For example, 0x1604 gives 0x600 and the user is logged. The second
// word is read as the account time.
TEST_F(UserTest, Version7LoadStripsServerAdminButKeepsLeagueBits)
{
    for (uint32_t flags : {0x04u, 0x604u, 0x1604u, 0x0Cu}) {
        StreamBytes s;
        s.U32(7).U32(99).Text("Eve").U32(flags).Text("").U32(0).Text("").Text("").Text("RATS").Text("")
            .Count(0).Count(0).Fill(0xAB, 20);
        CUser user;
        ASSERT_TRUE(user.LoadStream(s.Bytes())) << flags;
        EXPECT_EQ(user.GetFlags(), flags & ~0x1004u) << flags;
        EXPECT_FALSE(user.IsAdmin() && !user.IsNetworkAdmin()) << flags;
        EXPECT_EQ(user.IsLogged(), (flags & 0x1000) != 0) << flags;
        EXPECT_EQ(user.GetAccountTime(), 99u);
    }
}

// A version 6 stream has four skipped texts around the time and name, then an ignore list and 80
// bytes that are not read, with no records. Any records the user held before are dropped. Its
// flags 0x120C load as 0x208 plus 0x10.
TEST_F(UserTest, OldStreamVersionsLoad)
{
    uint8_t hash[20];
    std::memset(hash, 0x5A, sizeof hash);

    StreamBytes v6;
    v6.U32(6).Text("skip1").Text("skip2").U32(1234).Text("Oldie").Text("skip3").Text("skip4")
        .U32(0x1000 | 0x04 | 0x08 | 0x200).Text("1.2.3.4").U32(1).Text("dnd").Text("away").Text("PXES")
        .Text("stat").Count(1).Text("Pest").Fill(0x11, 40).Fill(0x22, 40).Raw(hash, 20);
    CUser user6;
    user6.SetRecord("stale", "x");
    ASSERT_TRUE(user6.LoadStream(v6.Bytes()));
    EXPECT_EQ(user6.GetStreamVersion(), 6u);
    EXPECT_EQ(user6.GetName(), "Oldie");
    EXPECT_EQ(user6.GetAccountTime(), 1234u);
    EXPECT_EQ(user6.GetFlags(), 0x208u | 0x10u);
    EXPECT_TRUE(user6.IsLogged());
    EXPECT_EQ(user6.GetIpAddress(), "1.2.3.4");
    EXPECT_STREQ(user6.GetDnd(), "dnd");
    EXPECT_STREQ(user6.GetAway(), "away");
    EXPECT_EQ(user6.GetClientTag(), "PXES");
    EXPECT_TRUE(user6.IsIgnoring("pest"));
    EXPECT_TRUE(user6.CheckPasswordHash(hash));
    EXPECT_EQ(user6.GetRecords().GetCount(), 0u) << "an old stream has no records";

    StreamBytes v5;
    // A version 5 stream ends with the flags, the address, 80 unread bytes and the hash. Without
    // 0x1000 the user is not logged, and the tag falls back to "RATS".
    v5.U32(5).Text("").Text("").U32(77).Text("Ancient").Text("").Text("").U32(0x04 | 0x400).Text("5.6.7.8")
        .Fill(0, 40).Fill(0, 40).Raw(hash, 20);
    CUser user5;
    ASSERT_TRUE(user5.LoadStream(v5.Bytes()));
    EXPECT_EQ(user5.GetStreamVersion(), 5u);
    EXPECT_EQ(user5.GetName(), "Ancient");
    EXPECT_EQ(user5.GetFlags(), 0x400u);
    EXPECT_FALSE(user5.IsLogged());
    EXPECT_EQ(user5.GetIpAddress(), "5.6.7.8");
    EXPECT_EQ(user5.GetClientTag(), "RATS");
    EXPECT_TRUE(user5.CheckPasswordHash(hash));

    // Whatever version was read, the account is written back as version 7.
    EXPECT_EQ(user5.StoreStream()[0], 7);
}

// Each damaged stream must fail to load and leave the target exactly as it was: name, records,
// unchanged mark, and no stream version. The cases are every proper prefix of a good stream,
// lengths or counts larger than the bytes left, old-version streams one hash byte short, and the
// versions 0, 1 and 4.
TEST_F(UserTest, DamagedStreamsAreNoAccount)
{
    CUser source("Alice");
    source.SetRecord("Record\\Star\\0\\wins", "3");
    source.SetRecord("profile\\age", "20");
    source.ToggleIgnore("Bob");
    source.SetPasswordHash(kHash);
    const std::vector<uint8_t> good = source.StoreStream();

    std::vector<std::vector<uint8_t>> damaged;
    // Every cut of a good stream, including cuts inside the hash.
    for (size_t n = 0; n < good.size(); ++n)
        damaged.emplace_back(good.begin(), good.begin() + static_cast<long>(n));
    auto head = [] { return StreamBytes().U32(7).U32(0); };
    damaged.push_back(head().U8(0xFF).U16(0xFFFF).U32(0x7FFFFFFF).Text("x").Bytes());  // name longer than the data
    damaged.push_back(head().U8(40).Raw("short").Bytes());
    damaged.push_back(head().Text("A").U32(0).Text("").U32(0).Text("").Text("").Text("RATS").Text("")
                          .U16(0xFFFF).U32(0xFFFFFFF0).Bytes());  // records count beyond the data
    damaged.push_back(head().Text("A").U32(0).Text("").U32(0).Text("").Text("").Text("RATS").Text("")
                          .Count(0).U16(0xFFFE).Text("x").Bytes());  // ignore count beyond the data
    // The 79 bytes fall short of the 80 unread bytes plus the 20-byte hash.
    damaged.push_back(StreamBytes().U32(6).Text("").Text("").U32(0).Text("A").Text("").Text("").U32(0).Text("")
                          .U32(0).Text("").Text("").Text("").Text("").Count(0).Fill(0, 79).Bytes());
    // Eighty unread bytes but only 19 of the hash.
    damaged.push_back(StreamBytes().U32(5).Text("").Text("").U32(0).Text("A").Text("").Text("").U32(0).Text("")
                          .Fill(0, 80).Fill(0, 19).Bytes());
    // Versions that were never written would give an account with an empty hash.
    for (uint32_t version : {0u, 1u, 4u})
        damaged.push_back(StreamBytes().U32(version).Text("A").Fill(0, 200).Bytes());

    for (size_t i = 0; i < damaged.size(); ++i) {
        CUser user("Keep");
        user.SetRecord("mine", "1");
        user.ClearChanged();
        EXPECT_FALSE(user.LoadStream(damaged[i])) << "case " << i;
        EXPECT_EQ(user.GetStreamVersion(), CUser::kNoStreamVersion) << "case " << i;
        EXPECT_EQ(user.GetName(), "Keep") << "case " << i;
        EXPECT_EQ(user.GetRecord("mine"), "1") << "case " << i;
        EXPECT_FALSE(user.IsChanged()) << "case " << i;
    }
    // The undamaged stream loads, so each failure above comes from its damage alone.
    CUser whole;
    EXPECT_TRUE(whole.LoadStream(good));
}

// The watch list holds 50 names. A toggle on a full list changes neither the list nor its record,
// and removal ignores case. Names with '|', empty names and 32-character names are refused without
// marking the account changed.
TEST_F(UserTest, WatchListHoldsFiftyValidNames)
{
    CUser user("Alice");
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(user.ToggleWatch("name" + std::to_string(i)), WATCH_ADDED);
    // Snapshot of the stored form, to show the refused toggle leaves it unchanged.
    const std::string record = user.GetRecord("Velk\\Watch");
    EXPECT_EQ(user.ToggleWatch("one-too-many"), WATCH_LIST_FULL);
    EXPECT_EQ(user.GetWatchList().size(), 50u);
    EXPECT_EQ(user.GetRecord("Velk\\Watch"), record);
    EXPECT_FALSE(user.IsWatching("one-too-many"));

    // Removal ignores case and makes room again.
    EXPECT_EQ(user.ToggleWatch("NAME7"), WATCH_REMOVED);
    EXPECT_EQ(user.ToggleWatch("one-too-many"), WATCH_ADDED);
    EXPECT_TRUE(user.IsWatching("ONE-TOO-MANY"));

    CUser other("Bob");
    for (const std::string& bad : std::vector<std::string>{"a|b", "", "|", std::string(32, 'x')})
        EXPECT_EQ(other.ToggleWatch(bad), WATCH_NAME_REFUSED) << bad;
    EXPECT_TRUE(other.GetWatchList().empty());
    EXPECT_FALSE(other.IsChanged());
}

// On load the list is rebuilt by splitting the record at '|' and stopping at the first empty
// field. So "a|b||c|" gives a and b, "|a|" gives nothing, and 60 names are cut to 50.
TEST_F(UserTest, WatchListIsRebuiltFromItsRecordOnLoad)
{
    const struct {
        const char* record;
        std::vector<std::string> names;
    } cases[] = {
        {"a|b||c|", {"a", "b"}},
        {"a|b", {"a", "b"}},
        {"", {}},
        {"|a|", {}},
    };
    for (const auto& c : cases) {
        CUser source("Alice");
        source.SetRecord("Velk\\Watch", c.record);
        CUser user;
        ASSERT_TRUE(user.LoadStream(source.StoreStream()));
        EXPECT_EQ(user.GetWatchList(), c.names) << c.record;
    }
    CUser source("Alice");
    std::string many;
    for (int i = 0; i < 60; ++i)
        many += "n" + std::to_string(i) + "|";
    source.SetRecord("Velk\\Watch", many);
    CUser user;
    ASSERT_TRUE(user.LoadStream(source.StoreStream()));
    EXPECT_EQ(user.GetWatchList().size(), 50u);
}

// Traced times after the freeze at t: four lines pass at t, t+1, t+1 and t+4, and a fifth before
// t+5 is refused. A repeat, compared ignoring case, passes once. Another repeat is refused until
// 30 seconds after it, so at t+34 it is refused and at t+35 it passes. With m_bChannelQuota off,
// every line passes.
TEST_F(UserTest, TalkQuota)
{
    theConfig.m_bChannelQuota = 1;
    ClockFreeze(1000000);
    CUser user("Alice");
    // A burst of different lines: the first four within 5 s pass, the fifth does not.
    EXPECT_TRUE(user.CheckTalkQuota("one"));
    ClockAdvance(1);
    EXPECT_TRUE(user.CheckTalkQuota("two"));
    EXPECT_TRUE(user.CheckTalkQuota("three"));
    ClockAdvance(3);
    EXPECT_TRUE(user.CheckTalkQuota("four"));
    EXPECT_FALSE(user.CheckTalkQuota("five"));
    // 5 s after the burst's first line a new burst begins.
    ClockAdvance(1);
    EXPECT_TRUE(user.CheckTalkQuota("six"));

    // A repeat passes once, then not again within 30 s of that repeat.
    EXPECT_TRUE(user.CheckTalkQuota("SIX"));
    ClockAdvance(29);
    EXPECT_FALSE(user.CheckTalkQuota("six"));
    ClockAdvance(1);
    EXPECT_TRUE(user.CheckTalkQuota("six"));
    // The repeat time is kept: a new pair of equal lines within 30 s is refused
    // at its second line.
    ClockAdvance(10);
    EXPECT_TRUE(user.CheckTalkQuota("seven"));
    EXPECT_FALSE(user.CheckTalkQuota("seven"));

    theConfig.m_bChannelQuota = 0;
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(user.CheckTalkQuota("spam"));
}

// All 20 bytes are compared: flipping the top bit of any one byte, or zeroing the first, fails. An
// account that was never given a hash does not accept this one either.
TEST_F(UserTest, PasswordHashComparesAllTwentyBytes)
{
    CUser user("Alice");
    user.SetPasswordHash(kHash);
    EXPECT_TRUE(user.IsChanged());
    EXPECT_TRUE(user.CheckPasswordHash(kHash));
    for (int i = 0; i < 20; ++i) {
        uint8_t candidate[20];
        std::memcpy(candidate, kHash, 20);
        candidate[i] ^= 0x80;
        EXPECT_FALSE(user.CheckPasswordHash(candidate)) << i;
    }
    uint8_t leadingZero[20];
    std::memcpy(leadingZero, kHash, 20);
    leadingZero[0] = 0;
    EXPECT_FALSE(user.CheckPasswordHash(leadingZero));
    EXPECT_FALSE(CUser("Nobody").CheckPasswordHash(leadingZero));
}

// Stand-alone, three "changed" come from SetGame("G1"), SetGame("") and SetLatency: setting the
// same game again does nothing, and SetAway tells no one. Networked, joining and leaving a game
// also announce it. SetAway, SetDnd and ToggleIgnore only send an update to the main server.
TEST_F(UserTest, SettersNotifyTheUsersOnlineAndTheMainServer)
{
    HookAll();
    CUser user("Alice");
    user.SetGame("G1");
    user.SetGame("G1");
    user.SetGame("");
    user.SetLatency(40);
    user.SetAway("afk");
    EXPECT_EQ(s_calls, (std::vector<std::string>{"changed Alice", "changed Alice", "changed Alice"}))
        << "a stand-alone server sends nothing to the main server";

    theConfig.m_bPublishServer = 1;
    s_calls.clear();
    user.SetGame("G1");
    user.SetGame("G1");
    user.SetGame("");
    user.SetAway("afk");
    user.SetDnd("");
    user.ToggleIgnore("Bob");
    EXPECT_EQ(s_calls, (std::vector<std::string>{"changed Alice", "joined Alice G1", "changed Alice", "left Alice",
                                                 "update Alice", "update Alice", "update Alice"}));

    s_calls.clear();
    // For a remote user only the local change notice goes out; the game is not announced.
    user.SetRemote(true);
    user.SetGame("G2");
    EXPECT_EQ(s_calls, std::vector<std::string>{"changed Alice"}) << "a remote user's game is not announced";
}

// HasFlags needs every bit asked for. Setting 0x01 and 0x02 together never yields network admin,
// whether or not the server publishes. Leaving the channel clears 0x02. GetWhere returns the
// channel for 1 and the game for 2, or "UNKNOWN" when the user is not in that kind of place.
TEST_F(UserTest, FlagsAndLocation)
{
    CUser user("Alice");
    user.SetFlags(0x02 | 0x200);
    EXPECT_TRUE(user.IsChanged());
    EXPECT_TRUE(user.HasFlags(0x202));
    EXPECT_FALSE(user.HasFlags(0x206));
    // The restricted-channel bit never grants network administration, on a
    // stand-alone server or a networked one, however often the flags change.
    for (uint32_t publish : {0u, 1u}) {
        theConfig.m_bPublishServer = publish;
        user.SetFlags(0x01);
        EXPECT_EQ(user.GetFlags(), 0x01u);
        user.SetFlags(0x01 | 0x02);
        EXPECT_FALSE(user.IsNetworkAdmin());
    }

    user.SetFlags(0x02);
    user.SetChannel("Chat");
    EXPECT_EQ(user.GetLocationText(), "Channel Chat");
    EXPECT_EQ(user.GetWhere(1), "Chat");
    EXPECT_EQ(user.GetWhere(2), "UNKNOWN");
    user.SetChannel("");
    EXPECT_EQ(user.GetFlags(), 0u) << "leaving the channel drops the operator bit";
    user.SetGame("Fun");
    EXPECT_EQ(user.GetLocationText(), "Game Fun");
    EXPECT_EQ(user.GetWhere(2), "Fun");
    EXPECT_EQ(user.GetChannel(), nullptr);
    EXPECT_EQ(user.GetGame(), nullptr);
}

// Only the last four characters of a longer tag are kept, and a lowercase tag is still recognised.
// SetChatClient sets the tag "TAHC" and flag 0x10; ClearChatOnly clears only that flag.
TEST_F(UserTest, ClientTagAndProducts)
{
    CUser user("Alice");
    user.SetClientTag("IX86PXES");
    EXPECT_EQ(user.GetClientTag(), "PXES");
    EXPECT_TRUE(user.IsBroodWar());
    user.SetClientTag("STWW");
    EXPECT_EQ(user.GetClientTag(), "STWW");
    user.SetClientTag("stww");
    EXPECT_TRUE(user.IsTiberianSun());
    CUser other("Bob");
    other.SetClientTag("STWW");
    EXPECT_TRUE(user.SameProduct(other));
    user.SetChatClient();
    EXPECT_EQ(user.GetClientTag(), "TAHC");
    EXPECT_EQ(user.GetFlags() & 0x10, 0x10u);
    user.ClearChatOnly();
    EXPECT_EQ(user.GetFlags() & 0x10, 0u);
}

// GetRecordInt ignores case and gives 0 for a missing key. GetRecordPair needs two leading
// whitespace-separated numbers, ignores trailing text and gives (0, 0) otherwise; "-1" wraps to
// 0xFFFFFFFF. SetRecordTime writes the low half as a signed number first: 0x87654321 prints as
// -2023406815, and the high half 0x01D23456 as 30553174.
TEST_F(UserTest, RecordValues)
{
    CUser user("Alice");
    user.SetRecord("Key", "12");
    EXPECT_EQ(user.GetRecordInt("KEY"), 12);
    EXPECT_EQ(user.GetRecordInt("missing"), 0);
    const struct {
        const char* text;
        uint32_t low, high;
    } pairs[] = {
        {"12", 0, 0}, {"", 0, 0}, {"5 7", 5, 7}, {"-1 3", 0xFFFFFFFF, 3}, {"  8   9xyz", 8, 9}, {"a 1", 0, 0},
    };
    for (const auto& p : pairs) {
        user.SetRecord("pair", p.text);
        EXPECT_EQ(user.GetRecordPair("pair"), std::make_pair(p.low, p.high)) << p.text;
    }
    user.SetRecordTime("pair", 0x01D2345687654321ULL);
    EXPECT_EQ(user.GetRecord("pair"), "-2023406815 30553174");
    EXPECT_EQ(user.GetRecordPair("pair"), std::make_pair(0x87654321u, 0x01D23456u));

    user.SetLocalOnly(1);
    EXPECT_TRUE(user.IsLocalOnly());
    EXPECT_EQ(user.GetRecord("velk\\localonly"), "1");
}

TEST_F(UserTest, IgnoreList)
{
    CUser user("Alice");
    // Adding yields true and removing false. The text puts ", " before each name, so it starts
    // with a comma.
    EXPECT_TRUE(user.ToggleIgnore("Bob"));
    EXPECT_TRUE(user.ToggleIgnore("Carol"));
    EXPECT_EQ(user.GetIgnoreText(), ", Bob, Carol");
    EXPECT_FALSE(user.ToggleIgnore("BOB"));
    EXPECT_EQ(user.GetIgnoreText(), ", Carol");
    EXPECT_TRUE(user.IsIgnoring("cAROL"));
    EXPECT_FALSE(user.IsIgnoring("bob"));
}

// Live adds stop at kMaxIgnoredNames, and removal makes room again. A stored list of 2001 entries,
// with one name twice in two cases, loads whole: each toggle removes one entry, and new names are
// refused while the list is over the bound. Storing then loses only the two removed entries. Each
// one was a one-byte length plus seven characters, hence 2 * (1 + 7) bytes.
TEST_F(UserTest, IgnoreListHoldsAHundredAccountNamesButKeepsALongerStoredOne)
{
    CUser user("Alice");
    for (size_t i = 0; i < CUser::kMaxIgnoredNames; ++i)
        ASSERT_EQ(user.ToggleIgnore("pest" + std::to_string(i)), IGNORE_ADDED);
    const std::string text = user.GetIgnoreText();
    EXPECT_EQ(user.ToggleIgnore("one-too-many"), IGNORE_LIST_FULL);
    EXPECT_FALSE(user.IsIgnoring("one-too-many"));
    EXPECT_EQ(user.GetIgnoreText(), text);
    EXPECT_EQ(user.ToggleIgnore("PEST7"), IGNORE_REMOVED) << "removal ignores case and makes room";
    EXPECT_EQ(user.ToggleIgnore("one-too-many"), IGNORE_ADDED);
    for (const std::string& bad : std::vector<std::string>{"two words", "a/b", std::string(32, 'x')})
        EXPECT_EQ(user.ToggleIgnore(bad), IGNORE_NAME_REFUSED) << bad;

    // A list stored before the bound is kept whole, in its order, and each
    // name (in any case) is found; only adding waits until it is short enough.
    std::vector<std::string> stored;
    for (int i = 0; i < 2000; ++i)
        stored.push_back("Stored" + std::to_string(i));
    stored.push_back("stored7");  // the same name twice, in two letter cases
    StreamBytes bytes;
    bytes.U32(7).U32(0).Text("Alice").U32(0).Text("").U32(0).Text("").Text("").Text("RATS").Text("").Count(0);
    bytes.Count(static_cast<uint32_t>(stored.size()));
    for (const std::string& name : stored)
        bytes.Text(name);
    bytes.Raw(kHash, sizeof kHash);
    CUser loaded;
    ASSERT_TRUE(loaded.LoadStream(bytes.Bytes()));
    EXPECT_TRUE(loaded.IsIgnoring("STORED1999"));
    EXPECT_FALSE(loaded.IsIgnoring("stored2000"));
    EXPECT_EQ(loaded.ToggleIgnore("newcomer"), IGNORE_LIST_FULL);
    EXPECT_EQ(loaded.ToggleIgnore("Stored7"), IGNORE_REMOVED);
    EXPECT_TRUE(loaded.IsIgnoring("Stored7")) << "its second entry still ignores the name";
    EXPECT_EQ(loaded.ToggleIgnore("Stored7"), IGNORE_REMOVED);
    EXPECT_FALSE(loaded.IsIgnoring("Stored7"));
    EXPECT_EQ(loaded.StoreStream().size(), bytes.Size() - 2 * (1 + 7)) << "nothing else is lost";
}

// The four profile texts the clients write fit beside others; more keys or
// more bytes than the bounds are refused, while replacing or shrinking what
// is there always passes, also in a profile stored larger.
TEST_F(UserTest, ProfileRecordsAreBoundedInKeysAndBytes)
{
    CUser user("Alice");
    ProfileSize size = user.GetProfileSize();
    for (const char* key : {"profile\\sex", "profile\\age", "profile\\location", "profile\\description"})
        ASSERT_TRUE(user.SetProfileRecord(key, std::string(200, 'c'), size)) << key;
    user.SetRecord("Record\\Star\\0\\wins", "3");  // other records do not count
    for (size_t i = 4; i < CUser::kMaxProfileKeys; ++i)
        ASSERT_TRUE(user.SetProfileRecord("profile\\k" + std::to_string(i), "v", size)) << i;
    EXPECT_EQ(size.keys, CUser::kMaxProfileKeys);
    EXPECT_FALSE(user.SetProfileRecord("profile\\one-too-many", "v", size));
    EXPECT_EQ(user.GetRecord("profile\\one-too-many"), "");
    EXPECT_TRUE(user.SetProfileRecord("PROFILE\\SEX", "f", size)) << "an existing key, in any case";
    EXPECT_EQ(user.GetRecord("profile\\sex"), "f");

    const size_t room = CUser::kMaxProfileBytes - size.bytes;
    const std::string key = "profile\\description";
    const std::string current = user.GetRecord(key);
    EXPECT_FALSE(user.SetProfileRecord(key, current + std::string(room + 1, 'x'), size));
    EXPECT_EQ(user.GetRecord(key), current);
    EXPECT_TRUE(user.SetProfileRecord(key, current + std::string(room, 'x'), size));
    EXPECT_EQ(size.bytes, CUser::kMaxProfileBytes);
    const ProfileSize walked = user.GetProfileSize();
    EXPECT_EQ(walked.keys, size.keys);
    EXPECT_EQ(walked.bytes, size.bytes);

    // A profile stored beyond the bounds is kept; it may shrink, never grow.
    CUser stuffed("Bob");
    for (int i = 0; i < 100; ++i)
        stuffed.SetRecord("profile\\junk" + std::to_string(i), std::string(100, 'j'));
    ProfileSize big = stuffed.GetProfileSize();
    EXPECT_EQ(big.keys, 100u);
    EXPECT_FALSE(stuffed.SetProfileRecord("profile\\new", "", big));
    EXPECT_FALSE(stuffed.SetProfileRecord("profile\\junk0", std::string(101, 'j'), big));
    EXPECT_TRUE(stuffed.SetProfileRecord("profile\\junk0", "", big));
    EXPECT_TRUE(stuffed.SetProfileRecord("profile\\junk1", std::string(100, 'k'), big));
}

TEST_F(UserTest, ChangedFlagClearsAfterSave)
{
    CUser user("Alice");
    user.SetRecord("x", "1");
    EXPECT_TRUE(user.IsChanged());
    user.ClearChanged();
    EXPECT_FALSE(user.IsChanged());
    // Toggling logging also marks the account changed.
    user.ToggleLogging();
    EXPECT_TRUE(user.IsChanged());
}

// Only what the stored account would show marks it changed: a setter that
// leaves the stream as it was (a logon's reset of the flags, a record set to
// its own value) leaves nothing to save.
TEST_F(UserTest, OnlyChangesTheStreamWouldShowMarkTheAccountChanged)
{
    const struct {
        const char* what;
        void (*change)(CUser& user);
        bool changed;
    } cases[] = {
        {"flags reset to what they are", [](CUser& u) { u.SetFlags(0x200); }, false},
        {"a flag the stream does not hold", [](CUser& u) { u.SetFlags(0x200 | 0x02); }, false},
        {"a flag the stream holds", [](CUser& u) { u.SetFlags(0); }, true},
        {"a record set to its value", [](CUser& u) { u.SetRecord("GVer", "SC 1.05"); }, false},
        {"a record set to its value in another case of key", [](CUser& u) { u.SetRecord("gver", "SC 1.05"); }, false},
        {"a record set to another value", [](CUser& u) { u.SetRecord("GVer", "BW 1.05"); }, true},
        {"a new record, even empty", [](CUser& u) { u.SetRecord("profile\\age", ""); }, true},
        {"the version set again", [](CUser& u) { u.SetVersion("SC 1.05"); }, false},
    };
    // Every case starts from flags 0x200 and "GVer" set, with the changed mark cleared, so only
    // the change under test can set it.
    for (const auto& c : cases) {
        CUser user("Alice");
        user.SetFlags(0x200);
        user.SetRecord("GVer", "SC 1.05");
        user.ClearChanged();
        c.change(user);
        EXPECT_EQ(user.IsChanged(), c.changed) << c.what;
    }
}

TEST_F(UserTest, IpAddressValueIsInHostOrder)
{
    CUser user("Alice");
    user.SetIpAddress("192.168.1.2");
    // The parsed address is kept in host order, while the home server address below stays in
    // network order.
    EXPECT_EQ(user.GetIpAddressValue(), 0xC0A80102u);
    user.SetHomeServer("10.1.2.3");
    EXPECT_EQ(user.GetHomeServer(), "10.1.2.3");
    EXPECT_EQ(user.GetHomeServerAddress(), htonl(0x0A010203u)) << "kept in network order";
}
