// The end of a team game and the start-up of the teams.
#include "foundation/Log.h"
#include "foundation/PeerLog.h"
#include "foundation/ServerConfig.h"
#include "platform/Files.h"
#include "world/Game.h"
#include "world/GameHooks.h"
#include "world/TeamList.h"

// Names one winning and one losing team from the finished players and hands them to theTeamList.
// Any doubt is logged for the game's end lines and leaves every rating as it was. Example: A and B
// of team X win and C and D of team Y lose, which gives winner X and loser Y. A losing E of team Z
// would end it with "more than 2 teams involved!".
void EvaluateTeamGame(CGame& game)
{
    const char* gameName = game.GetName().c_str();
    // Players are finished first, so the winner and the finished list below reflect the game's
    // end.
    game.FinishPlayers();
    const CGamePlayer* first = game.GetFirstWinner();
    if (!first) {
        thePeerLog.WriteForWork(CGame::kEndLines, LOG_ERROR, "Teamgame %s: no winner", gameName);
        return;
    }
    const CTeam* winnerTeam = theTeamList.FindTeamOfPlayer(first->m_name);
    if (!winnerTeam) {
        thePeerLog.WriteForWork(CGame::kEndLines, LOG_ERROR, "Teamgame %s: Winner %s not in a team", gameName,
                                first->m_name.c_str());
        return;
    }
    const std::string winner = winnerTeam->m_name;
    std::string loser;
    // Each finished player must have agreed and be in a team. Every winner must belong to the
    // winner's team, and every other loser must belong to one single team.
    for (const CGamePlayer& player : game.GetFinishedPlayers()) {
        const char* playerName = player.m_name.c_str();
        if (!player.m_agreed) {
            thePeerLog.WriteForWork(CGame::kEndLines, LOG_ERROR, "Teamgame %s: %s did not agree to team game", gameName,
                                    playerName);
            return;
        }
        const CTeam* team = theTeamList.FindTeamOfPlayer(player.m_name);
        if (!team) {
            thePeerLog.WriteForWork(CGame::kEndLines, LOG_ERROR, "Teamgame %s: %s not in a team", gameName, playerName);
            return;
        }
        if (player.m_result == RESULT_WIN) {
            if (team->m_name != winner) {
                thePeerLog.WriteForWork(CGame::kEndLines, LOG_ERROR, "Teamgame %s: Couldn't determine winning team",
                                        gameName);
                return;
            }
            continue;
        }
        // A losing player of the winning team names no losing team.
        if (team->m_name == winner)
            continue;
        if (!loser.empty() && loser != team->m_name) {
            thePeerLog.WriteForWork(CGame::kEndLines, LOG_ERROR, "Teamgame %s: more than 2 teams involved!", gameName);
            return;
        }
        loser = team->m_name;
    }
    // No loser outside the winning team, e.g. every player was in team X.
    if (loser.empty()) {
        thePeerLog.WriteForWork(CGame::kEndLines, LOG_ERROR, "Only one team in teamgame!");
        return;
    }
    if (!theTeamList.RecordTeamGame(winner, loser)) {
        thePeerLog.WriteForWork(CGame::kEndLines, LOG_ERROR,
                                "Teamgame %s: the ratings could not be stored and stay as they were", gameName);
        return;
    }
    thePeerLog.WriteForWork(CGame::kEndLines, LOG_ERROR, "Teamgame %s: Ratings adjusted", gameName);
}

// Only registers hooks: the teams file is read later, when the configuration loads, through the
// load hook added here.
void StartTeams()
{
    theConfig.AddLoadHook([] { theTeamList.Load(JoinPath(theConfig.m_strDataDirectory, "teams.dat")); });
    theGameHooks.evaluateTeamGame = EvaluateTeamGame;
    theGameHooks.playerTeam = [](const std::string& name) { return theTeamList.GetTeamNameOfPlayer(name); };
}
