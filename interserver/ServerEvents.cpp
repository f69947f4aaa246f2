/*
 * Handles server-event messages in both directions. OnServerEvent, installed as the link's
 * serverEvent reader, loads a CServerEvent and dispatches by kind. Its helpers kick and ban local
 * users to a fixed channel, deliver messages, track game membership and toggle a network-admin
 * flag. The Send methods wrap events for the link: plain events through SendFrame, per-user and
 * per-game ones through SendState keyed by a name and a StateKind. InstallServerEvents connects
 * the command, user and game hooks to these senders, each checking theMainServer at call time;
 * RemoveServerEvents clears them.
 */
#include "interserver/ServerEvents.h"

#include "foundation/Log.h"
#include "foundation/PeerLog.h"
#include "foundation/ServerConfig.h"
#include "interserver/MainServerConnection.h"
#include "platform/Archive.h"
#include "records/ServerEvent.h"
#include "world/Channel.h"
#include "world/ChannelList.h"
#include "world/ChatEvent.h"
#include "world/CommandHooks.h"
#include "world/CommandProcessor.h"
#include "world/Game.h"
#include "world/GameHooks.h"
#include "world/GameList.h"
#include "world/User.h"
#include "world/UserEvents.h"
#include "world/UserList.h"

#include <stdexcept>
#include <vector>

namespace {

// This is the channel that kicked and banned users are moved into.
constexpr const char* kVoid = "The Void";

std::vector<uint8_t> EventPayload(const CServerEvent& event)
{
    ArchiveWriter out;
    event.Store(out);
    return out.Bytes();
}

// A local user in a channel, the target of a kick or ban; NULL otherwise.
CUser* LocalChannelMember(const std::string& name)
{
    CUser* user = theUserList.FindUser(name);
    // Remote users and users in no channel are left alone, so kicks and bans only move users on
    // this server.
    return user && !user->IsRemote() && !user->GetChannelName().empty() ? user : nullptr;
}

void Kick(const CServerEvent& event)
{
    CUser* user = LocalChannelMember(event.m_text1);
    if (!user)
        return;
    // The kick notice is sent only when a kicker is named; the move happens either way.
    if (!event.m_text2.empty())
        CCommandProcessor::SendMessage(user, "You have been kicked off the channel by " + event.m_text2, 0);
    theChannelList.MoveToChannel(user, kVoid);
}

void Ban(const CServerEvent& event)
{
    CUser* user = LocalChannelMember(event.m_text1);
    if (!user)
        return;
    // Unlike Kick, this notice is sent even when m_text2 is empty.
    CCommandProcessor::SendMessage(user, "You have been banned from the channel by " + event.m_text2, 0);
    theChannelList.MoveToChannel(user, kVoid);
}

void Announce(const CServerEvent& event)
{
    // A null target with EID_BROADCAST sends the announcement to everyone rather than to one user.
    CCommandProcessor::SendMessage(nullptr, "Announcement from " + event.m_text2 + ": " + event.m_text3,
                                   EID_BROADCAST);
}

void Message(const CServerEvent& event)
{
    CUser* user = theUserList.FindUser(event.m_text1);
    if (!user || user->IsRemote())
        return;
    // Without a sender name, the bare text m_text3 is delivered.
    const std::string text =
        event.m_text2.empty() ? event.m_text3 : "Message from " + event.m_text2 + ": " + event.m_text3;
    CCommandProcessor::SendMessage(user, text, EID_NOTICE);
}

void JoinedGame(const CServerEvent& event)
{
    CGame* game = theGameList.FindGame(event.m_text2);
    if (!game)
        return;
    // A join to a local game that has already started is refused with a log line. Remote games
    // accept joins in any state.
    if (game->IsStarted() && !game->IsRemote()) {
        WriteLog(LOG_ERROR, "Game %s already started. invalid join for %s", event.m_text2.c_str(),
                 event.m_text1.c_str());
        return;
    }
    // The user may be local or remote; both enter the game.
    CUser* user = theUserList.FindUser(event.m_text1);
    if (!user)
        return;
    user->SetGame(game->GetName());
    game->AddPlayer(user->GetName());
    // The new player's result starts at 0.
    game->SetPlayerResult(user->GetName(), 0);
    // The expansion mark is only ever turned on here, never cleared.
    if (user->IsBroodWar() && !game->IsExpansion())
        game->SetExpansion();
}

void LeftGame(const CServerEvent& event)
{
    CUser* user = theUserList.FindUser(event.m_text1);
    if (!user)
        return;
    CGame* game = user->GetGameName().empty() ? nullptr : theGameList.FindGame(user->GetGameName());
    // When RemovePlayer returns false, the game itself leaves the list. The user's game name is
    // cleared in every case.
    if (game && !game->RemovePlayer(user->GetName()))
        theGameList.RemoveGame(game->GetName());
    user->SetGame("");
}

void GameUpdate(const CServerEvent& event)
{
    if (CGame* game = theGameList.FindGame(event.m_text1))
        game->Start();
}

void ToggleNetworkAdmin(const CServerEvent& event)
{
    CUser* user = theUserList.FindUser(event.m_text2);
    if (!user)
        return;
    // The flag is toggled against the stored flags, not the current ones. With USER_NETWORK_ADMIN
    // stored off, the user gets it. This event names the user in m_text2, where the others use
    // m_text1.
    user->SetFlags(GetStoredFlags(*user) ^ USER_NETWORK_ADMIN);
    if (CChannel* channel = theChannelList.FindChannel(user->GetChannelName()))
        channel->UpdateUserFlags(user);
}

void OnServerEvent(std::span<const uint8_t> payload)
{
    CServerEvent event;
    ArchiveReader in(payload);
    if (!event.Load(in))
        throw std::runtime_error("malformed server event");
    switch (event.m_kind) {
    case SERVER_EVENT_KICK:
    case SERVER_EVENT_ADMIN_KICK:
        Kick(event);
        break;
    case SERVER_EVENT_BAN:
    case SERVER_EVENT_NETWORK_ADMIN_BAN:
        Ban(event);
        break;
    case SERVER_EVENT_ANNOUNCE:
        Announce(event);
        break;
    case SERVER_EVENT_MESSAGE:
        Message(event);
        break;
    case SERVER_EVENT_JOINED_GAME:
        JoinedGame(event);
        break;
    case SERVER_EVENT_LEFT_GAME:
        LeftGame(event);
        break;
    case SERVER_EVENT_GAME_UPDATE:
        GameUpdate(event);
        break;
    case SERVER_EVENT_UNBAN:
    // Unban kinds are accepted and do nothing, so they are not logged as unknown.
    case SERVER_EVENT_UNBAN_NOT_OPERATOR:
        break;
    case SERVER_EVENT_ADMIN_DIGEST:
        ToggleNetworkAdmin(event);
        break;
    default:
        WriteLog(LOG_INFO, "Unknown Serverevent %d from %s@%s", static_cast<int>(event.m_kind),
                 event.m_text2.c_str(), theConfig.m_strMainServerIP.c_str());
        break;
    }
}

}  // namespace

bool CMainServerConnection::SendServerEvent(const CServerEvent& event)
{
    // Plain events go as single frames without state keying.
    return SendFrame(MSG_SERVER_EVENT, EventPayload(event));
}

bool CMainServerConnection::SendUserJoinedGame(const std::string& user, const std::string& game)
{
    // Joins and leaves use the same user key and StateKind::Game; a join also passes the game
    // name.
    return SendState(user, StateKind::Game, MSG_SERVER_EVENT,
                     EventPayload(CServerEvent(SERVER_EVENT_JOINED_GAME, user, game)), game);
}

bool CMainServerConnection::SendUserLeftGame(const std::string& user)
{
    return SendState(user, StateKind::Game, MSG_SERVER_EVENT, EventPayload(CServerEvent(SERVER_EVENT_LEFT_GAME, user)));
}

bool CMainServerConnection::SendGameUpdate(const std::string& game)
{
    thePeerLog.WriteForWork("game", LOG_DETAIL, "Sending Gameupdate for %s", game.c_str());
    // Game starts are keyed by the game name with StateKind::GameStart.
    return SendState(game, StateKind::GameStart, MSG_SERVER_EVENT,
                     EventPayload(CServerEvent(SERVER_EVENT_GAME_UPDATE, game)));
}

bool CMainServerConnection::SendGameReport(const std::string& game, const std::string& player,
                                           const std::string& text, uint32_t result)
{
    // Reports are keyed by the player with StateKind::Report and the game as extra. The log line
    // is written whether or not the report was sent.
    const bool sent = SendState(player, StateKind::Report, MSG_SERVER_EVENT,
                                EventPayload(CServerEvent(SERVER_EVENT_GAME_REPORT, player, game, text, result)), game);
    thePeerLog.WriteForWork("game", LOG_DETAIL, "Sent Gamereport: Game %s Player %s Result %d", game.c_str(),
                            player.c_str(), static_cast<int>(result));
    return sent;
}

void InstallServerEvents()
{
    theMainServerHooks.serverEvent = OnServerEvent;
    theCommandHooks.sendServerEvent = [](uint32_t kind, const std::string& text1, const std::string& text2,
                                         const std::string& text3) {
        if (theMainServer)
            theMainServer->SendServerEvent(CServerEvent(kind, text1, text2, text3));
    };
    // The digest is 20 bytes, passed with the user name in an admin-digest event.
    theCommandHooks.sendAdminDigest = [](const std::string& user, const uint8_t digest[20]) {
        if (theMainServer)
            theMainServer->SendServerEvent(CServerEvent(SERVER_EVENT_ADMIN_DIGEST, user, digest));
    };
    theUserHooks.sendUserJoinedGame = [](const std::string& user, const std::string& game) {
        if (theMainServer)
            theMainServer->SendUserJoinedGame(user, game);
    };
    theUserHooks.sendUserLeftGame = [](const std::string& user) {
        if (theMainServer)
            theMainServer->SendUserLeftGame(user);
    };
    theGameHooks.sendGameUpdate = [](const std::string& game) {
        if (theMainServer)
            theMainServer->SendGameUpdate(game);
    };
    theGameHooks.sendGameReport = [](CGame& game, CUser& user, const std::string& text, uint32_t result) {
        if (theMainServer)
            theMainServer->SendGameReport(game.GetName(), user.GetName(), text, result);
    };
}

void RemoveServerEvents()
{
    theMainServerHooks.serverEvent = nullptr;
    theCommandHooks.sendServerEvent = nullptr;
    theCommandHooks.sendAdminDigest = nullptr;
    theUserHooks.sendUserJoinedGame = nullptr;
    theUserHooks.sendUserLeftGame = nullptr;
    theGameHooks.sendGameUpdate = nullptr;
    theGameHooks.sendGameReport = nullptr;
}
