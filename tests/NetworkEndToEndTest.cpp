// Two real servers in one network: both publish to the relaying main server of
// the test, a Battle.net game client logs on to the first and a terminal to the
// chat gateway of the second; they see each other's login, meet in a channel,
// whisper each other across the network (ten answers of one second all
// arrive), and an operator on the first kicks the user of the second into
// "The Void". The first server's ladder listing shows the network ladder
// ranking the main server sent. With the talk quota on, members on both
// servers hear the same lines of a user. An account that one server keeps
// after a failed save gives way to the newer record that the network holds.
#include "tests/support/BnetTestClient.h"
#include "tests/support/ChatServerTest.h"
#include "tests/support/RelayMainServer.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TerminalPeer.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

// Starts the server, configured before, on the relay, and waits for its game port.
void StartOnRelay(ServerProcess& server, const RelayMainServer& relay)
{
    ASSERT_TRUE(server.Start({"-d"}, {"VELK_MAIN_SERVER_PORT=" + std::to_string(relay.Port())})) << server.Output();
    ASSERT_TRUE(server.WaitForLog("Setup Blizzard and Westwood listener")) << server.Output();
}

// Starts a server that publishes to the relay, and waits for its game port.
void StartNetworked(ServerProcess& server, const RelayMainServer& relay, bool quota = false)
{
    server.WriteDefaultConfiguration();
    server.SetDWord("Publish Server", 1);
    server.SetString("Main Server IP", "127.0.0.1");
    server.SetDWord("ProxySupport", 1);  // the version-check data comes without waiting for UDP
    server.SetDWord("Channel Quota", quota ? 1 : 0);
    StartOnRelay(server, relay);
}

// Starts the two servers on the relay, one after the other.
void StartBoth(ServerProcess& first, ServerProcess& second, RelayMainServer& relay, bool quota = false)
{
    StartNetworked(first, relay, quota);
    ASSERT_TRUE(relay.WaitForServers(1)) << first.Log();
    StartNetworked(second, relay, quota);
    ASSERT_TRUE(relay.WaitForServers(2)) << second.Log();
}

// TRUE once a chat event whose text holds the text has come.
bool WaitForText(BnetTestClient& c, const std::string& text)
{
    for (int i = 0; i < 200; ++i) {
        std::optional<BnetMessage> m = c.WaitFor(0x0F);
        if (!m)
            return false;
        BnetReader r(*m);
        r.Bytes(24);
        r.Str();
        if (r.Str().find(text) != std::string::npos)
            return true;
    }
    return false;
}

void Say(BnetTestClient& c, const std::string& line)
{
    ASSERT_TRUE(c.Send(0x0E, BnetPayload().Str(line)));
}

// Creates the account (password "huntertwo") on the server through a game client.
void CreateAccount(const ServerProcess& server, const std::string& name)
{
    BnetTestClient maker;
    ConnectGameClient(maker, server.GamePort());
    ASSERT_EQ(maker.CreateAccount(name, HuntertwoHash()), std::optional<uint32_t>(1));
}

// Logs the terminal on to the server's chat gateway with the account, which
// puts it into "Starcraft Chat".
void LogOnTerminal(TerminalPeer& terminal, const ServerProcess& server, const std::string& name)
{
    ASSERT_TRUE(terminal.Start(server.GamePort()));
    ASSERT_TRUE(terminal.Send("\x03"));
    ASSERT_TRUE(terminal.WaitFor("Username:")) << terminal.Output();
    ASSERT_TRUE(terminal.Send(name + "\r\n") && terminal.WaitFor("Password:"));
    ASSERT_TRUE(terminal.Send("huntertwo\r\n") && terminal.WaitFor("1007 CHANNEL \"Starcraft Chat\""))
        << terminal.Output();
}

// The texts of the channel lines the terminal got from the speaker, in order.
std::vector<std::string> LinesHeard(const TerminalPeer& terminal, const std::string& speaker)
{
    std::vector<std::string> texts;
    const std::string mark = "1005 TALK " + speaker + " ";
    for (size_t at = terminal.Output().find(mark); at != std::string::npos;
         at = terminal.Output().find(mark, at + 1)) {
        const size_t open = terminal.Output().find('"', at);
        const size_t close = terminal.Output().find("\"\r\n", open);
        if (open == std::string::npos || close == std::string::npos)
            break;
        texts.push_back(terminal.Output().substr(open + 1, close - open - 1));
    }
    return texts;
}

TEST(NetworkEndToEnd, UsersOfTwoServersMeetWhisperAndAreKickedAcrossTheNetwork)
{
    RelayMainServer relay;
    relay.SetLadderRanking({"alice", "Tess", "Zed"});
    ServerProcess first;
    ServerProcess second;
    StartBoth(first, second, relay);
    const std::string firstAddress = RelayMainServer::ServerAddress(1);

    // alice on the first server, new to the network, is first on the network
    // ladder; she opens the channel Backroom.
    BnetTestClient alice;
    ConnectGameClient(alice, first.GamePort());
    ASSERT_EQ(alice.CreateAccount("alice", HuntertwoHash()), std::optional<uint32_t>(1));
    ASSERT_EQ(alice.Logon("alice", 77, alice.ServerToken(), LogonProof(77, alice.ServerToken(), HuntertwoHash())),
              std::optional<uint32_t>(1));
    ASSERT_TRUE(alice.Send(0x0A, BnetPayload().Str("alice").Str("")));
    std::optional<BnetMessage> entered = alice.WaitFor(0x0A);
    ASSERT_TRUE(entered);
    BnetReader enteredReader(*entered);
    enteredReader.Str();
    EXPECT_EQ(enteredReader.Str(), "RATS 0 1 0 0 0 0");
    ASSERT_TRUE(alice.Send(0x0C, BnetPayload().U32(2).Str("Backroom")));
    ASSERT_TRUE(alice.WaitForChatEvent(7).has_value());
    ASSERT_TRUE(second.WaitForLog("Login of alice at " + firstAddress)) << second.Log();

    // Tess's account is made on the second server; she logs on to its chat gateway.
    CreateAccount(second, "Tess");
    TerminalPeer tess;
    LogOnTerminal(tess, second, "Tess");

    // Each sees the other's login.
    const std::string secondAddress = RelayMainServer::ServerAddress(2);
    ASSERT_TRUE(first.WaitForLog("Login of Tess at " + secondAddress)) << first.Log();
    Say(alice, "/whois Tess");
    EXPECT_TRUE(WaitForText(alice, "Tess is logged in at " + secondAddress + " in "));
    // Tess asks until the second server knows alice's channel too (Backroom
    // does not show its name), so that she does not enter it as its first.
    bool inChannel = false;
    for (int i = 0; i < 100 && !inChannel; ++i) {
        tess.ClearOutput();
        ASSERT_TRUE(tess.Send("/whois alice\r\n"));
        ASSERT_TRUE(tess.WaitFor("alice is logged in at " + firstAddress + " in ")) << tess.Output();
        inChannel = tess.WaitFor("in a private channel\"", 1, 100);
    }
    ASSERT_TRUE(inChannel) << tess.Output();

    // Tess joins alice in Backroom.
    ASSERT_TRUE(tess.Send("/join Backroom\r\n"));
    ASSERT_TRUE(tess.WaitFor("1007 CHANNEL \"Backroom\"")) << tess.Output();
    EXPECT_TRUE(tess.WaitFor("1001 USER alice")) << tess.Output();
    EXPECT_TRUE(alice.WaitForChatEvent(2, "Tess").has_value());

    // Whispers both ways.
    Say(alice, "/w Tess hello from the first");
    EXPECT_TRUE(tess.WaitFor("\"hello from the first\"")) << tess.Output();
    EXPECT_NE(tess.Output().find("1004 WHISPER alice"), std::string::npos) << tess.Output();
    ASSERT_TRUE(tess.Send("/w alice hello from the second\r\n"));
    std::optional<BnetTestClient::ChatEvent> whisper = alice.WaitForChatEvent(4, "Tess");
    ASSERT_TRUE(whisper);
    EXPECT_EQ(whisper->text, "hello from the second");

    // Tess answers ten whispers of one second at once, as a bot does: every
    // answer reaches alice.
    for (int i = 0; i < 10; ++i)
        Say(alice, "/w Tess question " + std::to_string(i));
    ASSERT_TRUE(tess.WaitFor("\"question 9\"")) << tess.Output();
    std::string answers;
    for (int i = 0; i < 10; ++i)
        answers += "/w alice answer " + std::to_string(i) + "\r\n";
    ASSERT_TRUE(tess.Send(answers));
    for (int i = 0; i < 10; ++i) {
        std::optional<BnetTestClient::ChatEvent> answer = alice.WaitForChatEvent(4, "Tess");
        ASSERT_TRUE(answer) << "answer " << i << "\n" << tess.Output();
        EXPECT_EQ(answer->text, "answer " + std::to_string(i));
    }
    EXPECT_EQ(CountOf(tess.Output(), "Message not sent."), 0u) << tess.Output();

    // alice, operator of Backroom, kicks Tess: the main server passes the kick to
    // the second server, which moves her to "The Void".
    Say(alice, "/kick Tess");
    EXPECT_TRUE(tess.WaitFor("You have been kicked off the channel by alice")) << tess.Output();
    EXPECT_TRUE(tess.WaitFor("1007 CHANNEL \"The Void\"")) << tess.Output();
    EXPECT_TRUE(alice.WaitForChatEvent(3, "Tess").has_value());

    // The ladder listing of the first server is the network ladder.
    ASSERT_TRUE(alice.Send(0x2E, BnetPayload().Code("RATS").U32(0).U32(0).U32(0).U32(0)));
    std::optional<BnetMessage> ladder = alice.WaitFor(0x2E);
    ASSERT_TRUE(ladder);
    BnetReader ladderReader(*ladder);
    ladderReader.Bytes(20);
    std::vector<std::string> names;
    while (ladderReader.Ok() && ladderReader.Remaining() > 0) {
        ladderReader.Bytes(80);
        names.push_back(ladderReader.Str());
    }
    EXPECT_TRUE(ladderReader.Ok());
    EXPECT_EQ(names, (std::vector<std::string>{"alice", "Tess", "Zed", "", "", "", "", "", "", ""}));
}

// A line is checked against the talk quota by the speaker's own server only.
// Sam whispers once, then says five lines at once and the refused fifth
// again: his server refuses the fifth (the whisper does not count), lets its
// repeat through, and the members on both servers hear the same five lines.
TEST(NetworkEndToEnd, MembersOfBothServersHearTheSameLinesUnderTheTalkQuota)
{
    RelayMainServer relay;
    ServerProcess first;
    ServerProcess second;
    StartBoth(first, second, relay, true);
    CreateAccount(first, "Sam");
    CreateAccount(first, "Bob");
    CreateAccount(second, "Tess");

    // All three in "Starcraft Chat": Bob with Sam on the first server, Tess on the second.
    TerminalPeer tess;
    LogOnTerminal(tess, second, "Tess");
    TerminalPeer bob;
    LogOnTerminal(bob, first, "Bob");
    TerminalPeer sam;
    LogOnTerminal(sam, first, "Sam");
    ASSERT_TRUE(bob.WaitFor("1002 JOIN Sam")) << bob.Output();
    ASSERT_TRUE(tess.WaitFor("1002 JOIN Sam")) << tess.Output();

    ASSERT_TRUE(sam.Send("/w Tess are you there?\r\n"));
    ASSERT_TRUE(tess.WaitFor("\"are you there?\"")) << tess.Output();
    ASSERT_TRUE(sam.Send("one\r\ntwo\r\nthree\r\nfour\r\nfive\r\nfive\r\n"));
    const std::vector<std::string> expected = {"one", "two", "three", "four", "five"};
    for (TerminalPeer* member : {&bob, &tess}) {
        EXPECT_TRUE(member->WaitFor("1005 TALK Sam ", expected.size())) << member->Output();
        member->Collect(200);
        EXPECT_EQ(LinesHeard(*member, "Sam"), expected) << member->Output();
    }
    sam.Collect(200);
    EXPECT_EQ(CountOf(sam.Output(), "1019 ERROR \"Message not sent. Quota exceeded.\""), 1u) << sam.Output();
}

}  // namespace

// The main server hears of every new password. While the link is down it
// cannot, so a password change is refused with a log line and the old
// password stays, here and (untold) in the network.
TEST(NetworkEndToEnd, APasswordChangeWhileTheLinkIsDownIsRefusedAndTheOldPasswordStays)
{
    auto relay = std::make_unique<RelayMainServer>();
    ServerProcess server;
    StartNetworked(server, *relay);
    ASSERT_TRUE(relay->WaitForServers(1)) << server.Log();
    const Hash20 newHash = HashFromHex("00112233445566778899aabbccddeeff00112233");
    const Hash20 newerHash = HashFromHex("ffeeddccbbaa99887766554433221100ffeeddcc");

    BnetTestClient client;
    ConnectGameClient(client, server.GamePort());
    ASSERT_EQ(client.CreateAccount("Keeper", HuntertwoHash()), std::optional<uint32_t>(1));
    const uint32_t token = client.ServerToken();
    ASSERT_EQ(client.ChangePassword("Keeper", 9, token, LogonProof(9, token, HuntertwoHash()), newHash),
              std::optional<uint32_t>(1))
        << "with the link up";

    relay.reset();
    ASSERT_TRUE(server.WaitForLog("Connection to mainserver lost")) << server.Log();
    EXPECT_EQ(client.ChangePassword("Keeper", 9, token, LogonProof(9, token, newHash), newerHash),
              std::optional<uint32_t>(0));
    EXPECT_TRUE(server.WaitForLog("Password of Keeper not changed: the mainserver cannot be told")) << server.Log();
    EXPECT_EQ(CountOf(server.Log(), "Changepassword for Keeper"), 1u) << "only the change with the link up";

    // The account, held by this server, still logs on, with the password it had.
    EXPECT_EQ(client.Logon("Keeper", 5, token, LogonProof(5, token, newerHash)), std::optional<uint32_t>(0));
    EXPECT_EQ(client.Logon("Keeper", 5, token, LogonProof(5, token, newHash)), std::optional<uint32_t>(1));
}

// An account whose save failed at logout on the first server (its user
// database full) is kept there; meanwhile its password is changed on the
// second server, and the main server passes the change on. The first server
// drops its kept copy for the network's newer record: the new password works
// there and the old one is refused, also after a stop and a start (the stop
// does not write the stale copy over the record).
TEST(NetworkEndToEnd, AnAccountKeptAfterAFailedSaveGivesWayToTheNetworksNewerRecord)
{
    RelayMainServer relay;
    ServerProcess first;
    ServerProcess second;
    StartBoth(first, second, relay);
    CreateAccount(first, "Roamer");
    const Hash20 newHash = HashFromHex("00112233445566778899aabbccddeeff00112233");

    const std::filesystem::path data = first.Folder() + "/data/userdb.dat";
    {
        BnetTestClient roamer;
        ConnectGameClient(roamer, first.GamePort());
        const uint32_t token = roamer.ServerToken();
        ASSERT_EQ(roamer.Logon("Roamer", 5, token, LogonProof(5, token, HuntertwoHash())), std::optional<uint32_t>(1));
        ASSERT_TRUE(roamer.Send(0x27, BnetPayload().U32(1).U32(1).Str("").Str("profile\\location").Str("Harbour")));
        ASSERT_TRUE(roamer.ReadUserData({""}, {"profile\\location"}));
        // Full, sparse: the data file at its limit without taking the space.
        const uintmax_t size = std::filesystem::file_size(data);
        std::filesystem::resize_file(data, (uint64_t{1} << 32) - 16);
        roamer.Disconnect();
        ASSERT_TRUE(first.WaitForLog("Could not save Roamer in the user database")) << first.Log();
        std::filesystem::resize_file(data, size);
    }

    BnetTestClient elsewhere;
    ConnectGameClient(elsewhere, second.GamePort());
    const uint32_t token = elsewhere.ServerToken();
    ASSERT_EQ(elsewhere.ChangePassword("Roamer", 9, token, LogonProof(9, token, HuntertwoHash()), newHash),
              std::optional<uint32_t>(1));
    EXPECT_TRUE(first.WaitForLog("Unsaved changes of Roamer are dropped: the network holds a newer record"))
        << first.Log();

    auto logOnFirst = [&first](const Hash20& hash) {
        BnetTestClient client;
        ConnectGameClient(client, first.GamePort());
        const uint32_t serverToken = client.ServerToken();
        return client.Logon("Roamer", 3, serverToken, LogonProof(3, serverToken, hash));
    };
    for (bool restarted : {false, true}) {
        SCOPED_TRACE(restarted ? "after a stop and a start" : "at once");
        if (restarted) {
            first.Signal(SIGTERM);
            int status = 0;
            ASSERT_TRUE(first.WaitForExit(status));
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            StartOnRelay(first, relay);
        }
        EXPECT_EQ(logOnFirst(HuntertwoHash()), std::optional<uint32_t>(0));
        EXPECT_EQ(logOnFirst(newHash), std::optional<uint32_t>(1));
    }
}
