// The ladder and teams files under a kill: the process is killed (SIGKILL) at
// each step of its atomic replaces in turn. Whatever the step, each file
// reads whole, holds its old or its new contents, and holds the new ones when
// the change was told it is stored.
#include "foundation/ServerConfig.h"
#include "platform/Files.h"
#include "tests/support/KilledWriter.h"
#include "tests/support/TeamWorldTest.h"
#include "world/Ladder.h"
#include "world/TeamList.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

std::vector<std::string> TeamNames(const std::vector<uint8_t>& bytes)
{
    std::vector<std::string> names;
    if (auto teams = CTeamList::ParseFile(bytes))
        for (const CTeam& team : *teams)
            names.push_back(team.m_name);
    else
        names.push_back("(does not read)");
    return names;
}

using LadderTeamDurabilityTest = TeamWorldTest;

}  // namespace

TEST_F(LadderTeamDurabilityTest, AKillAtAnyStepLeavesFilesThatReadWithTheOldOrTheAcknowledgedContents)
{
    StoreAccount("Ann");
    StoreAccount("Bob");
    const std::string ladder = m_data + "/ladsc.dat";
    const std::vector<uint8_t> oldLadder = CLadder::StoreFile({0, {{"Ann", 1500, 1}}});
    const std::vector<uint8_t> newLadder = CLadder::StoreFile({0, {{"Bob", 1600, 5}, {"Ann", 1500, 1}}});
    CTeam alpha("Alpha", "A", "Ann");
    alpha.m_members = {"Ann"};
    const std::vector<uint8_t> oldTeams = CTeamList::StoreFile({&alpha});

    for (int killAt = 1;; ++killAt) {
        SCOPED_TRACE("killed at step " + std::to_string(killAt));
        ASSERT_TRUE(WriteFileAtomic(ladder, oldLadder));
        ASSERT_TRUE(WriteFileAtomic(m_teamsFile, oldTeams));
        // "ladder" and "teams" are acknowledged once each change is stored.
        const KilledRun run = RunKilledAtStep(killAt, [this](const AckFunction& ack) {
            theConfig.InitLocalLadders();
            theTeamList.Load(m_teamsFile);
            theStarcraftLadder.Update("Bob", 1600, 5);
            theConfig.SaveLocalLadders();  // no answer to wait for: stored once it returns
            ack("ladder\n");
            if (theTeamList.CreateTeam("Beta", "B", "Bob"))
                ack("teams\n");
        });
        ASSERT_FALSE(run.failed);
        const std::string& acknowledged = run.acknowledged;

        const std::vector<uint8_t> ladderNow = FileBytes(ladder);
        if (acknowledged.find("ladder") != std::string::npos)
            EXPECT_EQ(ladderNow, newLadder);
        else
            EXPECT_TRUE(ladderNow == oldLadder || ladderNow == newLadder);
        const std::vector<std::string> teamsNow = TeamNames(FileBytes(m_teamsFile));
        if (acknowledged.find("teams") != std::string::npos)
            EXPECT_EQ(teamsNow, (std::vector<std::string>{"Alpha", "Beta"}));
        else
            EXPECT_TRUE(teamsNow == std::vector<std::string>{"Alpha"} ||
                        teamsNow == (std::vector<std::string>{"Alpha", "Beta"}))
                << teamsNow.front();
        // Nothing is left beside them but what start-up removes.
        RemoveLeftoverTemporaryFiles(m_data);
        for (const auto& entry : std::filesystem::directory_iterator(m_data)) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name.ends_with(".dat") || name.ends_with(".txt")) << name;
        }
        if (run.finished) {
            EXPECT_EQ(acknowledged, "ladder\nteams\n");
            EXPECT_GT(killAt, 12) << "every step of the ladder and teams writes was tried";
            break;
        }
    }
}
