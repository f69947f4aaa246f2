/*
 * Tests the match reports written when a ladder or team game is removed from theGameList, and the
 * reading of player records into PlayerStats. With m_bStoreReports on, the report is written into
 * m_strReportDirectory from report.tpl, filling its [WINNER], [LOOSER] and [REPORTS] fields. SetUp
 * resets the shared globals, writes the template into a fresh directory and freezes the clock;
 * TearDown resets the same globals and deletes the directory.
 */
#include "world/GameReport.h"

#include "foundation/Log.h"
#include "foundation/ServerConfig.h"
#include "platform/Clock.h"
#include "tests/support/RecordingUsers.h"
#include "tests/support/TestDir.h"
#include "world/Game.h"
#include "world/GameHooks.h"
#include "world/GameList.h"
#include "world/User.h"
#include "world/UserList.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

class GameReportTest : public testing::Test {
protected:
    void SetUp() override
    {
        theConfig.ResetForTest();
        theGameHooks = {};
        theUserList.Reset();
        theGameList.Reset();
        theGameList.Start();
        StartGameReports();
        m_dir = FreshTestDir();
        theConfig.m_bStoreReports = 1;
        theConfig.m_strReportDirectory = m_dir;
        // The template uses "\n", yet the expected reports end their lines with "\r\n".
        std::ofstream(m_dir + "/report.tpl") << "W=[WINNER]\nL=[LOOSER]\n[REPORTS]";
        ClockFreeze(1000000000);
    }
    void TearDown() override
    {
        theGameList.Reset();
        theUserList.Reset();
        theGameHooks = {};
        theConfig.ResetForTest();
        ClockReset();
        fs::remove_all(m_dir);
    }

    // The one report written so far, with its extension; "" when none.
    std::string WrittenReport(std::string& extension) const
    {
        std::string text;
        for (const auto& entry : fs::directory_iterator(m_dir)) {
            if (entry.path().filename() == "report.tpl")
                continue;
            EXPECT_TRUE(text.empty()) << "a second report " << entry.path();
            extension = entry.path().extension();
            std::ifstream in(entry.path());
            std::stringstream s;
            s << in.rdbuf();
            text = s.str();
        }
        return text;
    }

    std::string m_dir;
};

TEST_F(GameReportTest, ALadderGameReportsItsFirstEightPlayersAndTheirResults)
{
    CGame* game = theGameList.AddGame("Ladder");
    // Flags 9 make a ladder game, whose report gets the .scl extension.
    game->SetFlags(9);
    // Players go to the head, so the list runs p1 to p9; the report takes the first eight, p1 to
    // p8.
    for (const char* name : {"p9", "p8", "p7", "p6", "p5", "p4", "p3", "p2", "p1"})
        game->AddPlayer(name);  // the newest player comes first
    game->Start();
    // p1's result 1 makes it the winner; p2's 0 and the unset results of p3 to p8 all land on the
    // loser line.
    game->SetPlayerResult("p1", 1);
    game->SetPlayerReport("p1", "well played");
    game->SetPlayerResult("p2", 0);
    theGameList.RemoveGame("Ladder");

    std::string extension;
    std::string report = WrittenReport(extension);
    EXPECT_EQ(extension, ".scl");
    EXPECT_EQ(report.substr(0, report.find("\r\n", report.find("L=")) + 2),
              "W=p1\r\nL=p2, p3, p4, p5, p6, p7, p8\r\n")
        << "eight players, a missing or 0 result counting as a loss; p9 left out";
    EXPECT_NE(report.find("well played\r\n"), std::string::npos);
}

TEST_F(GameReportTest, TeamGamesCarryEachPlayersTeam)
{
    // "lone" has no team, names starting with a play for "Aces", and the rest for a name longer
    // than the report's field.
    theGameHooks.playerTeam = [](const std::string& name) -> std::string {
        return name == "lone" ? "" : name[0] == 'a' ? "Aces" : "A very long team name";
    };
    CGame* game = theGameList.AddGame("Teams");
    // 0x1001 marks a team game, whose report is .sct.
    game->SetFlags(0x1001);
    for (const char* name : {"lone", "b1", "a1"})
        game->AddPlayer(name);
    game->Start();
    game->SetPlayerResult("a1", 1);
    game->SetPlayerResult("b1", 2);
    theGameList.RemoveGame("Teams");

    std::string extension;
    std::string report = WrittenReport(extension);
    EXPECT_EQ(extension, ".sct");
    EXPECT_NE(report.find("W=Team Aces\r\n"), std::string::npos) << report;
    // The team name is cut to "A very long tea", 15 characters. The number in brackets is the
    // player's result: b1 set 2, and lone, with no result set, shows 4.
    EXPECT_NE(report.find("b1 was playing for the Team A very long tea. (2)\r\n"), std::string::npos)
        << "the team is cut to its field";
    EXPECT_NE(report.find("lone was playing for the Team . (4)\r\n"), std::string::npos);
}

TEST_F(GameReportTest, NothingIsWrittenWithReportsOffOrForOtherGames)
{
    // With reports off even a ladder game writes nothing; with them on, a game with no flags
    // writes nothing.
    theConfig.m_bStoreReports = 0;
    CGame* ladder = theGameList.AddGame("Off");
    ladder->SetFlags(9);
    ladder->AddPlayer("x");
    theGameList.RemoveGame("Off");

    theConfig.m_bStoreReports = 1;
    CGame* plain = theGameList.AddGame("Plain");
    plain->AddPlayer("x");
    theGameList.RemoveGame("Plain");

    std::string extension;
    EXPECT_EQ(WrittenReport(extension), "");
}

TEST_F(GameReportTest, PlayerStatsComeFromTheRecordsOfTheGamesProductAndMode)
{
    RecordingUsers world;
    CUser* user = world.Login("Ranked");
    // Records are read under the game's product and mode, here SEXP\1 for a ladder game of the
    // expansion; the Star record is ignored.
    user->SetRecord("Record\\SEXP\\1\\wins", "7");
    user->SetRecord("Record\\SEXP\\1\\high rank", "3");
    user->SetRecord("Record\\SEXP\\1\\last game result", "DISCONNECT");
    user->SetRecordTime("Record\\SEXP\\1\\last game");
    user->SetRecord("Record\\Star\\1\\wins", "99");

    CGame game;
    game.SetFlags(9);
    game.SetExpansion();
    PlayerStats stats;
    // The name is looked up whatever its case, "ranked" finding "Ranked".
    AccessPlayerStats(game, "ranked", stats);
    EXPECT_EQ(stats.wins, 7u);
    EXPECT_EQ(stats.highRank, 3u);
    EXPECT_EQ(stats.losses, 0u);
    // SetRecordTime stored the frozen clock, 1000000000.
    EXPECT_EQ(stats.lastGame, 1000000000);
    // "DISCONNECT" fills all ten bytes of the field, so it has no terminator.
    EXPECT_EQ(std::string(stats.lastGameResult, 10), "DISCONNECT") << "all ten bytes, no terminator";

    // Other flags read other records, which this user lacks, so wins is 0.
    game.SetFlags(0x0E);  // PGL
    AccessPlayerStats(game, "Ranked", stats);
    EXPECT_EQ(stats.wins, 0u);

    // A user not online gives all zeros.
    AccessPlayerStats(game, "offline", stats);
    EXPECT_EQ(stats.wins + stats.lastGame, 0u);
}

}  // namespace
