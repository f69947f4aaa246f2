// The compressed-block messages against the scripted main server: the login
// cycle this server uploads after an accepted start-up (local users only, in
// batches that decompress to exactly their records and always fit a frame),
// the login cycle, database update and ladder ranking it receives, and the
// malformed blocks that are refused while the link stays up.
#include "interserver/BlockMessages.h"

#include "foundation/Registry.h"
#include "foundation/ServerConfig.h"
#include "interserver/CompressedBlock.h"
#include "interserver/MainServerConnection.h"
#include "platform/Clock.h"
#include "records/TrackerUser.h"
#include "tests/support/MainServerLinkTest.h"
#include "tests/support/StreamBytes.h"
#include "world/ChannelList.h"
#include "world/CommandProcessor.h"
#include "world/GameList.h"
#include "world/LadderListing.h"
#include "world/NetworkLadder.h"
#include "world/User.h"
#include "world/UserDatabase.h"
#include "world/UserDatabaseAccounts.h"
#include "world/UserList.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

// A recognisable non-zero password hash for local accounts; HoldsHash compares against it to show
// that an incoming record without a password leaves the stored one in place.
const uint8_t kHash[kPasswordHashSize] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};

// The record of an account named streamName, sent under recordName from home.
std::string RecordBytes(const std::string& recordName, const std::string& home,
                        const std::function<void(CUser&)>& fill = {}, const std::string& streamName = "")
{
    // The user is built under streamName when one is given, so the serialized stream can name a
    // different account than the record's m_name; the Ivy/Mallory and abc/ab cases rely on this
    // mismatch.
    CUser user(streamName.empty() ? recordName : streamName);
    if (fill)
        fill(user);
    CTrackerUser record;
    user.ToTrackerUser(record);
    // The name and home address are set after ToTrackerUser, so they override whatever the
    // conversion wrote.
    record.m_name = recordName;
    record.m_lastAddress = home;
    // Callers concatenate these bytes back to back to form a block's plain text, one record after
    // another.
    return Stored(record);
}

std::string BlockBytes(const std::string& plain, uint32_t count)
{
    // The count is given apart from the plain bytes, so a test can declare a record count that
    // disagrees with the data, as the 5000 case does.
    return Bytes(EncodeCompressedBlock(std::vector<uint8_t>(plain.begin(), plain.end()), count));
}

std::string Ranking(const std::vector<std::string>& names)
{
    // The ranking holds its own name count inside the plain data, which is why the block header's
    // count is 0 below.
    ArchiveWriter out;
    out.WriteCount(static_cast<uint32_t>(names.size()));
    for (const std::string& name : names)
        out.WriteString(name);
    return BlockBytes(Bytes(out.Bytes()), 0);
}

// The records of one uploaded login-cycle frame; fails the test when the block
// does not decompress to exactly its count of whole records.
std::vector<CTrackerUser> UploadedRecords(const Frame& frame)
{
    CompressedBlock block;
    std::string error;
    EXPECT_TRUE(DecodeCompressedBlock(frame.payload, block, error)) << error;
    // Records are sized by the header count. Each Load must succeed and the reader must end
    // exactly at the end, so leftover bytes or a short record both fail the test.
    std::vector<CTrackerUser> records(block.count);
    ArchiveReader in(block.plain);
    for (CTrackerUser& record : records)
        EXPECT_TRUE(record.Load(in));
    EXPECT_TRUE(in.AtEnd());
    return records;
}

bool HoldsHash(const uint8_t* hash, const uint8_t* expected)
{
    return std::equal(hash, hash + kPasswordHashSize, expected);
}

// The account the user database holds for the name.
bool StoredAccount(const std::string& name, CUser& user)
{
    CTrackerUser record;
    // Gives false when no database is open, when the name is missing or when the stored record
    // does not load into the user.
    return theUserDatabase && theUserDatabase->FindUser(name, &record) && user.LoadFromTrackerUser(record);
}

class BlockMessagesTest : public MainServerLinkTest {
protected:
    void SetUp() override
    {
        MainServerLinkTest::SetUp();
        // The network ladder is global; clearing it before and after each test keeps rankings from
        // leaking between tests.
        theNetworkLadder.Replace({});
    }
    void TearDown() override
    {
        theNetworkLadder.Replace({});
        MainServerLinkTest::TearDown();
    }

    // The login-cycle frames that come first, and the type of the frame after
    // them in next (the answer to an alive ping when nothing else follows).
    std::vector<Frame> LoginCycleFrames(uint32_t& next)
    {
        // The ping is sent after the server has queued its upload, so its answer marks the end of
        // the login-cycle frames.
        m_fake.Send(FrameBytes(MSG_ALIVE_PING));
        std::vector<Frame> frames;
        for (;;) {
            std::optional<Frame> frame = m_fake.Read();
            // A closed link yields no frame and a type of 0, which also ends the loop.
            next = frame ? frame->type : 0;
            if (next != MSG_LOGIN_CYCLE)
                return frames;
            frames.push_back(*frame);
        }
    }
};

TEST_F(BlockMessagesTest, LocalUsersGoUpInBatchesOfAHundredBeforeChannelsAndGames)
{
    // 250 checks a partial last batch, 200 checks that an exact multiple gives no empty frame, and
    // 0 checks that no cycle frame is sent at all. State is reset at the end of each pass.
    for (size_t users : {250u, 200u, 1u, 0u}) {
        SCOPED_TRACE(users);
        for (size_t i = 0; i < users; ++i)
            theUserList.Login("user" + std::to_string(i), nullptr, "1.2.3.4");
        // A remote user is never uploaded.
        auto remote = std::make_unique<CUser>("Visitor");
        // The remote user must never show up among the uploads; the consecutive user0, user1…
        // names checked below prove it was left out.
        theUserList.AddRemoteUser(std::move(remote), "10.9.9.9");
        if (users) {
            CUser* first = theUserList.FindUser("user0");
            // Putting user0 in a channel and a game makes a channel event and a game publication
            // follow the cycle, so their order after the batches can be checked.
            theChannelList.JoinChannel(first, "Chat", nullptr, JOIN_TEXT_ERRORS);
            theGameList.AddGame("Game1")->AddPlayer("user0");
        }
        ASSERT_TRUE(GoOnline());
        uint32_t next = 0;
        const std::vector<Frame> frames = LoginCycleFrames(next);

        std::vector<size_t> counts;
        size_t expected = 0;
        for (const Frame& frame : frames) {
            const std::vector<CTrackerUser> records = UploadedRecords(frame);
            counts.push_back(records.size());
            for (const CTrackerUser& record : records) {
                EXPECT_EQ(record.m_name, "user" + std::to_string(expected++));
                // Local users go up with an empty last address.
                EXPECT_EQ(record.m_lastAddress, "");
                CUser back;
                // Each uploaded record must load back into a user under its own name.
                EXPECT_TRUE(back.LoadFromTrackerUser(record, record.m_name));
            }
        }
        const std::vector<size_t> batches = users == 250   ? std::vector<size_t>{100, 100, 50}
                                            : users == 200 ? std::vector<size_t>{100, 100}
                                            : users == 1   ? std::vector<size_t>{1}
                                                           : std::vector<size_t>{};
        EXPECT_EQ(counts, batches);
        // Then the channel members and the games with their players.
        if (users) {
            EXPECT_EQ(next, MSG_CHANNEL_EVENT);
            EXPECT_EQ(m_fake.NextType(), MSG_PUBLISH_GAME);
        } else {
            EXPECT_EQ(next, MSG_ALIVE_PING);
        }
        // Dropping the link makes the next GoOnline perform a fresh upload.
        DeleteMainServerLink();
        theUserList.Reset();
        theChannelList.Reset();
        theGameList.Reset();
    }
}

TEST_F(BlockMessagesTest, LargeAccountsGoUpInSmallerBatchesThatFitAFrame)
{
    // The fixed seed makes the sizes repeatable. The characters fall in '!'..'!'+89 and are
    // random, so the profiles compress poorly and batch sizes depend on their real bulk.
    std::mt19937 random(7);
    auto noise = [&](size_t n) {
        std::string text;
        for (size_t i = 0; i < n; ++i)
            text += static_cast<char>('!' + random() % 90);
        return text;
    };
    for (int i = 0; i < 40; ++i)
        theUserList.Login("big" + std::to_string(i), nullptr, "1.2.3.4")->SetRecord("profile\\x", noise(3000));
    // One account alone is larger than a frame.
    theUserList.FindUser("big7")->SetRecord("profile\\x", noise(40000));
    ASSERT_TRUE(GoOnline());
    uint32_t next = 0;
    std::vector<std::string> names;
    for (const Frame& frame : LoginCycleFrames(next)) {
        // Every frame, header included, stays within kMaxFrameSize.
        EXPECT_LE(kFrameHeaderSize + frame.payload.size(), kMaxFrameSize);
        for (const CTrackerUser& record : UploadedRecords(frame))
            names.push_back(record.m_name);
    }
    std::vector<std::string> expected;
    for (int i = 0; i < 40; ++i)
        if (i != 7)
            expected.push_back("big" + std::to_string(i));
    // Every account except big7 goes up, in login order; the one too large is dropped alone and
    // the rest still follow.
    EXPECT_EQ(names, expected);
    EXPECT_EQ(m_log.Count("The account of big7 does not fit a login cycle frame and was not sent"), 1);
}

TEST_F(BlockMessagesTest, AReceivedLoginCycleAddsRemoteUsersButNeverReplacesLocalOnes)
{
    // A database is needed so that a record for this server's own user has somewhere to go.
    OpenUserDatabase(nullptr);
    int client = -1;
    CUser* chatter = LocalChatUser("Chatter", &client);
    ASSERT_NE(chatter, nullptr);
    chatter->SetPasswordHash(kHash);
    ASSERT_TRUE(GoOnline());

    // Six records: Dana and Fay with a home address, Eric with an empty one, Mine, a lowercase
    // "chatter" matching the local user with a profile and no password, and Ivy whose stream names
    // Mallory.
    const std::string records = RecordBytes("Dana", "10.8.8.8") + RecordBytes("Eric", "") +
                                RecordBytes("Mine", "10.1.2.3") +
                                RecordBytes("chatter", "10.8.8.8", [](CUser& u) { u.SetRecord("profile\\x", "y"); }) +
                                RecordBytes("Ivy", "10.8.8.8", {}, "Mallory") + RecordBytes("Fay", "10.8.8.8");
    ASSERT_TRUE(Deliver(MSG_LOGIN_CYCLE, BlockBytes(records, 6)));
    EXPECT_EQ(m_log.Count("Login of Dana at 10.8.8.8"), 1);
    EXPECT_EQ(m_log.Count("Login of Eric at "), 1);
    EXPECT_EQ(m_log.Count("Ignored!"), 1);
    // The summary reports the block's count of 6, even though Ivy is skipped and Mine and chatter
    // do not join the user list.
    EXPECT_EQ(m_log.Count("Logincycle. Added 6 users"), 1);
    // A record that carries another account than it names is passed over.
    EXPECT_EQ(m_log.Count("Login cycle: the account of Ivy does not read; skipped"), 1);
    EXPECT_EQ(theUserList.FindUser("Ivy"), nullptr);
    EXPECT_EQ(theUserList.FindUser("Mallory"), nullptr);
    EXPECT_FALSE(theUserDatabase->FindUser("Ivy", nullptr));
    for (const char* name : {"Dana", "Eric", "Fay"}) {
        CUser* user = theUserList.FindUser(name);
        ASSERT_NE(user, nullptr) << name;
        EXPECT_TRUE(user->IsRemote()) << name;
    }
    EXPECT_EQ(theUserList.FindUser("Dana")->GetHomeServer(), "10.8.8.8");
    EXPECT_EQ(theUserList.FindUser("Eric")->GetHomeServer(), "");
    // This server's own user reaches only the database.
    EXPECT_EQ(theUserList.FindUser("Mine"), nullptr);
    EXPECT_TRUE(theUserDatabase->FindUser("Mine", nullptr));
    // A local user stays local, and an account without a password does not empty its own.
    EXPECT_EQ(theUserList.FindUser("Chatter"), chatter);
    EXPECT_FALSE(chatter->IsRemote());
    CUser stored;
    ASSERT_TRUE(StoredAccount("Chatter", stored));
    EXPECT_TRUE(HoldsHash(stored.GetPasswordHashData(), kHash));

    // A user that came with the cycle can be whispered: the whisper goes to the main server.
    theCommandProcessor.Execute(chatter, "w Dana over the network");
    std::optional<Frame> relay;
    // Other frames, such as channel traffic, are skipped until the relay appears.
    while ((relay = m_fake.Read()) && relay->type != MSG_RELAY_PACKET) {
    }
    ASSERT_TRUE(relay);
    // The payload starts with the target's name, terminated by a NUL so it reads as a C string;
    // the whispered text follows somewhere after it.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(relay->payload.data())), "Dana");
    EXPECT_NE(Bytes(relay->payload).find("over the network"), std::string::npos);

    // An empty block is no cycle at all.
    ASSERT_TRUE(Deliver(MSG_LOGIN_CYCLE, U32(0) + U32(0) + U32(3)));
    EXPECT_EQ(m_log.Count("Logincycle. Added 3 users"), 0);
}

TEST_F(BlockMessagesTest, ADatabaseUpdateRewritesStoredAccountsAndStampsTheTime)
{
    OpenUserDatabase(nullptr);
    CUser carol("Carol");
    carol.SetPasswordHash(kHash);
    CTrackerUser carolRecord;
    carol.ToTrackerUser(carolRecord);
    ASSERT_TRUE(theUserDatabase->AddUser("Carol", carolRecord));
    int client = -1;
    CUser* chatter = LocalChatUser("Chatter", &client);
    chatter->SetPasswordHash(kHash);
    ASSERT_TRUE(GoOnline());
    // Bob arrives as a remote user through a login message, so the update has an online remote
    // user to reload.
    ASSERT_TRUE(Deliver(MSG_USER_LOGIN, UserRecordBytes("Bob", "10.9.9.9")));
    // Taken after setup, so the stamp written by the update must fall between this and the later
    // ClockNow.
    const time_t before = ClockNow();

    // Returns a fill that sets the WAR3 wins entry, so each record can be told apart after the
    // update.
    auto wins = [](const char* n) { return [n](CUser& u) { u.SetRecord("record\\WAR3\\0\\wins", n); }; };
    // The records are Carol with 12 wins; "abc" whose stream is named "ab"; "xy" also named "ab",
    // so both names are short; Bob with 4; and Chatter with 9.
    const std::string records = RecordBytes("Carol", "", wins("12")) + RecordBytes("abc", "", wins("1"), "ab") +
                                RecordBytes("xy", "", wins("1"), "ab") + RecordBytes("Bob", "", wins("4")) +
                                RecordBytes("Chatter", "", wins("9"));
    ASSERT_TRUE(Deliver(MSG_DATABASE_UPDATE, BlockBytes(records, 5)));

    CUser stored;
    ASSERT_TRUE(StoredAccount("Carol", stored));
    EXPECT_EQ(stored.GetRecord("record\\WAR3\\0\\wins"), "12");
    EXPECT_TRUE(HoldsHash(stored.GetPasswordHashData(), kHash)) << "an empty password never replaces one";
    // A stream under a name of two characters is stored under the record's
    // name; when both are that short, it is passed over.
    CUser abc;
    ASSERT_TRUE(StoredAccount("abc", abc));
    EXPECT_EQ(abc.GetName(), "abc");
    EXPECT_FALSE(theUserDatabase->FindUser("xy", nullptr));
    EXPECT_FALSE(theUserDatabase->FindUser("ab", nullptr));
    // Users online are reloaded and stay what they were.
    CUser* bob = theUserList.FindUser("Bob");
    ASSERT_NE(bob, nullptr);
    EXPECT_TRUE(bob->IsRemote());
    EXPECT_EQ(bob->GetRecord("record\\WAR3\\0\\wins"), "4");
    EXPECT_FALSE(chatter->IsRemote());
    EXPECT_EQ(chatter->GetRecord("record\\WAR3\\0\\wins"), "9");
    EXPECT_TRUE(HoldsHash(chatter->GetPasswordHashData(), kHash));

    uint32_t stamp = 0;
    // The update writes its time as a DWORD value in the registry.
    ASSERT_TRUE(CRegistry(HKEY_LOCAL_MACHINE).GetDWord("SOFTWARE\\Velk", "DB Update", stamp));
    EXPECT_GE(stamp, static_cast<uint32_t>(before));
    EXPECT_LE(stamp, static_cast<uint32_t>(ClockNow()));
}

TEST_F(BlockMessagesTest, ALadderRankingReplacesTheOldOneAndFeedsTheRanks)
{
    // With the local ladder off, ranks come from the network ladder filled by the ranking message.
    theConfig.m_bLocalLadder = 0;
    ASSERT_TRUE(GoOnline());
    ASSERT_TRUE(Deliver(MSG_LADDER_RANKING, Ranking({"Eric", "dana", "Zed"})));
    EXPECT_EQ(m_log.Count("Received Ladderranking."), 1);
    CUser dana("Dana");
    // Names match without regard to case: "dana" is second in the ranking, so Dana's rank is 2.
    // With the client tag STWW the rank is 0.
    EXPECT_EQ(dana.GetLadderRank(false), 2u);
    dana.SetClientTag("PXES");
    EXPECT_EQ(dana.GetLadderRank(true), 2u);
    dana.SetClientTag("STWW");
    EXPECT_EQ(dana.GetLadderRank(false), 0u);

    // A new ranking replaces the whole list: Eric loses his position, and ZED is found at 1
    // despite its case.
    ASSERT_TRUE(Deliver(MSG_LADDER_RANKING, Ranking({"Zed"})));
    EXPECT_EQ(theNetworkLadder.GetCount(), 1u);
    EXPECT_EQ(theNetworkLadder.GetPosition("Eric"), 0u);
    EXPECT_EQ(theNetworkLadder.GetPosition("ZED"), 1u);
}

TEST_F(BlockMessagesTest, TheNetworkLadderListingShowsTheRankedAccounts)
{
    OpenUserDatabase(nullptr);
    CUser dana("Dana");
    dana.SetRecord("Record\\Star\\1\\wins", "5");
    dana.SetRecord("Record\\Star\\1\\rating", "1500");
    dana.SetRecord("Record\\SEXP\\1\\wins", "8");
    CTrackerUser danaRecord;
    dana.ToTrackerUser(danaRecord);
    ASSERT_TRUE(theUserDatabase->AddUser("Dana", danaRecord));
    CTrackerUser damaged("Bad", "");
    // A three-byte stream that does not load as an account, so the listing has to pass over it.
    damaged.m_userStream = {7, 0, 0};
    ASSERT_TRUE(theUserDatabase->AddUser("Bad", damaged));
    ASSERT_TRUE(GoOnline());
    ASSERT_TRUE(Deliver(MSG_LADDER_RANKING, Ranking({"Eric", "dana", "Bad", "Zed"})));

    // A damaged account gives no entry; the listing goes on behind it.
    const std::vector<LadderListingEntry> entries = NetworkLadderListing(0, false);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "Eric");
    EXPECT_EQ(entries[0].record, LadderDataRecord{});
    EXPECT_EQ(entries[1].name, "dana");
    EXPECT_EQ(entries[1].record[5], 5u);
    EXPECT_EQ(entries[1].record[8], 1500u);
    EXPECT_EQ(entries[2].name, "Zed");
    EXPECT_EQ(NetworkLadderListing(1, true)[0].record[5], 8u);
    // The accounts the database lacks are asked of the main server.
    std::vector<std::string> asked;
    // Only Eric and Zed are missing from the database, so exactly two requests come, in ranking
    // order; Bad exists there and is not asked for.
    for (int i = 0; i < 2; ++i) {
        std::optional<Frame> frame = m_fake.Read();
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->type, MSG_REQUEST_USER);
        asked.push_back(std::string(PayloadText(frame->payload)));
    }
    EXPECT_EQ(asked, (std::vector<std::string>{"Eric", "Zed"}));

    // From index 95 of a hundred names: five entries, then nothing.
    std::vector<std::string> hundred;
    for (int i = 0; i < 100; ++i)
        hundred.push_back("Ranked" + std::to_string(i));
    ASSERT_TRUE(Deliver(MSG_LADDER_RANKING, Ranking(hundred)));
    // From index 95 of 100 names only five remain, the last being Ranked99; index 100 gives an
    // empty listing.
    const std::vector<LadderListingEntry> tail = NetworkLadderListing(95, true);
    ASSERT_EQ(tail.size(), 5u);
    EXPECT_EQ(tail[4].name, "Ranked99");
    EXPECT_TRUE(NetworkLadderListing(100, true).empty());
}

TEST_F(BlockMessagesTest, MalformedBlocksAreRefusedAndTheLinkStaysUp)
{
    OpenUserDatabase(nullptr);
    ASSERT_TRUE(GoOnline());
    const std::string two = RecordBytes("Gil", "10.8.8.8") + RecordBytes("Hal", "10.8.8.8");
    const std::string good = BlockBytes(two, 2);
    // The size of the zlib data behind the header; together with zlibData it lets the cases pair
    // the right bytes with a wrong header.
    const uint32_t compressed = static_cast<uint32_t>(good.size() - kBlockHeaderSize);
    const std::string zlibData = good.substr(kBlockHeaderSize);
    std::string zeros(1 << 20, '\0');
    // A megabyte of zeros compresses into a few bytes; paired below with a declared plain size of
    // 100, it inflates far past that.
    const std::string bomb = BlockBytes(zeros, 1).substr(kBlockHeaderSize);
    // The two records with their last five bytes removed, still declared as 2 records, so the
    // second one cannot be read.
    const std::string cut = BlockBytes(two.substr(0, two.size() - 5), 2);
    // The header fields, in order: compressed size, plain size, record count.
    auto head = [](uint32_t c, uint32_t p, uint32_t n) { return U32(c) + U32(p) + U32(n); };
    struct Case {
        uint32_t type;
        std::string payload;
        const char* line;
    };
    std::vector<Case> cases;
    for (uint32_t type : {MSG_LOGIN_CYCLE, MSG_DATABASE_UPDATE, MSG_LADDER_RANKING}) {
        // The declared compressed size is one more than the bytes present.
        cases.push_back({type, head(compressed + 1, static_cast<uint32_t>(two.size()), 2) + zlibData, "carries"});
        cases.push_back({type, head(static_cast<uint32_t>(bomb.size()), 100, 1) + bomb, "does not inflate"});
        // The declared plain size is one more than the data actually inflates to.
        cases.push_back({type, head(compressed, static_cast<uint32_t>(two.size()) + 1, 2) + zlibData,
                         "inflates to"});
        // A plain size near the 32-bit limit, refused before any inflating.
        cases.push_back({type, head(compressed, 0xFFFFFFF0, 2) + zlibData, "more than"});
    }
    // 5000 records cannot come from two records' bytes. Only the record-carrying messages are
    // given this case, since a ranking's header count is 0.
    cases.push_back({MSG_LOGIN_CYCLE, BlockBytes(two, 5000), "records cannot be in"});
    cases.push_back({MSG_DATABASE_UPDATE, BlockBytes(two, 5000), "records cannot be in"});
    cases.push_back({MSG_DATABASE_UPDATE, cut, "Database update: record 2 of 2 does not read"});
    // A ranking that claims nine names but holds one.
    cases.push_back({MSG_LADDER_RANKING, BlockBytes(Bytes(StreamBytes().Count(9).Text("a").Bytes()), 0),
                     "Bad packet of Type 20"});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + c.line);
        // Counting before and after lets the same log substring recur for each of the three
        // message types. Deliver must still succeed each time, so the link is never dropped.
        const int before = m_log.CountContaining(c.line);
        ASSERT_TRUE(Deliver(c.type, c.payload));
        EXPECT_EQ(m_log.CountContaining(c.line), before + 1);
    }
    // None of the refused blocks added a user or a ranking.
    EXPECT_EQ(theUserList.FindUser("Gil"), nullptr);
    EXPECT_EQ(theNetworkLadder.GetCount(), 0u);

    // A record cut short ends the cycle; the records before it are taken.
    ASSERT_TRUE(Deliver(MSG_LOGIN_CYCLE, cut));
    EXPECT_EQ(m_log.Count("Got invalid user in login. Skiping"), 1);
    // The summary still reports the block's count of 2, though only Gil, who came before the cut,
    // is added.
    EXPECT_EQ(m_log.Count("Logincycle. Added 2 users"), 1);
    EXPECT_NE(theUserList.FindUser("Gil"), nullptr);
    EXPECT_EQ(theUserList.FindUser("Hal"), nullptr);
}

}  // namespace
