// CGameList: every game known to the server, local and remote, in the order of
// creation; it owns them. Removing a game closes it. theGameList is the one
// instance; Start connects it to the accounts and channels (a user's game is
// found here, and a user who enters a channel leaves its game) and
// Shutdown closes every game at the end of a run, with "Publish Server" turned
// off first so that no game closed then talks to the main server.
#pragma once
#include "world/Game.h"

#include <memory>
#include <string>
#include <vector>

class CGameList {
public:
    CGameList() = default;
    CGameList(const CGameList&) = delete;
    CGameList& operator=(const CGameList&) = delete;

    void Start();
    void Shutdown();
    // Deletes every game without closing it (a fresh world for tests).
    void Reset();

    // A new open game of that name, appended; callers check for an existing one.
    CGame* AddGame(const std::string& name);
    CGame* FindGame(const std::string& name) const;
    // Closes and deletes the first game of that name; nothing when there is none.
    void RemoveGame(const std::string& name);
    size_t GetCount() const { return m_games.size(); }
    CGame* GetGame(size_t index) const { return index < m_games.size() ? m_games[index].get() : nullptr; }

    // Closes every game without current players or without an online user whose
    // location is the game.
    void PurgeEmptyGames();
    // Closes the games that the server at that address published; for an empty
    // address every game of another server (local games are never touched).
    void RemoveServerGames(const std::string& server);
    // Every game with players, and its players, to the main server.
    void PublishAllToMainServer();

private:
    std::vector<std::unique_ptr<CGame>> m_games;
};

extern CGameList theGameList;
