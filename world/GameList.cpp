/*
 * Keeps the games of this server as owned pointers, with case-insensitive lookup by name. Start
 * installs the hooks through which users find a game and leave one when they enter a channel.
 * Every removal path (RemoveGame, PurgeEmptyGames, RemoveServerGames, Shutdown) takes a game out
 * of m_games before calling Close, so no closing step finds it in the list. Reset alone drops
 * games without running their end steps.
 */
#include "world/GameList.h"

#include "foundation/ServerConfig.h"
#include "platform/AsciiString.h"
#include "world/ChannelList.h"
#include "world/GameHooks.h"
#include "world/User.h"
#include "world/UserEvents.h"
#include "world/UserList.h"

CGameList theGameList;

// Must run before users look up games or enter channels; both lambdas reach the global
// theGameList.
void CGameList::Start()
{
    theUserHooks.findGame = [](const std::string& name) { return theGameList.FindGame(name); };
    // A user who enters a channel leaves its game; a game left without players goes.
    theChannelListHooks.leaveGame = [](CUser& user, CGame& game) {
        if (!game.RemovePlayer(user.GetName()))
            theGameList.RemoveGame(game.GetName());
    };
}

// Publishing is switched off before the games close, so Close sends no main-server removal and may
// adjust local ladders. The list is emptied first, so no step finds a game in it.
void CGameList::Shutdown()
{
    theConfig.m_bPublishServer = 0;
    std::vector<std::unique_ptr<CGame>> games = std::move(m_games);
    m_games.clear();
    for (std::unique_ptr<CGame>& game : games)
        game->Close();
}

// Frees the games without Close, so none of the end steps run.
void CGameList::Reset()
{
    m_games.clear();
}

CGame* CGameList::AddGame(const std::string& name)
{
    // Appended before Init adds the window's node: adding it rewrites the
    // status line, which counts the games.
    CGame* game = m_games.emplace_back(std::make_unique<CGame>()).get();
    game->Init(name);
    return game;
}

// The first game whose name matches case-insensitively, or NULL.
CGame* CGameList::FindGame(const std::string& name) const
{
    for (const std::unique_ptr<CGame>& game : m_games)
        if (EqualsNoCase(game->GetName(), name))
            return game.get();
    return nullptr;
}

// Only the first match goes; an unknown name does nothing.
void CGameList::RemoveGame(const std::string& name)
{
    for (auto it = m_games.begin(); it != m_games.end(); ++it) {
        if (!EqualsNoCase((*it)->GetName(), name))
            continue;
        // Out of the list before it closes, so no closing step finds it again.
        std::unique_ptr<CGame> game = std::move(*it);
        m_games.erase(it);
        game->Close();
        return;
    }
}

// Removes a game with no players or with no user online in it. The index stays put after an erase,
// because the next game has moved into it.
void CGameList::PurgeEmptyGames()
{
    for (size_t i = 0; i < m_games.size();) {
        CGame& game = *m_games[i];
        if (game.GetPlayerCount() != 0 && theUserList.IsUserInGame(game.GetName())) {
            ++i;
            continue;
        }
        std::unique_ptr<CGame> gone = std::move(m_games[i]);
        m_games.erase(m_games.begin() + static_cast<std::ptrdiff_t>(i));
        gone->Close();
    }
}

void CGameList::RemoveServerGames(const std::string& server)
{
    for (size_t i = 0; i < m_games.size();) {
        CGame& game = *m_games[i];
        // An empty server name selects every remote game; local games are never removed here.
        if (!game.IsRemote() || (!server.empty() && game.GetHomeServer() != server)) {
            ++i;
            continue;
        }
        std::unique_ptr<CGame> gone = std::move(m_games[i]);
        m_games.erase(m_games.begin() + static_cast<std::ptrdiff_t>(i));
        gone->Close();
    }
}

// Games without players are skipped. Each game is published before its players' joins are sent.
void CGameList::PublishAllToMainServer()
{
    for (const std::unique_ptr<CGame>& game : m_games) {
        if (game->GetPlayerCount() == 0)
            continue;
        if (theGameHooks.sendPublishGame)
            theGameHooks.sendPublishGame(*game);
        if (theUserHooks.sendUserJoinedGame)
            for (const CGamePlayer& player : game->GetPlayers())
                theUserHooks.sendUserJoinedGame(player.m_name, game->GetName());
    }
}
