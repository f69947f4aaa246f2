/*
 * Tests CLadderUser, which reads a serialized CUser stream and exposes the "Record\Star\1\..."
 * records as ladder fields. The helpers serialize a user with StoreStream and load it back through
 * an ArchiveReader, expecting success. Store writes the fields back only after a game result is
 * set, and streams older than version 7 leave every ladder value at zero. Loading from a
 * CTrackerUser fills the same records that its text dump lists.
 */
#include "interserver/LadderUser.h"
#include "platform/Clock.h"
#include "records/TrackerUser.h"
#include "support/StreamBytes.h"

#include <gtest/gtest.h>

namespace {

std::vector<uint8_t> StreamOf(const CUser& user)
{
    return user.StoreStream();
}

void Load(CLadderUser& ladder, const std::vector<uint8_t>& stream)
{
    ArchiveReader ar(stream);
    EXPECT_TRUE(ladder.Load(ar));
}

}  // namespace

TEST(LadderUser, ResultNames)
{
    // Codes 1 to 4 and 0 have names; any value outside 0 to 4 gives "ERROR".
    const std::pair<int, const char*> cases[] = {{-1, "ERROR"}, {0, "UNKNOWN"}, {1, "WIN"}, {2, "LOSS"},
                                                 {3, "DRAW"}, {4, "DISCONNECT"}, {5, "ERROR"}};
    for (const auto& [code, name] : cases)
        EXPECT_STREQ(CLadderUser::ResultName(code), name) << code;
}

TEST(LadderUser, LadderValuesComeFromTheRecordsOfAVersion7Stream)
{
    CUser user("Ladderman");
    user.SetRecord("Record\\Star\\1\\wins", "12");
    user.SetRecord("Record\\Star\\1\\losses", "5");
    user.SetRecord("Record\\Star\\1\\rating", "1650");
    user.SetRecord("Record\\Star\\1\\high rating", "|1700");
    user.SetRecord("Record\\Star\\1\\factor", "0.75");
    CLadderUser ladder;
    Load(ladder, StreamOf(user));
    EXPECT_EQ(ladder.m_wins, 12);
    EXPECT_EQ(ladder.m_losses, 5);
    // Games are derived as wins plus losses: 12 + 5 = 17.
    EXPECT_EQ(ladder.m_games, 17);
    EXPECT_EQ(ladder.m_rating, 1650);
    EXPECT_EQ(ladder.m_highRating, 0) << "a value behind '|' counts as 0";
    EXPECT_EQ(ladder.m_ltime, 0);
    EXPECT_DOUBLE_EQ(ladder.m_factor, 0.75);
    EXPECT_EQ(ladder.GetValue("Record\\Star\\1\\high rating"), "");
    // The second argument limits the text to its first characters: 2 of "1650" gives "16".
    EXPECT_EQ(ladder.GetValue("Record\\Star\\1\\rating", 2), "16");
    EXPECT_EQ(ladder.GetValue("missing"), "");

    // Older streams carry no ladder values.
    uint8_t hash[20] = {};
    // A version-5 stream; only the name it carries is checked.
    StreamBytes v5;
    v5.U32(5).Text("").Text("").U32(77).Text("Ancient").Text("").Text("").U32(0).Text("5.6.7.8").Fill(0, 80).Raw(hash, 20);
    CLadderUser old;
    Load(old, v5.Bytes());
    EXPECT_EQ(old.GetUser().GetName(), "Ancient");
    EXPECT_EQ(old.m_wins + old.m_losses + old.m_rating + old.m_games, 0);
}

TEST(LadderUser, StoreWritesTheLadderValuesOnlyAfterAResult)
{
    CUser user("Ladderman");
    user.SetRecord("Record\\Star\\1\\wins", "3");
    const std::vector<uint8_t> stream = StreamOf(user);

    CLadderUser untouched;
    Load(untouched, stream);
    // Changing a field without setting a game result does not mark the user changed when stored.
    untouched.m_wins = 99;
    ArchiveWriter same;
    untouched.Store(same);
    EXPECT_FALSE(untouched.IsChanged());

    CLadderUser ladder;
    Load(ladder, stream);
    ladder.m_wins = 4;
    ladder.m_losses = 2;
    ladder.m_rating = 1510;
    ladder.m_highRating = 1520;
    ladder.m_ltime = 77;
    ladder.m_factor = 0.5;
    // Result 2 is the one that enables the write and names it "LOSS" in the records.
    ladder.m_lastGameResult = 2;
    // The clock is frozen so that the "last game" record has a fixed value to compare.
    ClockFreeze(1000000000);
    ArchiveWriter written;
    ladder.Store(written);
    ClockReset();
    EXPECT_TRUE(ladder.IsChanged());

    CLadderUser back;
    Load(back, written.Bytes());
    const std::pair<const char*, const char*> expected[] = {
        {"wins", "4"},        {"losses", "2"},      {"rating", "1510"},
        {"high rating", "1520"}, {"ltime", "77"},   {"factor", "0.5"},
            {"last game result", "LOSS"}, {"last game", "29440209 1157595136"},  // file time, high half first
    };
    // Each field is read back from a fresh load of the written stream.
    for (const auto& [field, value] : expected)
        EXPECT_EQ(back.GetValue(std::string("Record\\Star\\1\\") + field), value) << field;
}

TEST(LadderUser, TrackerUserDumpListsTheRecordsInTheLaddersOrder)
{
    CUser user("Dumped");
    for (const char* key : {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"})
        user.SetRecord(key, "1");
    CTrackerUser record("Dumped", "10.0.0.1");
    record.m_userStream = StreamOf(user);
    CLadderUser ladder;
    ASSERT_TRUE(ladder.LoadFromTrackerUser(record));
    // Eleven records were set, yet the loaded user's map reports a hash table size of 10.
    EXPECT_EQ(ladder.GetUser().GetRecords().GetHashTableSize(), 10u);

    std::string dump;
    DescribeTrackerUser(record, dump);
    std::string listed;
    std::string key, value;
    const CMyMapStringToString& records = ladder.GetUser().GetRecords();
    for (auto position = records.GetStartPosition(); position;) {
        records.GetNextAssoc(position, key, value);
        listed += key + ": " + value + "\n";
    }
    // After the header lines the dump lists the records in the same order as iterating the loaded
    // user's record map.
    EXPECT_EQ(dump, "Name: Dumped\nLast IP: 10.0.0.1\nID: 0\n" + listed);
}
