/*
 * Builds on the ladder fixture with a recording user world, the game list and the team list loaded
 * from the data directory. Run clears the recorded events, executes one command line and returns
 * the user's events as "event text" strings.
 */
#include "tests/support/TeamWorldTest.h"

#include "foundation/ServerConfig.h"
#include "world/ChannelList.h"
#include "world/CommandProcessor.h"
#include "world/GameList.h"
#include "world/TeamList.h"

void TeamWorldTest::SetUp()
{
    // The base fixture runs first because it provides m_players and m_data, which are used below.
    LadderWorldTest::SetUp();
    theChannelList.Reset();
    world = std::make_unique<RecordingUsers>();
    // The recording world points the accounts elsewhere; these tests keep some.
    theConfig.m_strPlayerDirectory = m_players;
    theGameList.Start();
    theTeamList.ResetForTest();
    StartTeams();
    m_teamsFile = m_data + "/teams.dat";
    theTeamList.Load(m_teamsFile);
}

void TeamWorldTest::TearDown()
{
    // Undoes SetUp in reverse order, with the base fixture last.
    theGameList.Reset();
    world.reset();
    theTeamList.ResetForTest();
    LadderWorldTest::TearDown();
}

std::vector<std::string> TeamWorldTest::Received(const CUser* user)
{
    std::vector<std::string> texts;
    for (const RecordedEvent& e : world->Events(user))
        texts.push_back(std::to_string(e.event) + " " + e.text);
    return texts;
}

std::vector<std::string> TeamWorldTest::Run(CUser* user, const std::string& line)
{
    world->Clear();
    theCommandProcessor.Execute(user, line);
    return Received(user);
}
