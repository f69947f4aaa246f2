// The link to the main server is everyone's: against the fake main server on
// loopback, a user who floods whispers to a user of another server while the
// main server reads nothing is refused once the link is backed up, the link
// stays up with the remote users, its own frames still go, and once the main
// server reads again everything queued arrives and users' lines go again. A
// bot answering the whispers of one second gets every answer across.
#include "interserver/MainServerConnection.h"

#include "foundation/PeerLog.h"
#include "foundation/ServerConfig.h"
#include "platform/Clock.h"
#include "tests/support/MainServerLinkTest.h"
#include "world/ChannelList.h"
#include "world/ChatEvent.h"
#include "world/CommandProcessor.h"
#include "world/User.h"
#include "world/UserList.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cerrno>
#include <string>

namespace {

constexpr const char* kRefusal = "1019 ERROR \"Message not sent.\"";
constexpr const char* kSentToFar = "1010 WHISPER Far ";

// What the client can read now, without waiting.
std::string Drain(int fd)
{
    std::string out;
    char buffer[65536];
    for (;;) {
        const ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got <= 0)
            return out;
        out.append(buffer, static_cast<size_t>(got));
    }
}

size_t CountOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// The name in the 32-byte field of a relay frame.
std::string RelayTarget(const Frame& frame)
{
    return std::string(PayloadText(std::span<const uint8_t>(frame.payload).first(32)));
}

class MainServerBacklogTest : public MainServerLinkTest {
protected:
    // Online, with Far logged in at another server.
    bool OnlineWithFar()
    {
        return GoOnline() && Deliver(MSG_USER_LOGIN, UserRecordBytes("Far", "10.9.9.9"));
    }
};

TEST_F(MainServerBacklogTest, AWhisperFloodWhileTheMainServerReadsNothingLeavesTheLinkUp)
{
    ASSERT_TRUE(OnlineWithFar());
    int client = -1;
    CUser* flooder = LocalChatUser("Flooder", &client);
    ASSERT_NE(flooder, nullptr);
    // The clock moves on a second after each burst, so that the flooder's own
    // allowance never holds it back: only the link's backlog does.
    ClockFreeze(1'000'000);
    const std::string text(200, 'x');
    size_t whispers = 0;
    size_t echoed = 0;
    size_t refused = 0;
    std::string got;
    while (refused == 0 && whispers < 200'000 && !theMainServer->IsClosing()) {
        for (int i = 0; i < 10; ++i, ++whispers)
            theCommandProcessor.Execute(flooder, "w Far " + text);
        ClockAdvance(1);
        got = Drain(client);
        echoed += CountOf(got, kSentToFar);
        refused += CountOf(got, kRefusal);
    }
    PumpTimes(3);
    ASSERT_TRUE(theMainServer->IsOnline()) << "after " << whispers << " whispers";
    ASSERT_GT(refused, 0u) << "after " << whispers << " whispers";
    EXPECT_GE(theMainServer->GetQueueLength(), CMainServerConnection::kUserLineBacklog);

    // From here on users' lines never take the queue past the backlog by
    // more than one frame.
    const size_t refusedBefore = refused;
    for (int i = 0; i < 1000; ++i, ++whispers) {
        theCommandProcessor.Execute(flooder, "w Far " + text);
        ASSERT_LE(theMainServer->GetQueueLength(), CMainServerConnection::kUserLineBacklog + kMaxFrameSize);
        got = Drain(client);
        echoed += CountOf(got, kSentToFar);
        refused += CountOf(got, kRefusal);
        if (i % 100 == 99)
            PumpTimes(1);
    }
    EXPECT_TRUE(theMainServer->IsOnline());
    EXPECT_GT(refused - refusedBefore, 0u);
    EXPECT_EQ(echoed + refused, whispers);
    EXPECT_GE(m_log.CountContaining("bytes wait for the mainserver"), 1);
    EXPECT_LE(m_log.CountContaining("bytes wait for the mainserver"), static_cast<int>(CPeerLog::kLinesPerMinute));

    // The link's own frames still go: a login and a channel join behind the backlog.
    int lateClient = -1;
    CUser* late = LocalChatUser("Late", &lateClient);
    ASSERT_NE(late, nullptr);
    theUserList.AnnounceLogin(late);
    theChannelList.JoinChannel(late, "Chat", nullptr, JOIN_TEXT_ERRORS);
    EXPECT_TRUE(theMainServer->IsOnline());
    EXPECT_NE(theUserList.FindUser("Far"), nullptr);

    // The main server reads again: every whisper echoed as sent arrives, then
    // the login and the join; nothing else was queued.
    size_t relayed = 0;
    bool lateLogin = false;
    bool lateJoin = false;
    while (!lateJoin) {
        std::optional<Frame> frame = m_fake.Read();
        ASSERT_TRUE(frame) << "after " << relayed << " relays";
        if (frame->type == MSG_RELAY_PACKET) {
            EXPECT_EQ(RelayTarget(*frame), "Far");
            EXPECT_FALSE(lateLogin) << "a relay behind the login";
            ++relayed;
        }
        lateLogin = lateLogin || frame->type == MSG_USER_LOGIN;
        lateJoin = lateLogin && frame->type == MSG_CHANNEL_EVENT;
    }
    EXPECT_EQ(relayed, echoed);
    ASSERT_TRUE(PumpUntil([] { return theMainServer->GetQueueLength() == 0; }));

    // Drained, the flooder's whispers go again.
    ClockAdvance(2);
    theCommandProcessor.Execute(flooder, "w Far again");
    EXPECT_NE(ReadUntil(client, "\"again\"").find(kSentToFar), std::string::npos);
    std::optional<Frame> again = m_fake.Read();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->type, MSG_RELAY_PACKET);
    EXPECT_TRUE(theMainServer->IsOnline());
}

TEST_F(MainServerBacklogTest, ABotAnswersTenWhispersOfOneSecondAcrossTheLink)
{
    ASSERT_TRUE(OnlineWithFar());
    int client = -1;
    CUser* bot = LocalChatUser("Bot", &client);
    ASSERT_NE(bot, nullptr);
    // Ten whispers of Far arrive within a second; the bot answers each.
    for (int i = 0; i < 10; ++i) {
        const ChatEventPacket question({EID_WHISPER, 0, 0, 0, 0, 0}, "Far", "question " + std::to_string(i));
        std::string field("Bot");
        field.resize(32, '\0');
        field.append(reinterpret_cast<const char*>(question.Data()), question.GetLength());
        ASSERT_TRUE(Deliver(MSG_RELAY_PACKET, field));
    }
    std::string got = ReadUntil(client, "\"question 9\"");
    ASSERT_EQ(CountOf(got, "1004 WHISPER Far "), 10u) << got;
    for (int i = 0; i < 10; ++i)
        theCommandProcessor.Execute(bot, "w Far answer " + std::to_string(i));
    for (int i = 0; i < 10; ++i) {
        std::optional<Frame> answer = m_fake.Read();
        ASSERT_TRUE(answer) << "answer " << i;
        ASSERT_EQ(answer->type, MSG_RELAY_PACKET) << "answer " << i;
        EXPECT_EQ(RelayTarget(*answer), "Far");
    }
    got = ReadUntil(client, "\"answer 9\"");
    EXPECT_EQ(CountOf(got, kSentToFar), 10u) << got;
    EXPECT_EQ(CountOf(got, "Message not sent."), 0u) << got;
}

}  // namespace
