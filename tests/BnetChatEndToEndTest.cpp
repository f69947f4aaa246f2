// Game clients against the real velksvc: chat in a channel, slash commands,
// the channel list, and games from creation to results.
#include "tests/support/ChatServerTest.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

class BnetChatEndToEnd : public ChatServerTest {
protected:
    // A client through the whole logon: hello, client tag, locale, version
    // check, a new account and the logon.
    BnetTestClient& LogOn(const std::string& name, const char* product = "RATS")
    {
        BnetTestClient& c = NewGameClient(product);
        CreateAndLogOn(c, name);
        return c;
    }

    // Enters chat (0x0A) and checks the reply's names.
    static void EnterChat(BnetTestClient& c, const std::string& name)
    {
        ASSERT_TRUE(c.Send(0x0A, BnetPayload().Str(name).Str("")));
        auto reply = c.WaitFor(0x0A);
        ASSERT_TRUE(reply.has_value());
        BnetReader r(*reply);
        EXPECT_EQ(r.Str(), name);
        r.Str();
        EXPECT_EQ(r.Str(), name);
        EXPECT_TRUE(r.Ok());
    }

    // Joins a channel and waits for the channel event; returns the channel's name.
    static std::string Join(BnetTestClient& c, uint32_t flags, const std::string& channel)
    {
        EXPECT_TRUE(c.Send(0x0C, BnetPayload().U32(flags).Str(channel)));
        auto e = c.WaitForChatEvent(7);
        return e ? e->text : std::string();
    }

    // Creates a game with one of the three create messages; returns the result word.
    static std::optional<uint32_t> CreateGame(BnetTestClient& c, uint8_t id, const std::string& name,
                                              const std::string& password, const std::string& info)
    {
        BnetPayload p;
        p.U32(0).U32(0).U32(0x0009).U32(0).U32(0);  // state 0, the flags word asks for a ladder game
        if (id == 0x1A)
            p.U32(0);
        p.Str(name).Str(password).Str(info);
        return c.ResultWord(id, p);
    }

    struct ListedGame {
        uint16_t flags = 0;
        uint16_t port = 0;
        std::vector<uint8_t> address;
        uint32_t state = 0;
        std::string name, password, info;
    };
    struct GameList {
        uint32_t count = 0;
        std::vector<ListedGame> games;
        size_t payloadSize = 0;
        bool wellFormed = false;
    };

    static std::optional<GameList> ListGames(BnetTestClient& c, const std::string& name = "")
    {
        BnetPayload p;
        p.U32(0).U32(0).U32(0).U32(0).Str(name);
        if (!c.Send(0x09, p))
            return std::nullopt;
        auto reply = c.WaitFor(0x09);
        if (!reply)
            return std::nullopt;
        GameList list;
        list.payloadSize = reply->payload.size();
        BnetReader r(*reply);
        list.count = r.U32();
        while (r.Ok() && r.Remaining() > 0) {
            ListedGame g;
            auto head = r.Bytes(32);
            if (head.size() != 32)
                break;
            g.flags = static_cast<uint16_t>(head[0] | head[1] << 8);
            EXPECT_EQ(head[8], 2);
            g.port = static_cast<uint16_t>(head[10] << 8 | head[11]);
            g.address.assign(head.begin() + 12, head.begin() + 16);
            g.state = static_cast<uint32_t>(head[24] | head[25] << 8);
            EXPECT_EQ(head[28], 100);
            g.name = r.Str();
            g.password = r.Str();
            g.info = r.Str();
            list.games.push_back(g);
        }
        list.wellFormed = r.Ok() && r.Remaining() == 0;
        return list;
    }

    static std::optional<uint32_t> StartCheck(BnetTestClient& c)
    {
        if (!c.Send(0x32))
            return std::nullopt;
        auto reply = c.WaitFor(0x32);
        if (!reply)
            return std::nullopt;
        return BnetReader(*reply).U32();
    }

    static void Report(BnetTestClient& c, const std::vector<std::pair<std::string, uint32_t>>& results,
                       const std::string& text)
    {
        BnetPayload p;
        p.U32(0).U32(static_cast<uint32_t>(results.size()));
        for (const auto& r : results)
            p.U32(r.second);
        for (const auto& r : results)
            p.Str(r.first);
        p.Str("Lost Temple").Str(text);
        ASSERT_TRUE(c.Send(0x2C, p));
    }

    static std::string Record(BnetTestClient& c, const std::string& name, const std::string& key)
    {
        auto reply = c.ReadUserData({name}, {key});
        return reply && reply->values.size() == 1 ? reply->values[0] : "<none>";
    }
};

TEST_F(BnetChatEndToEnd, TwoClientsMeetInAChannelAndSeeEachOthersTalk)
{
    BnetTestClient& alice = LogOn("alice");
    BnetTestClient& bob = LogOn("bob");
    EnterChat(alice, "alice");
    EnterChat(bob, "bob");

    // The first join picks the first numbered channel with room.
    ASSERT_TRUE(alice.Send(0x0E, BnetPayload().Str("/watch bob")));
    std::string channel = Join(alice, 1, "Brood War");
    EXPECT_EQ(channel, "Brood War Germany-1");
    // Then come the welcome, the server's status and the watch notice, in this order.
    std::vector<BnetTestClient::ChatEvent> passed;
    auto watched = alice.WaitForChatEvent(5, "", &passed);
    ASSERT_TRUE(watched.has_value());
    EXPECT_EQ(watched->text, "Watch: bob is online.");
    std::vector<std::string> notices;
    for (const BnetTestClient::ChatEvent& e : passed)
        if (e.id == 18)
            notices.push_back(e.text);
    ASSERT_EQ(notices.size(), 5u);
    EXPECT_EQ(notices[0], "Welcome to Velk (Velk Game Server).");
    EXPECT_EQ(notices[2], "This Server is hosted by  at .");
    EXPECT_TRUE(notices[3].starts_with("There are currently 2 Users online in ")) << notices[3];
    EXPECT_TRUE(notices[3].ends_with(" Channels and 0 Games.")) << notices[3];
    EXPECT_EQ(notices[4], "This Server is not connected to the Velk-Network.");
    EXPECT_EQ(Join(bob, 2, channel), channel);
    auto joined = alice.WaitForChatEvent(2, "bob");
    ASSERT_TRUE(joined.has_value()) << "alice sees bob join";

    ASSERT_TRUE(alice.Send(0x0E, BnetPayload().Str("hello bob")));
    auto talk = bob.WaitForChatEvent(5, "alice");
    ASSERT_TRUE(talk.has_value());
    EXPECT_EQ(talk->text, "hello bob");

    ASSERT_TRUE(bob.Send(0x0E, BnetPayload().Str("hi alice")));
    talk = alice.WaitForChatEvent(5, "bob");
    ASSERT_TRUE(talk.has_value());
    EXPECT_EQ(talk->text, "hi alice");

    // The channel list holds the channel and ends with an empty name.
    ASSERT_TRUE(alice.Send(0x0B));
    auto list = alice.WaitFor(0x0B);
    ASSERT_TRUE(list.has_value());
    BnetReader r(*list);
    std::vector<std::string> names;
    for (std::string name = r.Str(); r.Ok() && !name.empty(); name = r.Str())
        names.push_back(name);
    EXPECT_TRUE(r.Ok());
    EXPECT_EQ(r.Remaining(), 0u);
    EXPECT_NE(std::find(names.begin(), names.end(), channel), names.end());

    // A slash command is answered to the one who asked, as a server notice
    // (talk without a user name, as game clients show information).
    ASSERT_TRUE(bob.Send(0x0E, BnetPayload().Str("/time")));
    auto answer = bob.WaitForChatEvent(5);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->name, "");
    EXPECT_EQ(answer->text.rfind("Current local servertime is: ", 0), 0u) << answer->text;

    // Leaving chat tells the channel.
    ASSERT_TRUE(bob.Send(0x10));
    EXPECT_TRUE(alice.WaitForChatEvent(3, "bob").has_value());
}

TEST_F(BnetChatEndToEnd, EveryMemberSeesTheChannelsTalkInTheSameOrder)
{
    const std::vector<std::string> names = {"talker1", "talker2", "reader1", "reader2"};
    std::vector<BnetTestClient*> clients;
    for (const std::string& name : names) {
        clients.push_back(&LogOn(name));
        EnterChat(*clients.back(), name);
        ASSERT_EQ(Join(*clients.back(), 2, "Order"), "Order");
    }
    for (size_t i = 0; i + 1 < clients.size(); ++i)
        ASSERT_TRUE(clients[i]->WaitForChatEvent(2, names.back()).has_value());

    // Both talkers send a burst at once, so the server handles their lines
    // in the same passes and each member's lines leave together.
    constexpr int kLines = 20;
    for (int t = 0; t < 2; ++t) {
        std::vector<uint8_t> burst;
        for (int i = 0; i < kLines; ++i) {
            auto frame = BnetTestClient::Frame(0x0E, BnetPayload().Str(names[t] + " " + std::to_string(i)).Data());
            burst.insert(burst.end(), frame.begin(), frame.end());
        }
        ASSERT_TRUE(clients[t]->SendRaw(burst));
    }
    auto collect = [&](BnetTestClient& c, size_t count) {
        std::vector<std::string> lines;
        while (lines.size() < count) {
            auto e = c.WaitForChatEvent(5);
            if (!e)
                break;
            lines.push_back(e->text);
        }
        return lines;
    };
    const auto seen1 = collect(*clients[2], 2 * kLines);
    const auto seen2 = collect(*clients[3], 2 * kLines);
    ASSERT_EQ(seen1.size(), 2u * kLines);
    EXPECT_EQ(seen1, seen2);
    // Each talker's lines in the order said, and the other talker's as the readers saw them.
    for (int t = 0; t < 2; ++t) {
        std::vector<std::string> own, expected;
        for (const std::string& line : seen1)
            if (line.rfind(names[t] + " ", 0) == 0)
                own.push_back(line);
        for (int i = 0; i < kLines; ++i)
            expected.push_back(names[t] + " " + std::to_string(i));
        EXPECT_EQ(own, expected);
        std::vector<std::string> others;
        for (const std::string& line : seen1)
            if (line.rfind(names[1 - t] + " ", 0) == 0)
                others.push_back(line);
        EXPECT_EQ(collect(*clients[t], kLines), others);
    }
}

TEST_F(BnetChatEndToEnd, AGameIsCreatedListedJoinedStartedAndEndsWithResults)
{
    BnetTestClient& alice = LogOn("alice");
    BnetTestClient& bob = LogOn("bob");
    EnterChat(alice, "alice");
    EnterChat(bob, "bob");

    EXPECT_EQ(CreateGame(alice, 0x1C, "Alice Game", "", "0,0,0,0,1\rLost Temple\r"), std::optional<uint32_t>(0));
    EXPECT_EQ(CreateGame(bob, 0x1C, "alice game", "", "x"), std::optional<uint32_t>(1)) << "the name is taken";

    auto list = ListGames(bob);
    ASSERT_TRUE(list.has_value());
    ASSERT_TRUE(list->wellFormed);
    ASSERT_EQ(list->count, 1u);
    ASSERT_EQ(list->games.size(), 1u);
    const ListedGame& g = list->games[0];
    EXPECT_EQ(g.name, "Alice Game");
    EXPECT_EQ(g.password, "");
    EXPECT_EQ(g.info, "0,0,0,0,1\rLost Temple\r");
    EXPECT_EQ(g.flags, 1) << "a local game carries the flags word 1";
    EXPECT_EQ(g.port, 6112);
    EXPECT_EQ(g.address, (std::vector<uint8_t>{127, 0, 0, 1}));
    EXPECT_EQ(g.state, 4u);

    ASSERT_TRUE(bob.Send(0x22, BnetPayload().U32(0).U32(0).Str("Alice Game")));
    ASSERT_TRUE(ListGames(bob).has_value());  // a round trip: the join is handled before the start
    EXPECT_EQ(StartCheck(alice), std::optional<uint32_t>(1));
    ASSERT_TRUE(m_server.WaitForLog("0,0,0,0,1 Lost Temple "));  // the log blanks line ends
    auto started = ListGames(bob, "Alice Game");
    ASSERT_TRUE(started.has_value());
    EXPECT_EQ(started->count, 0u) << "a started game is not listed";

    Report(alice, {{"alice", 1}, {"bob", 2}}, "alice won");
    Report(bob, {{"bob", 2}, {"alice", 1}}, "bob lost");
    ASSERT_TRUE(m_server.WaitForLog("GameReport from bob:"));
    EXPECT_EQ(Record(alice, "alice", "Record\\Star\\0\\wins"), "1");
    EXPECT_EQ(Record(alice, "alice", "Record\\Star\\0\\last game result"), "WIN");
    EXPECT_EQ(Record(alice, "bob", "Record\\Star\\0\\losses"), "1");
    EXPECT_EQ(Record(alice, "bob", "Record\\Star\\0\\wins"), "") << "only the own entry of a report counts";
    EXPECT_EQ(Record(alice, "alice", "Record\\Star\\0\\losses"), "");
    EXPECT_NE(m_server.Log().find("alice WIN"), std::string::npos);
    EXPECT_NE(m_server.Log().find("bob LOSS"), std::string::npos);

    // Every player reported and left: the game is gone.
    auto gone = ListGames(alice, "Alice Game");
    ASSERT_TRUE(gone.has_value());
    EXPECT_EQ(gone->count, 0u);
}

TEST_F(BnetChatEndToEnd, AGameThatEveryPlayerLeavesIsRemoved)
{
    BnetTestClient& carol = LogOn("carol");
    BnetTestClient& dave = LogOn("dave");
    EnterChat(carol, "carol");
    EnterChat(dave, "dave");

    // The creator goes back to chat: the game has no player left.
    ASSERT_EQ(CreateGame(carol, 0x1C, "Short Game", "", "x"), std::optional<uint32_t>(0));
    ASSERT_EQ(ListGames(dave, "Short Game")->count, 1u);
    Join(carol, 2, "Lobby");
    EXPECT_EQ(ListGames(dave, "Short Game")->count, 0u);

    // The creator of a game that has not started closes it.
    ASSERT_EQ(CreateGame(carol, 0x1C, "Closed Game", "", "x"), std::optional<uint32_t>(0));
    ASSERT_EQ(ListGames(dave, "Closed Game")->count, 1u);
    ASSERT_TRUE(carol.Send(0x02));
    ASSERT_TRUE(m_server.WaitForLog("Game is Closed Game"));
    EXPECT_EQ(ListGames(dave, "Closed Game")->count, 0u);

    // A creator still in a game leaves it for the new one, whatever the create
    // form: one client cannot pile up games.
    ASSERT_EQ(CreateGame(carol, 0x1A, "First", "", "x"), std::optional<uint32_t>(1));
    ASSERT_EQ(CreateGame(carol, 0x08, "Second", "", "x"), std::optional<uint32_t>(1));
    ASSERT_EQ(CreateGame(carol, 0x1C, "Third", "", "x"), std::optional<uint32_t>(0));
    EXPECT_EQ(ListGames(dave, "First")->count, 0u);
    EXPECT_EQ(ListGames(dave, "Second")->count, 0u);
    EXPECT_EQ(ListGames(dave, "Third")->count, 1u);
    Join(carol, 2, "Lobby");

    // A game with a password is never in the open list, but found by its name.
    ASSERT_EQ(CreateGame(dave, 0x1C, "Secret", "pw", "x"), std::optional<uint32_t>(0));
    EXPECT_EQ(ListGames(carol)->count, 0u);
    EXPECT_EQ(ListGames(carol, "secret")->count, 1u);
}

TEST_F(BnetChatEndToEnd, AGameListThatWouldPassOneMessageHoldsWholeEntriesOnly)
{
    BnetTestClient& frank = LogOn("frank");
    EnterChat(frank, "frank");

    // Six creators, each entry over 1000 bytes.
    const std::string info(1000, 'i');
    for (int i = 0; i < 6; ++i) {
        std::string creator = "erin" + std::to_string(i);
        BnetTestClient& erin = LogOn(creator);
        EnterChat(erin, creator);
        ASSERT_EQ(CreateGame(erin, 0x1A, "Long " + std::to_string(i), "", info), std::optional<uint32_t>(1));
    }

    auto list = ListGames(frank);
    ASSERT_TRUE(list.has_value());
    EXPECT_TRUE(list->wellFormed) << "only whole entries";
    EXPECT_EQ(list->count, list->games.size());
    EXPECT_EQ(list->count, 3u);
    EXPECT_LE(list->payloadSize + 4, 4096u);
    for (size_t i = 0; i < list->games.size(); ++i) {
        EXPECT_EQ(list->games[i].name, "Long " + std::to_string(i));
        EXPECT_EQ(list->games[i].info, info);
    }
}

TEST_F(BnetChatEndToEnd, LadderListingAdvertisementsAndLimitedListsOnAServerWithoutLaddersOrBanners)
{
    BnetTestClient& gina = LogOn("gina");
    EnterChat(gina, "gina");

    // The ladder listing always holds ten entries, and its count says so
    // whatever the client asked for; an empty ladder gives empty entries.
    for (uint32_t asked : {0u, 1u, 10u, 20u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(asked);
        ASSERT_TRUE(gina.Send(0x2E, BnetPayload().Code("PXES").U32(0).U32(1).U32(20).U32(asked)));
        auto ladder = gina.WaitFor(0x2E);
        ASSERT_TRUE(ladder.has_value());
        BnetReader r(*ladder);
        EXPECT_EQ(r.Bytes(4), (std::vector<uint8_t>{'P', 'X', 'E', 'S'}));
        EXPECT_EQ(r.U32(), 1u);
        EXPECT_EQ(r.U32(), 1u);
        EXPECT_EQ(r.U32(), 20u);
        const uint32_t count = r.U32();
        EXPECT_EQ(count, 10u);
        for (uint32_t i = 0; i < count && r.Ok(); ++i) {
            EXPECT_EQ(r.Bytes(80), std::vector<uint8_t>(80, 0));
            EXPECT_EQ(r.Str(), "");
        }
        EXPECT_TRUE(r.Ok());
        EXPECT_EQ(r.Remaining(), 0u);
    }

    // Without banners the advertisement check is not answered.
    ASSERT_TRUE(gina.Send(0x15, BnetPayload().U32(0).U32(0).U32(0).U32(0)));
    ASSERT_TRUE(m_server.WaitForLog("pbanner null"));

    // No game of the limited kind: an empty list.
    ASSERT_TRUE(gina.Send(0x03));
    auto limited = gina.WaitFor(0x03);
    ASSERT_TRUE(limited.has_value());
    EXPECT_EQ(limited->payload, (std::vector<uint8_t>{0, 0, 0, 0}));
    // Replies come in order, so an advertisement reply would have been set aside by now.
    for (const BnetMessage& m : gina.SetAside())
        EXPECT_NE(m.id, 0x15);
}

TEST_F(BnetChatEndToEnd, StateChangesLeavingByOthersAndMalformedReports)
{
    BnetTestClient& hank = LogOn("hank");
    BnetTestClient& ida = LogOn("ida");
    EnterChat(hank, "hank");
    EnterChat(ida, "ida");
    ASSERT_EQ(CreateGame(hank, 0x1C, "Hank Game", "", "x"), std::optional<uint32_t>(0));
    ASSERT_TRUE(ida.Send(0x22, BnetPayload().U32(0).U32(0).Str("Hank Game")));

    // A create request with a state from a player already in a game only changes
    // that game's requested state, and is not answered.
    ASSERT_TRUE(hank.Send(0x1C, BnetPayload().U32(0x0C).U32(0).U32(0).U32(0).U32(0).Str("Other").Str("").Str("")));
    // Hank's own listing is served after his request, so the change is in place.
    auto listed = ListGames(hank, "Hank Game");
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->count, 1u);
    EXPECT_EQ(listed->games[0].state, 0x0Cu);
    EXPECT_EQ(ListGames(ida, "Other")->count, 0u);

    // Leaving by a player who did not create the game keeps it.
    ASSERT_TRUE(ida.Send(0x02));
    ASSERT_TRUE(m_server.WaitForLog("CloseGame from ida"));
    EXPECT_EQ(ListGames(hank, "Hank Game")->count, 1u);

    // A result count beyond the message closes that one connection with a log line.
    ASSERT_TRUE(ida.Send(0x2C, BnetPayload().U32(0).U32(1000).U32(1)));
    EXPECT_TRUE(ida.WaitClosed());
    EXPECT_TRUE(m_server.WaitForLog("Malformed message 0x2C"));
    EXPECT_EQ(ListGames(hank, "Hank Game")->count, 1u) << "the server goes on";
}

}  // namespace
