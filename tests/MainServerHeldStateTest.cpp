// What a user's own actions put on the link to the main server, against the
// fake main server on loopback that stops reading: with the queue backed up,
// floods of account changes (/away, /dnd, profile writes), of channel
// changes and of new games leave the link up; the account changes are held
// and only the latest arrives once the main server reads again, or before
// the user's logout; channel changes and new games are refused with their
// protocol's failure. A user changing its account at will sends four records
// at once and then one a second.
#include "interserver/MainServerConnection.h"

#include "protocols/BnetConnection.h"
#include "records/TrackerUser.h"
#include "tests/support/BnetTestClient.h"
#include "platform/Clock.h"
#include "tests/support/MainServerLinkTest.h"
#include "world/ChannelList.h"
#include "world/CommandProcessor.h"
#include "world/User.h"
#include "world/UserList.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kFiller = 7;  // a type nobody reads: the link's own frames that back the queue up
constexpr const char* kRefusal = "1019 ERROR \"Message not sent.\"";

// The account in a record frame; one without a name when it does not read.
std::unique_ptr<CUser> AccountOf(const Frame& frame)
{
    CTrackerUser record;
    ArchiveReader in(frame.payload);
    auto account = std::make_unique<CUser>();
    if (!record.Load(in) || !account->LoadFromTrackerUser(record))
        return std::make_unique<CUser>();
    return account;
}

// What the client can read now, without waiting.
std::string Drain(int fd)
{
    std::string out;
    char buffer[65536];
    for (ssize_t got; (got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
        out.append(buffer, static_cast<size_t>(got));
    return out;
}

size_t CountOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

bool IsRecordOf(const Frame& frame, const std::string& name)
{
    return (frame.type == MSG_UPDATE_USER || frame.type == MSG_USER_RECORD) && AccountOf(frame)->GetName() == name;
}

class MainServerHeldStateTest : public MainServerLinkTest {
protected:
    void SetUp() override
    {
        MainServerLinkTest::SetUp();
        ClockFreeze(1'000'000);
        m_bnetListener = new CNetSocket;
        ASSERT_TRUE(m_bnetListener->Create(0, SOCKET_TYPE_STREAM, "127.0.0.1", 0));
        ASSERT_TRUE(m_bnetListener->Listen(4));
    }

    // Frames of the link's own until the queue is backed up.
    bool FillQueue()
    {
        const std::vector<uint8_t> filler = BuildFrame(kFiller, std::vector<uint8_t>(30000, 'f'));
        while (theMainServer->Backlog() == 0 && m_fillers < 4000) {
            if (!theMainServer->SendRaw(filler.data(), filler.size()))
                return false;
            ++m_fillers;
            PumpTimes(1);
        }
        return theMainServer->Backlog() != 0;
    }

    // The main server reads again: the frames other than fillers up to the
    // last filler.
    std::vector<Frame> ReadPastFillers()
    {
        std::vector<Frame> others;
        for (size_t seen = 0; seen < m_fillers;) {
            std::optional<Frame> frame = m_fake.Read();
            if (!frame)
                break;
            if (frame->type == kFiller)
                ++seen;
            else
                others.push_back(std::move(*frame));
        }
        m_fillers = 0;
        return others;
    }

    // A second passes; then every frame the server sends before its answer to an alive ping.
    std::vector<Frame> NextSecondsFrames()
    {
        ClockAdvance(1);
        PumpTimes(5);
        std::vector<Frame> frames;
        if (!m_fake.Send(FrameBytes(MSG_ALIVE_PING)))
            return frames;
        for (std::optional<Frame> frame = m_fake.Read(); frame && frame->type != MSG_ALIVE_PING;
             frame = m_fake.Read())
            frames.push_back(std::move(*frame));
        return frames;
    }

    // A game client logged on with a new account (password "huntertwo").
    bool BnetUser(BnetTestClient& client, const std::string& name)
    {
        const Hash20 hash = HuntertwoHash();
        if (!theUserList.CreateAccount(name, hash.data()) || !client.Connect(LocalPort(*m_bnetListener), false))
            return false;
        auto* connection = new CBnetConnection;
        if (!m_bnetListener->Accept(connection, nullptr, nullptr))
            return false;
        connection->SetEventMask(FD_READ | FD_WRITE | FD_CLOSE);
        client.Send(0x05, BnetPayload().U32(1).U32(2).U32(3).U32(4));
        if (!Await(client, 0x28))
            return false;
        const Hash20 proof = LogonProof(77, client.ServerToken(), hash);
        client.Send(0x29, BnetPayload().U32(77).U32(client.ServerToken()).Bytes(proof).Str(name));
        std::optional<BnetMessage> reply = Await(client, 0x29);
        return reply && BnetReader(*reply).U32() == 1;
    }
    std::optional<BnetMessage> Await(BnetTestClient& client, uint8_t id)
    {
        std::optional<BnetMessage> m;
        PumpUntil([&] { return (m = client.WaitFor(id, 0)).has_value(); });
        return m;
    }

    // With the queue backed up, the action many times over (the clock moves
    // on a second every hundred, so that only the backlog holds the user
    // back; the chat client reads what it is told meanwhile, into m_told);
    // the link must stay up, its queue within one frame of where the backlog
    // starts. The kernel may take more of the queue as the flood goes on (its
    // buffers for loopback grow): the queue is filled up again before each
    // action, so that every action meets a backed-up link.
    void FloodWhileBackedUp(size_t actions, const std::function<void(size_t)>& act)
    {
        ASSERT_TRUE(FillQueue());
        const size_t start = theMainServer->GetQueueLength();
        for (size_t i = 0; i < actions; ++i) {
            ASSERT_TRUE(FillQueue()) << "before action " << i;
            act(i);
            if (i % 100 == 99) {
                ClockAdvance(1);
                PumpTimes(1);
                m_told += Drain(m_chatClient);
            }
            ASSERT_TRUE(theMainServer->IsOnline()) << "after " << i << " actions";
            ASSERT_LE(theMainServer->GetQueueLength(), start + kMaxFrameSize) << "after " << i << " actions";
        }
        PumpTimes(3);
        m_told += Drain(m_chatClient);
        ASSERT_TRUE(theMainServer->IsOnline());
    }

    CNetSocket* m_bnetListener = nullptr;
    size_t m_fillers = 0;
    int m_chatClient = -1;
    std::string m_told;
};

TEST_F(MainServerHeldStateTest, AccountChangesWhileTheLinkIsBackedUpAreHeldAndOnlyTheLatestGoes)
{
    ASSERT_TRUE(GoOnline());
    CUser* chatter = LocalChatUser("Chatter", &m_chatClient);
    ASSERT_NE(chatter, nullptr);
    BnetTestClient gameClient;
    ASSERT_TRUE(BnetUser(gameClient, "Writer"));

    const std::string text(200, 'x');
    struct Change {
        const char* what;
        const char* user;
        size_t actions;
        std::function<void(size_t)> act;
        // The account as the last change left it.
        std::function<bool(const CUser&)> isLatest;
    };
    const size_t changes = 20'000;
    const size_t writes = 3'000;
    const Change kinds[] = {
        {"/away", "Chatter", changes,
         [&](size_t i) { theCommandProcessor.Execute(chatter, "away " + text + std::to_string(i)); },
         [&](const CUser& a) { return a.GetAway() && a.GetAway() == text + std::to_string(changes - 1); }},
        {"/dnd", "Chatter", changes,
         [&](size_t i) { theCommandProcessor.Execute(chatter, "dnd " + text + std::to_string(i)); },
         [&](const CUser& a) { return a.GetDnd() && a.GetDnd() == text + std::to_string(changes - 1); }},
        {"profile writes", "Writer", writes,
         [&](size_t i) {
             gameClient.Send(0x27, BnetPayload()
                                       .U32(1).U32(1).Str("")
                                       .Str("profile\\k" + std::to_string(i % 30))
                                       .Str(text + std::to_string(i)));
             if (i % 50 == 49)
                 PumpTimes(2);
             // The last write is read before the main server reads again.
             if (i == writes - 1) {
                 gameClient.Send(0x26, BnetPayload().U32(1).U32(1).U32(1).Str("").Str("profile\\k0"));
                 ASSERT_TRUE(Await(gameClient, 0x26));
             }
         },
         [&](const CUser& a) {
             return a.GetRecord("profile\\k" + std::to_string((writes - 1) % 30)) == text + std::to_string(writes - 1);
         }},
    };
    for (const Change& kind : kinds) {
        SCOPED_TRACE(kind.what);
        FloodWhileBackedUp(kind.actions, kind.act);
        // Reading again, the main server gets the latest change once.
        ReadPastFillers();
        std::vector<Frame> records;
        for (Frame& frame : NextSecondsFrames())
            if (IsRecordOf(frame, kind.user))
                records.push_back(std::move(frame));
        ASSERT_EQ(records.size(), 1u);
        EXPECT_TRUE(kind.isLatest(*AccountOf(records[0])));
        EXPECT_TRUE(theMainServer->IsOnline());
    }
    EXPECT_GE(m_log.CountContaining("is held, only the latest goes: the queue to the mainserver is backed up"), 1);
}

TEST_F(MainServerHeldStateTest, AHeldRecordGoesBeforeItsUsersLogout)
{
    ASSERT_TRUE(GoOnline());
    CUser* leaver = LocalChatUser("Leaver", &m_chatClient);
    ASSERT_NE(leaver, nullptr);
    ASSERT_TRUE(FillQueue());
    theCommandProcessor.Execute(leaver, "away first");
    theCommandProcessor.Execute(leaver, "away last");
    theUserList.Logout(leaver->GetConnection());
    ASSERT_TRUE(theMainServer->IsOnline());

    ReadPastFillers();
    std::optional<Frame> record = m_fake.Read();
    std::optional<Frame> logout = m_fake.Read();
    ASSERT_TRUE(record && logout);
    ASSERT_TRUE(IsRecordOf(*record, "Leaver")) << record->type;
    EXPECT_STREQ(AccountOf(*record)->GetAway(), "last");
    EXPECT_EQ(logout->type, MSG_USER_LOGOUT);
    EXPECT_EQ(PayloadText(logout->payload), "Leaver");
    // Nothing of it is left to come.
    for (const Frame& frame : NextSecondsFrames())
        EXPECT_FALSE(IsRecordOf(frame, "Leaver"));
}

TEST_F(MainServerHeldStateTest, ChannelChangesAndNewGamesAreRefusedWhileTheLinkIsBackedUp)
{
    ASSERT_TRUE(GoOnline());
    CUser* chatter = LocalChatUser("Hopper", &m_chatClient);
    ASSERT_NE(chatter, nullptr);
    theChannelList.JoinChannel(chatter, "Home", nullptr, JOIN_TEXT_ERRORS);
    BnetTestClient gameClient;
    ASSERT_TRUE(BnetUser(gameClient, "Maker"));
    NextSecondsFrames();  // the logons' own

    // Joins alternate between two channels; every game has a name of its own.
    const size_t joins = 30'000;
    FloodWhileBackedUp(joins,
                       [&](size_t i) { theCommandProcessor.Execute(chatter, i % 2 ? "join Home" : "join Away"); });
    EXPECT_EQ(chatter->GetChannelName(), "Home");
    EXPECT_EQ(CountOf(m_told, kRefusal), joins);

    const size_t games = 30'000;
    FloodWhileBackedUp(games, [&](size_t i) {
        gameClient.Send(0x1C, BnetPayload().U32(0).U32(0).U32(0).U32(0).U32(0).Str("g" + std::to_string(i)).Str("").Str(
                                  "info\r"));
        if (i % 50 == 49)
            PumpTimes(2);
    });
    // Each is answered as a game whose name is taken, the one failure this message has.
    size_t replies = 0;
    size_t refused = 0;
    ASSERT_TRUE(PumpUntil([&] {
        for (std::optional<BnetMessage> reply; (reply = gameClient.WaitFor(0x1C, 0));) {
            ++replies;
            refused += BnetReader(*reply).U32() == 1;
        }
        return replies == games;
    }));
    EXPECT_EQ(refused, games);
    EXPECT_EQ(theUserList.FindUser("Maker")->GetGameName(), "");

    // Nothing of either went to the main server.
    std::vector<Frame> frames = ReadPastFillers();
    for (Frame& frame : NextSecondsFrames())
        frames.push_back(std::move(frame));
    for (const Frame& frame : frames)
        EXPECT_TRUE(frame.type != MSG_CHANNEL_EVENT && frame.type != MSG_PUBLISH_GAME &&
                    frame.type != MSG_SERVER_EVENT)
            << frame.type;
    EXPECT_GE(m_log.CountContaining("A change of channel of Hopper to the network is not sent"), 1);
    EXPECT_GE(m_log.CountContaining("A new game of Maker to the network is not sent"), 1);

    // Drained, both go again.
    theCommandProcessor.Execute(chatter, "join Away");
    EXPECT_EQ(chatter->GetChannelName(), "Away");
    gameClient.Send(0x1C, BnetPayload().U32(0).U32(0).U32(0).U32(0).U32(0).Str("Later").Str("").Str("info\r"));
    std::optional<BnetMessage> made = Await(gameClient, 0x1C);
    ASSERT_TRUE(made);
    EXPECT_EQ(BnetReader(*made).U32(), 0u);
    bool joined = false;
    bool published = false;
    for (const Frame& frame : NextSecondsFrames()) {
        joined = joined || frame.type == MSG_CHANNEL_EVENT;
        published = published || frame.type == MSG_PUBLISH_GAME;
    }
    EXPECT_TRUE(joined);
    EXPECT_TRUE(published);
}

TEST_F(MainServerHeldStateTest, AUserChangingItsAccountAtWillSendsFourRecordsAtOnceThenOneASecond)
{
    ASSERT_TRUE(GoOnline());
    CUser* changer = LocalChatUser("Changer", &m_chatClient);
    ASSERT_NE(changer, nullptr);
    ClockAdvance(10);  // the logon's record is long paid for
    NextSecondsFrames();
    for (int i = 0; i < 1000; ++i) {
        theCommandProcessor.Execute(changer, "away " + std::to_string(i));
        if (i % 100 == 99)
            Drain(m_chatClient);
    }
    // The clock stands still: the burst went, the rest waits; a second later the latest goes.
    std::vector<Frame> records;
    PumpTimes(3);
    m_fake.Send(FrameBytes(MSG_ALIVE_PING));
    for (std::optional<Frame> frame = m_fake.Read(); frame && frame->type != MSG_ALIVE_PING; frame = m_fake.Read())
        if (IsRecordOf(*frame, "Changer"))
            records.push_back(std::move(*frame));
    ASSERT_EQ(records.size(), CHeldState::Allowance::kBurst);
    EXPECT_STREQ(AccountOf(records.back())->GetAway(), "3");
    records.clear();
    for (Frame& frame : NextSecondsFrames())
        if (IsRecordOf(frame, "Changer"))
            records.push_back(std::move(frame));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_STREQ(AccountOf(records[0])->GetAway(), "999");
    EXPECT_GE(m_log.CountContaining("it changes more than once a second"), 1);
}

}  // namespace
