#include "world/TeamList.h"

#include "foundation/ClientWork.h"
#include "foundation/PeerLog.h"
#include "foundation/Registry.h"
#include "foundation/ServerConfig.h"
#include "platform/Archive.h"
#include "platform/Files.h"
#include "tests/support/TeamWorldTest.h"
#include "world/Game.h"
#include "world/GameHooks.h"
#include "world/GameList.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

namespace {

using TeamListTest = TeamWorldTest;

std::vector<uint8_t> Bytes(const std::string& text)
{
    return {text.begin(), text.end()};
}

// One team record as the file holds it, of the given version.
void WriteRecord(ArchiveWriter& out, uint32_t version, const std::string& name, const std::string& leader)
{
    out.WriteU32(version);
    for (const std::string& text : {name, std::string("mail"), leader, std::string("url"), std::string("desc")})
        out.WriteString(text);
    if (version >= 2)
        out.WriteString("AB");
    for (int32_t value : {7, 4, 3, 0, 1650})  // games, wins, losses, draws, rating
        out.WriteI32(value);
    for (uint32_t value : {900u, 1700u, 800u, 2u})  // last game, high rating, its time, last result
        out.WriteU32(value);
    out.WriteDouble(85.5);
    out.WriteCount(2);
    out.WriteString(leader);
    out.WriteString("Mate");
    out.WriteCount(1);
    out.WriteString("Guest");
}

std::vector<uint8_t> OneTeamFile(uint32_t version)
{
    ArchiveWriter out;
    out.WriteU32(1);
    WriteRecord(out, version, "Alpha", "Ann");
    return out.Take();
}

TEST_F(TeamListTest, CreatingTeamsAndMembership)
{
    ASSERT_TRUE(theTeamList.CreateTeam("Alpha", "A", "Ann"));
    EXPECT_FALSE(theTeamList.CreateTeam("ALPHA", "X", "Xena"));
    EXPECT_EQ(m_log.Count("Team: Ann created 'Alpha'"), 1);
    CTeam* alpha = theTeamList.FindTeam("alpha");
    ASSERT_TRUE(alpha);
    alpha->Invite("Al");
    alpha->Invite("AL");   // already invited
    alpha->Invite("ann");  // already a member
    EXPECT_EQ(alpha->m_invitations, std::vector<std::string>{"Al"});

    // A new leader's invitations to other teams are withdrawn.
    ASSERT_TRUE(theTeamList.CreateTeam("Beta", "B", "al"));
    EXPECT_TRUE(alpha->m_invitations.empty());
    CTeam* beta = theTeamList.FindTeam("Beta");
    EXPECT_EQ(alpha->GetId(), 1u);
    EXPECT_EQ(beta->GetId(), 2u);
    EXPECT_EQ(theTeamList.FindTeamById(2), beta);

    // Joining withdraws the joiner's invitations to every team.
    alpha->Invite("Bo");
    beta->Invite("Bo");
    beta->AddMember("bo");
    EXPECT_TRUE(alpha->m_invitations.empty());
    EXPECT_TRUE(beta->m_invitations.empty());
    EXPECT_EQ(beta->m_members, (std::vector<std::string>{"al", "bo"}));

    EXPECT_EQ(theTeamList.GetTeamNameOfPlayer("BO"), "Beta");
    EXPECT_EQ(theTeamList.GetTeamIdOfPlayer("Ann"), 1u);
    EXPECT_EQ(theTeamList.GetTeamIdOfPlayer("Nobody"), 0u);
    EXPECT_TRUE(theTeamList.IsTeamLeader("ann"));
    EXPECT_FALSE(theTeamList.IsTeamLeader("Bo"));
    EXPECT_EQ(theGameHooks.playerTeam("AL"), "Beta");
    EXPECT_EQ(theGameHooks.playerTeam("Nobody"), "");

    theTeamList.RemoveTeam("BETA");
    EXPECT_FALSE(theTeamList.TeamExists("Beta"));
    EXPECT_EQ(theTeamList.GetCount(), 1u);
}

TEST_F(TeamListTest, FileRoundTrip)
{
    ASSERT_TRUE(theTeamList.CreateTeam("Alpha", "AB", "Ann"));
    ASSERT_TRUE(theTeamList.CreateTeam("Beta", "BE", "Bob"));
    CTeam* alpha = theTeamList.FindTeam("Alpha");
    alpha->m_email = "mail";
    alpha->m_url = "url";
    alpha->m_description = "desc";
    alpha->m_members.push_back("Mate");
    alpha->m_invitations.push_back("Guest");
    alpha->m_rating = {7, 4, 3, 0, 1650, 900, 1700, 800, 2, 85.5};
    theTeamList.Save();

    // The file's bytes: the count, then each record in the order of the list.
    ArchiveWriter expected;
    expected.WriteU32(2);
    WriteRecord(expected, 2, "Alpha", "Ann");
    const std::vector<uint8_t> file = FileBytes(m_teamsFile);
    ASSERT_GT(file.size(), expected.Bytes().size());
    EXPECT_TRUE(std::equal(expected.Bytes().begin(), expected.Bytes().end(), file.begin()));

    theTeamList.ResetForTest();
    ASSERT_TRUE(theTeamList.Load(m_teamsFile));
    EXPECT_EQ(m_log.Count("2 Teams loaded."), 1);
    ASSERT_EQ(theTeamList.GetCount(), 2u);
    const CTeam* loaded = theTeamList.GetTeam(0);
    EXPECT_EQ(loaded->m_name, "Alpha");
    EXPECT_EQ(loaded->m_abbreviation, "AB");
    EXPECT_EQ(loaded->m_leader, "Ann");
    EXPECT_EQ(loaded->m_email, "mail");
    EXPECT_EQ(loaded->m_url, "url");
    EXPECT_EQ(loaded->m_description, "desc");
    EXPECT_EQ(loaded->m_members, (std::vector<std::string>{"Ann", "Mate"}));
    EXPECT_EQ(loaded->m_invitations, std::vector<std::string>{"Guest"});
    EXPECT_EQ(loaded->m_rating.wins, 4);
    EXPECT_EQ(loaded->m_rating.rating, 1650);
    EXPECT_EQ(loaded->m_rating.lastResult, 2);
    EXPECT_EQ(loaded->m_rating.deviation, 85.5);
    EXPECT_EQ(loaded->GetId(), 1u);
    EXPECT_EQ(theTeamList.GetTeam(1)->GetId(), 2u);
    // The rated team is listed in the team ladder, next to the file as "teams.txt".
    EXPECT_EQ(theTeamList.GetTeamRank("alpha"), 1u);
    EXPECT_EQ(theTeamList.GetTeamRank("Beta"), 0u);
    EXPECT_EQ(FileText(m_data + "/teams.txt"), "1\tAlpha\t1650\t900\r\n");

    theTeamList.Save();
    EXPECT_EQ(FileBytes(m_teamsFile), file);
}

TEST_F(TeamListTest, ConfigurationLoadReadsTheTeamsFileOfTheDataDirectory)
{
    ASSERT_TRUE(WriteFileAtomic(m_teamsFile, OneTeamFile(2)));
    theTeamList.ResetForTest();
    ASSERT_TRUE(CRegistry(HKEY_LOCAL_MACHINE).SetString("SOFTWARE\\Velk", "Data Directory", m_data));
    setenv("VELK_MAIN_SERVER", "Main.Example.Net", 1);
    theConfig.ResetForTest();
    StartTeams();
    theConfig.Load();
    unsetenv("VELK_MAIN_SERVER");
    EXPECT_EQ(m_log.Count("Initializing Teams."), 1);
    EXPECT_EQ(m_log.Count("1 Teams loaded."), 1);
    EXPECT_TRUE(theTeamList.TeamExists("Alpha"));
}

TEST_F(TeamListTest, VersionOneRecordHasNoAbbreviation)
{
    ASSERT_TRUE(WriteFileAtomic(m_teamsFile, OneTeamFile(1)));
    ASSERT_TRUE(theTeamList.Load(m_teamsFile));
    ASSERT_EQ(theTeamList.GetCount(), 1u);
    EXPECT_EQ(theTeamList.GetTeam(0)->m_abbreviation, "");
    EXPECT_EQ(theTeamList.GetTeam(0)->m_description, "desc");
    EXPECT_EQ(theTeamList.GetTeam(0)->m_invitations, std::vector<std::string>{"Guest"});
    theTeamList.Save();
    EXPECT_EQ(FileBytes(m_teamsFile)[4], 2) << "written as version 2";
}

TEST_F(TeamListTest, DamagedFileIsCopiedAsideAndLoadsNoTeams)
{
    std::vector<uint8_t> truncated = OneTeamFile(2);
    truncated.pop_back();
    std::vector<uint8_t> unknownVersion = OneTeamFile(3);
    std::vector<uint8_t> hugeCount = OneTeamFile(2);
    hugeCount[3] = 0x7F;
    const std::vector<std::vector<uint8_t>> cases = {truncated, unknownVersion, hugeCount, Bytes("xy")};
    for (const std::vector<uint8_t>& bytes : cases) {
        std::filesystem::remove(m_teamsFile + ".bad");
        ASSERT_TRUE(WriteFileAtomic(m_teamsFile, bytes));
        m_log.Clear();
        EXPECT_FALSE(theTeamList.Load(m_teamsFile));
        EXPECT_EQ(theTeamList.GetCount(), 0u);
        EXPECT_EQ(m_log.CountContaining("Damaged teams file"), 1);
        EXPECT_EQ(FileBytes(m_teamsFile + ".bad"), bytes);
        EXPECT_EQ(FileBytes(m_teamsFile), bytes) << "loading changes nothing";
    }
    // Once copied aside, the next change writes a good file.
    ASSERT_TRUE(theTeamList.CreateTeam("Alpha", "A", "Ann"));
    theTeamList.ResetForTest();
    EXPECT_TRUE(theTeamList.Load(m_teamsFile));
    EXPECT_TRUE(theTeamList.TeamExists("Alpha"));
}

// A symbolic link in the teams file's place is not read, nor copied aside:
// no teams are loaded, the line names the link, and the next change replaces
// the link by a file of its own; what it pointed to stays as it was.
TEST_F(TeamListTest, ALinkInTheFilesPlaceIsNotReadAndIsReplacedAtTheNextChange)
{
    const std::string elsewhere = m_data + "/elsewhere";
    ASSERT_TRUE(WriteFileAtomic(elsewhere, OneTeamFile(2)));
    ASSERT_EQ(symlink(elsewhere.c_str(), m_teamsFile.c_str()), 0);

    EXPECT_FALSE(theTeamList.Load(m_teamsFile));
    EXPECT_FALSE(theTeamList.TeamExists("Alpha"));
    EXPECT_EQ(m_log.Count("Not reading teams file " + m_teamsFile +
                          ": it is a symbolic link; no teams are loaded, and the next save replaces the link"),
              1);
    EXPECT_FALSE(std::filesystem::exists(m_teamsFile + ".bad"));

    ASSERT_TRUE(theTeamList.CreateTeam("Beta", "B", "Bob"));
    EXPECT_FALSE(std::filesystem::is_symlink(m_teamsFile));
    theTeamList.ResetForTest();
    ASSERT_TRUE(theTeamList.Load(m_teamsFile));
    EXPECT_TRUE(theTeamList.TeamExists("Beta"));
    EXPECT_FALSE(theTeamList.TeamExists("Alpha"));
    EXPECT_EQ(FileBytes(elsewhere), OneTeamFile(2));
}

TEST_F(TeamListTest, UnreadableOrUnwritableFiles)
{
    // A teams file that cannot be read is kept and never saved over: no
    // change can be stored, so none is made.
    std::filesystem::create_directory(m_teamsFile);
    EXPECT_FALSE(theTeamList.Load(m_teamsFile));
    EXPECT_FALSE(theTeamList.CreateTeam("Alpha", "A", "Ann"));
    EXPECT_FALSE(theTeamList.TeamExists("Alpha"));
    EXPECT_TRUE(std::filesystem::is_directory(m_teamsFile));
    EXPECT_GE(m_log.CountContaining("was not overwritten"), 1);

    // A missing file loads no teams; a file that cannot be written is logged,
    // and the change is undone.
    const std::string lost = m_data + "/gone/teams.dat";
    EXPECT_FALSE(theTeamList.Load(lost));
    EXPECT_EQ(theTeamList.GetCount(), 0u);
    EXPECT_EQ(m_log.CountContaining("Damaged"), 0);
    EXPECT_FALSE(theTeamList.CreateTeam("Alpha", "A", "Ann"));
    EXPECT_FALSE(theTeamList.TeamExists("Alpha"));
    EXPECT_EQ(m_log.CountContaining("Error saving teams to " + lost + ":"), 1);
    EXPECT_EQ(m_log.Count("The change to the teams could not be stored and is undone"), 2) << "both creations";
    EXPECT_EQ(m_log.CountContaining("created 'Alpha'"), 0);
}

// On a full disk a team creation fails with the teams file's error alone: it
// changes no player ladder and writes none (the team ladder has no file of
// its own); a ladder save that fails logs the file and the system's error.
TEST_F(TeamListTest, OnAFullDiskATeamCreationAndALadderSaveLogTheirOwnWriteErrors)
{
    theConfig.InitLocalLadders();
    theStarcraftLadder.Update("Ann", 1500, 1);
    SetAtomicWriteFault([](const std::string&) { return ENOSPC; });
    m_log.Clear();
    EXPECT_FALSE(theTeamList.CreateTeam("Alpha", "A", "Ann"));
    EXPECT_EQ(m_log.Count("Error saving teams to " + m_teamsFile + ":No space left on device"), 1);
    EXPECT_EQ(m_log.CountContaining("ladsc.dat") + m_log.CountContaining("ladbw.dat"), 0);

    theConfig.SaveLocalLadders();
    SetAtomicWriteFault(nullptr);
    for (const char* file : {"ladsc.dat", "ladbw.dat"})
        EXPECT_EQ(m_log.Count("Could not save ladder " + m_data + "/" + file + ": No space left on device"), 1)
            << file;
    EXPECT_EQ(m_log.Count("Ladderrating corrupt!"), 0);
}

// A team game between the teams Alpha (Ann, Al) and Beta (Bob, Bo), closed
// with the results and agreements the test sets.
class TeamGameTest : public TeamWorldTest {
protected:
    void SetUp() override
    {
        TeamWorldTest::SetUp();
        ASSERT_TRUE(theTeamList.CreateTeam("Alpha", "A", "Ann"));
        ASSERT_TRUE(theTeamList.CreateTeam("Beta", "B", "Bob"));
        ASSERT_TRUE(theTeamList.CreateTeam("Gamma", "G", "Gil"));
        theTeamList.FindTeam("Alpha")->AddMember("Al");
        theTeamList.FindTeam("Beta")->AddMember("Bo");
        m_game = theGameList.AddGame("Match");
        m_game->SetTeamGame();
    }

    // Adds a player with a result, agreed unless told otherwise.
    void Player(const std::string& name, int32_t result, bool agreed = true)
    {
        m_game->AddPlayer(name);
        m_game->SetPlayerResult(name, result);
        if (agreed)
            m_game->AgreeTeamGame(name, true);
    }

    void CloseGame()
    {
        m_log.Clear();
        theGameList.RemoveGame("Match");
        m_game = nullptr;
    }

    CGame* m_game = nullptr;
};

TEST_F(TeamGameTest, TeamGameMovesRatingsAndTheTeamLadderOnce)
{
    Player("Ann", 1);
    Player("Al", 2);  // a loser of the winning team names no losing team
    Player("Bob", 2);
    Player("Bo", -1);  // no result: a disconnect, and a loss
    RatingRecord winner;
    RatingRecord loser;
    CTeamRatings().ApplyResult(winner, loser, true);

    CloseGame();
    EXPECT_EQ(m_log.Count("Teamgame Match: Ratings adjusted"), 1);
    const CTeam* alpha = theTeamList.FindTeam("Alpha");
    const CTeam* beta = theTeamList.FindTeam("Beta");
    EXPECT_EQ(alpha->m_rating.wins, 1);
    EXPECT_EQ(alpha->m_rating.lastGame, static_cast<uint32_t>(kNow));
    EXPECT_EQ(alpha->m_rating.rating, winner.rating);
    EXPECT_GT(winner.rating, 1720);
    EXPECT_EQ(beta->m_rating.losses, 1);
    EXPECT_EQ(beta->m_rating.games, 1);
    EXPECT_EQ(beta->m_rating.lastResult, 2);
    EXPECT_EQ(beta->m_rating.rating, loser.rating);
    EXPECT_LT(loser.rating, 1720);
    EXPECT_EQ(theTeamList.FindTeam("Gamma")->m_rating.rating, 0);

    // The winner goes into the ladder with the time of its previous game.
    EXPECT_EQ(FileText(m_data + "/teams.txt"),
              "1\tAlpha\t" + std::to_string(winner.rating) + "\t0\r\n2\tBeta\t" + std::to_string(loser.rating) +
                  "\t" + std::to_string(kNow) + "\r\n");
    uint32_t count = 0;
    CRegistry(HKEY_LOCAL_MACHINE).GetDWord("SOFTWARE\\Velk", "Team Ratings Count", count);
    EXPECT_GT(count, 0u);

    // The Battle.net team ladder listing's record of the first entry.
    LadderDataRecord record{};
    std::string name;
    ASSERT_TRUE(theTeamList.GetLadderRecord(record, name, 0));
    EXPECT_EQ(name, "Alpha");
    LadderDataRecord expected{};
    expected[0] = expected[5] = 1;
    expected[3] = expected[8] = static_cast<uint32_t>(winner.rating);
    expected[16] = expected[18] = static_cast<uint32_t>(11644473600ULL * 10000000ULL);
    expected[17] = expected[19] = static_cast<uint32_t>((11644473600ULL * 10000000ULL) >> 32);
    EXPECT_EQ(record, expected);
    EXPECT_FALSE(theTeamList.GetLadderRecord(record, name, 2));
    const std::vector<LadderListingEntry> listing = TeamLadderListing(1);
    ASSERT_EQ(listing.size(), 1u);
    EXPECT_EQ(listing[0].name, "Beta");
    EXPECT_EQ(listing[0].record[6], 1u);
    EXPECT_EQ(TeamLadderListing(0).size(), 2u);
    EXPECT_TRUE(TeamLadderListing(0xFFFFFFFF).empty());

    // The new ratings are in the teams file at once.
    theTeamList.ResetForTest();
    ASSERT_TRUE(theTeamList.Load(m_teamsFile));
    EXPECT_EQ(theTeamList.FindTeam("Alpha")->m_rating.rating, winner.rating);
    EXPECT_EQ(theTeamList.GetTeamRank("Beta"), 2u);
}

TEST_F(TeamGameTest, GamesThatAreNoTwoTeamGameChangeNothing)
{
    struct Case {
        std::vector<std::tuple<std::string, int32_t, bool>> players;
        std::string log;
    };
    const Case cases[] = {
        {{{"Ann", 2, true}, {"Bob", 2, true}}, "Teamgame Match: no winner"},
        {{{"Zed", 1, true}, {"Bob", 2, true}}, "Teamgame Match: Winner Zed not in a team"},
        {{{"Ann", 1, true}, {"Zed", 2, true}}, "Teamgame Match: Zed not in a team"},
        {{{"Ann", 1, true}, {"Bob", 2, false}}, "Teamgame Match: Bob did not agree to team game"},
        {{{"Ann", 1, true}, {"Bob", 1, true}}, "Teamgame Match: Couldn't determine winning team"},
        {{{"Ann", 1, true}, {"Bob", 2, true}, {"Gil", 2, true}}, "Teamgame Match: more than 2 teams involved!"},
        {{{"Ann", 1, true}, {"Al", 2, true}}, "Only one team in teamgame!"},
    };
    for (const Case& c : cases) {
        if (!m_game) {
            m_game = theGameList.AddGame("Match");
            m_game->SetTeamGame();
        }
        for (const auto& [name, result, agreed] : c.players)
            Player(name, result, agreed);
        CloseGame();
        EXPECT_EQ(m_log.Count(c.log), 1) << c.log;
        EXPECT_EQ(m_log.CountContaining("Ratings adjusted"), 0) << c.log;
        for (size_t i = 0; i < theTeamList.GetCount(); ++i) {
            const RatingRecord& r = theTeamList.GetTeam(i)->m_rating;
            EXPECT_EQ(r.games + r.wins + r.losses + r.rating, 0) << c.log;
        }
        EXPECT_EQ(theTeamList.GetLadder().GetCount(), 0u);
    }
    std::string value;
    EXPECT_FALSE(CRegistry(HKEY_LOCAL_MACHINE).GetString("SOFTWARE\\Velk", "Team Ratings", value));
}

// A team game whose result cannot be stored changes nothing: not the teams in
// memory or in the file, not the team ladder or its text list, not the team
// statistic.
TEST_F(TeamGameTest, AResultThatCannotBeStoredChangesNothing)
{
    Player("Ann", 1);
    Player("Bob", 2);
    CloseGame();
    ASSERT_EQ(m_log.Count("Teamgame Match: Ratings adjusted"), 1);
    auto state = [this] {
        std::string value;
        CRegistry(HKEY_LOCAL_MACHINE).GetString("SOFTWARE\\Velk", "Team Ratings", value);
        std::vector<const CTeam*> teams;
        for (size_t i = 0; i < theTeamList.GetCount(); ++i)
            teams.push_back(theTeamList.GetTeam(i));
        const std::vector<uint8_t> memory = CTeamList::StoreFile(teams);
        return std::make_tuple(memory, FileBytes(m_teamsFile), FileText(m_data + "/teams.txt"), value,
                               theTeamList.GetTeamRank("Alpha"), theTeamList.GetTeamRank("Beta"));
    };
    const auto before = state();
    ASSERT_EQ(std::get<0>(before), std::get<1>(before));

    m_game = theGameList.AddGame("Match");
    m_game->SetTeamGame();
    Player("Bob", 1);
    Player("Ann", 2);
    SetAtomicWriteFault([](const std::string& path) { return path.ends_with("teams.dat") ? ENOSPC : 0; });
    CloseGame();
    SetAtomicWriteFault(nullptr);
    EXPECT_EQ(m_log.Count("Teamgame Match: the ratings could not be stored and stay as they were"), 1);
    EXPECT_EQ(m_log.CountContaining("Ratings adjusted"), 0);
    EXPECT_EQ(state(), before);
}

// A client's messages can end team games again and again: the lines of their
// ends, and those of the teams' files when the results cannot be stored, are
// bounded for the client at a few of a kind a minute.
TEST_F(TeamGameTest, EndsOfTeamGamesForAClientWriteBoundedLines)
{
    struct Family {
        const char* line;
        const char* kind;
    };
    const struct {
        const char* what;
        bool diskFull;
        std::vector<Family> families;
    } cases[] = {
        {"games without a winner", false, {{"Teamgame Match: no winner", "game end"}}},
        {"results on a full disk",
         true,
         {{"Teamgame Match: the ratings could not be stored", "game end"},
          {"Error saving teams to ", "teams file"},
          {"The change to the teams could not be stored and is undone", "team"},
          {"Error writing textladder to ", "ladder file"}}},
    };
    const CClientWork work(std::string("10.0.0.1"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        thePeerLog.Reset();
        m_log.Clear();
        SetAtomicWriteFault(c.diskFull ? [](const std::string&) { return ENOSPC; } : AtomicWriteFault{});
        for (int i = 0; i < 12; ++i) {
            if (!m_game) {
                m_game = theGameList.AddGame("Match");
                m_game->SetTeamGame();
            }
            Player("Ann", c.diskFull ? 1 : 2);
            Player("Bob", 2);
            theGameList.RemoveGame("Match");
            m_game = nullptr;
        }
        SetAtomicWriteFault(nullptr);
        for (const Family& family : c.families)
            ExpectBoundedLines(m_log, {family.line}, family.kind, "10.0.0.1");
    }
}

}  // namespace
