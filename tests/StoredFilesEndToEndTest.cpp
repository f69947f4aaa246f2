// The real velksvc started on damaged stored files: a ladder file whose
// entries are zeroed, a teams file of zeros and a banner list whose count
// runs past its lines. It starts, names each in the log, keeps each aside,
// and what it stores afterwards (a team game's result, the ladders at its
// stop) goes to fresh files that read, the copies aside untouched.
#include "platform/Files.h"
#include "tests/support/ChatServerTest.h"
#include "tests/support/ServerProcess.h"
#include "world/Ladder.h"
#include "world/TeamList.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <csignal>
#include <optional>
#include <string>
#include <vector>

namespace {

void LogOn(BnetTestClient& c, uint16_t port, const std::string& name)
{
    ConnectGameClient(c, port);
    ASSERT_EQ(c.CreateAccount(name, HuntertwoHash()), std::optional<uint32_t>(1));
    ASSERT_EQ(c.Logon(name, 77, c.ServerToken(), LogonProof(77, c.ServerToken(), HuntertwoHash())),
              std::optional<uint32_t>(1));
    ASSERT_TRUE(c.Send(0x0A, BnetPayload().Str(name).Str("")));
    ASSERT_TRUE(c.WaitFor(0x0A));
}

// Says the command line and waits for the reply that holds the text.
void Command(BnetTestClient& c, const std::string& line, const std::string& reply)
{
    ASSERT_TRUE(c.Send(0x0E, BnetPayload().Str(line)));
    for (int i = 0; i < 20; ++i) {
        std::optional<BnetMessage> m = c.WaitFor(0x0F);
        ASSERT_TRUE(m) << line;
        BnetReader r(*m);
        r.Bytes(24);
        r.Str();
        if (r.Str().find(reply) != std::string::npos)
            return;
    }
    FAIL() << line << ": no \"" << reply << "\"";
}

std::vector<uint8_t> Bytes(const std::string& text)
{
    return {text.begin(), text.end()};
}

}  // namespace

TEST(StoredFilesEndToEnd, DamagedFilesAreKeptAsideAndWhatIsStoredAfterwardsGoesToFreshFiles)
{
    ServerProcess server;
    server.WriteDefaultConfiguration();
    server.SetDWord("ProxySupport", 1);  // the version-check data comes without waiting for UDP
    const std::string data = server.Folder() + "/data";
    std::vector<uint8_t> ladder = CLadder::StoreFile({0, {{"Ann", 1500, 1}, {"Bob", 1400, 2}, {"Cy", 1300, 3}}});
    std::fill(ladder.begin() + 8, ladder.end(), 0);
    const std::vector<uint8_t> teams(4096, 0);
    const std::vector<uint8_t> banners = Bytes("2\r\nad000001.pcx\r\nhttp://one/\r\n");
    ASSERT_TRUE(WriteFileAtomic(data + "/ladsc.dat", ladder));
    ASSERT_TRUE(WriteFileAtomic(data + "/teams.dat", teams));
    ASSERT_TRUE(WriteFileAtomic(data + "/banners.ini", banners));

    ASSERT_TRUE(server.Start()) << server.Output();
    ASSERT_TRUE(server.WaitForLog("Setup Blizzard and Westwood listener")) << server.Log() << server.Output();
    const std::string log = server.Log();
    EXPECT_EQ(CountOf(log, "Damaged ladder file " + data + "/ladsc.dat: entry 1 of 3 has no name; kept as " + data +
                               "/ladsc.dat.bad; the ladder starts empty"),
              1u)
        << log;
    EXPECT_EQ(CountOf(log, "Damaged teams file " + data + "/teams.dat: 4092 bytes are left over after its 0 teams; "
                               "kept as " + data + "/teams.dat.bad; no teams are loaded"),
              1u);
    EXPECT_EQ(CountOf(log, "Damaged banner list " + data + "/banners.ini: it counts 2 banners but ends inside banner "
                               "2; kept as " + data + "/banners.ini.bad; no banners are shown"),
              1u);
    EXPECT_EQ(Bytes(server.ReadFile(data + "/ladsc.dat.bad")), ladder);
    EXPECT_EQ(Bytes(server.ReadFile(data + "/teams.dat.bad")), teams);
    EXPECT_EQ(Bytes(server.ReadFile(data + "/banners.ini.bad")), banners);

    // Two teams play a team game; its result is stored in a fresh teams file.
    BnetTestClient alice;
    BnetTestClient alf;
    BnetTestClient bob;
    LogOn(alice, server.GamePort(), "alice");
    LogOn(alf, server.GamePort(), "alf");
    LogOn(bob, server.GamePort(), "bob");
    Command(alice, "/team create A Alpha", "Team created.");
    Command(alice, "/team add alf", "You invited alf to your team.");
    Command(alf, "/team join Alpha", "You are now a member of the team 'Alpha'.");
    Command(bob, "/team create B Beta", "Team created.");
    BnetPayload create;
    create.U32(0).U32(0).U32(0).U32(0).U32(0).Str("Match").Str("").Str("0,0,0,0,1\rLost Temple\r");
    ASSERT_EQ(alice.ResultWord(0x1C, create), std::optional<uint32_t>(0));
    for (BnetTestClient* c : {&alf, &bob})
        ASSERT_TRUE(c->Send(0x22, BnetPayload().U32(0).U32(0).Str("Match")));
    Command(alice, "/teamgame", "alice wants this game to be a teamgame.");
    Command(alf, "/teamgame", "alf agreed to TEAMGAME");
    Command(bob, "/teamgame", "bob agreed to TEAMGAME");
    ASSERT_EQ(alice.ResultWord(0x32, BnetPayload()), std::optional<uint32_t>(1));
    for (BnetTestClient* c : {&alice, &alf, &bob}) {
        BnetPayload report;
        report.U32(0).U32(3).U32(1).U32(1).U32(2).Str("alice").Str("alf").Str("bob").Str("Lost Temple").Str("");
        ASSERT_TRUE(c->Send(0x2C, report));
    }
    ASSERT_TRUE(server.WaitForLog("Teamgame Match: Ratings adjusted")) << server.Log();
    auto stored = CTeamList::ParseFile(Bytes(server.ReadFile(data + "/teams.dat")));
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 2u);
    EXPECT_EQ((*stored)[0].m_name, "Alpha");
    EXPECT_EQ((*stored)[0].m_rating.wins, 1);
    EXPECT_EQ((*stored)[1].m_rating.losses, 1);

    // The stop saves the ladders: a fresh ladder file, the damaged one still aside.
    server.Signal(SIGTERM);
    int status = 0;
    ASSERT_TRUE(server.WaitForExit(status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    auto ladderNow = CLadder::ParseFile(Bytes(server.ReadFile(data + "/ladsc.dat")));
    ASSERT_TRUE(ladderNow);
    EXPECT_TRUE(ladderNow->m_entries.empty());
    EXPECT_EQ(Bytes(server.ReadFile(data + "/ladsc.dat.bad")), ladder);
    EXPECT_EQ(Bytes(server.ReadFile(data + "/teams.dat.bad")), teams);
    EXPECT_EQ(Bytes(server.ReadFile(data + "/banners.ini")), banners) << "the server never writes the banner list";
}
