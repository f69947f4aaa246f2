// A fixture for team tests: the ladder world (configuration store, data and
// player directories, clock frozen) with a recording world of users online,
// the game list started, the teams hooked into the end of games and loaded
// from "teams.dat" of the data directory; all undone after.
#pragma once
#include "tests/support/LadderWorldTest.h"
#include "tests/support/RecordingUsers.h"

#include <memory>
#include <string>
#include <vector>

class CUser;

class TeamWorldTest : public LadderWorldTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // "event text" of every chat event the user's client received since the last Clear.
    std::vector<std::string> Received(const CUser* user);
    // Runs a command line and returns what the user received for it.
    std::vector<std::string> Run(CUser* user, const std::string& line);

    std::string m_teamsFile;
    std::unique_ptr<RecordingUsers> world;
};
