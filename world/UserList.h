// Folder world/: the game world (accounts, users online, channels, chat commands,
// games, ladders, ratings, teams). It uses records/, foundation/ and
// platform/, and the report library's header; it reaches connections through
// the connection base class and the main-server link through hook structs.
//
// CUserList: the registry of everyone online, the local users whose clients are
// connected here and the remote users that the main server announces. It logs
// users in and out (a second login of an account throws the first session out),
// tells watchers of logins and logouts, finds users by name or connection,
// delivers chat events in each client's own form, saves changed accounts and
// runs the idle and ping time-outs. It owns its users; one global instance,
// theUserList, holds the server's state.
#pragma once
#include "foundation/BufferedConnection.h"
#include "foundation/ConnectionUsers.h"
#include "world/AccountStorage.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class CUser;
class PacketBuffer;

// The parts around the users online that are reached through hooks; a hook left
// null does what a server without that part does.
struct UserListHooks {
    // The main-server link, called only while "Publish Server" is on: a local
    // user's login and logout.
    void (*sendLogin)(CUser& user);
    void (*sendLogout)(CUser& user);
    // Asks the main server for an account on behalf of the waiting connection
    // with that handle, an outsider's (non-null) only within its bound; FALSE
    // when it was not asked.
    bool (*requestUser)(const std::string& name, uint32_t waitingConnection, COutsider* outsider);
    // The command interpreter's notice to one user as a chat event of that id.
    // Null: no notice is delivered.
    void (*sendMessage)(CUser& user, const std::string& text, uint32_t event);
};

// All null at start; tests assign {} to forget every hook.
extern UserListHooks theUserListHooks;

class CUserList : public CAccountStorage, public CConnectionUsers {
public:
    CUserList() = default;
    ~CUserList() override;
    CUserList(const CUserList&) = delete;
    CUserList& operator=(const CUserList&) = delete;

    // Logs a local user in on a connection: throws out every session of the same
    // account (any letter case; a local one is logged out and saved first), tells
    // the watchers, loads the account (for an outsider, a guest: see LoadAccount)
    // and appends the user. An account kept because its save failed is loaded
    // from that copy and counts as changed.
    CUser* Login(const std::string& name, CBufferedConnection* connection, const std::string& address,
                 COutsider* outsider = nullptr);
    // Logs out the user of that connection (nothing when none), saving a changed account.
    void Logout(CBufferedConnection* connection) override;
    // Takes a user out without saving it (remote users, and sessions already saved).
    void RemoveUser(CUser* user);
    void LogoutByName(std::string_view name);
    // Takes a remote user offered by the main server; the list owns it from here on.
    void AddRemoteUser(std::unique_ptr<CUser> user, const std::string& homeServer);
    // Every remote user of that home server (of every server for an empty text).
    void RemoveRemoteUsers(const std::string& server);

    CUser* FindUser(const std::string& name) const override;
    // Closes the connection of the local session of that name (a guest's is
    // no account's) and takes the session out unsaved.
    void EndUnstoredSession(const std::string& name) override;
    CUser* FindByConnection(const CBufferedConnection* connection) override;
    bool DescribeUser(const CBufferedConnection* connection, std::string& name, std::string& address,
                      bool& guest) override;
    size_t GetCount() const { return m_users.size(); }
    CUser* GetUser(size_t index) const { return index < m_users.size() ? m_users[index].get() : nullptr; }
    bool IsOnline(const CUser* user) const override;
    bool IsUserInGame(const std::string& game) const;
    uint32_t CountLocalUsers();

    // Delivers one chat event to one online user in its client's form.
    void SendChatEvent(CUser* user, const PacketBuffer& packet);
    void BroadcastChatEvent(const PacketBuffer& packet);
    // The chat-gateway text line of a chat event (code 1000 + event id).
    void SendChatEventText(CUser* user, const uint32_t header[6], const std::string& name, const std::string& text);
    // The same two for a user known to be online (a channel's member walk):
    // no look-up.
    void DeliverChatEvent(CUser& user, const PacketBuffer& packet);
    void DeliverChatEventText(CUser& user, const uint32_t header[6], const std::string& name,
                              const std::string& text);
    // "Watch: %s is online." to the user for every online user it watches.
    void SendWatchedOnline(CUser* user);
    // Tells the main server of a login (networked only); every login path calls it.
    void AnnounceLogin(CUser* user);
    // A user's watch list is about to change, and has changed: the index of
    // watched names follows the lists of the users online.
    void WatchListChanging(const CUser& user);
    void WatchListChanged(CUser& user);

    // Saves every local user whose account changed, at once, with one sync.
    void SaveDirtyUsers();
    // The same over the next turns of the loop (see SaveInTurns), so the
    // housekeeping never stops the loop to save everyone online.
    void SaveDirtyUsersInTurns();
    // Resets the ladder records of every local user.
    void ResetLocalLadder();
    // The idle and ping time-outs; returns the current time.
    time_t CheckTimeouts();
    // Sets the start time: the server's uptime counts from now.
    void Start();
    time_t GetStartTime() const { return m_startTime; }

    // Finishes the account commits under way, deletes every user without
    // saving, forgets (logged) the accounts kept because their saves failed,
    // and returns to the state after construction (the end of a run, and a fresh world for tests).
    void Reset();

private:
    void IndexWatches(CUser* user);
    void UnindexWatches(const CUser* user);
    // Users online in login order.
    void SortByLogin(std::vector<CUser*>& users) const;
    void SendWatchNotice(const std::string& name, const std::string& text);
    // Takes the user out of the array and deletes it, with the logout's notice;
    // saves it (with the turn's writes) when save is set and it changed.
    void Remove(CUser* user, bool save);
    void Index(CUser* user);
    void Unindex(const CUser* user);
    // The local users whose accounts changed, in login order.
    std::vector<CUser*> DirtyLocalUsers() const;

    uint32_t m_watchBroadcastGuard = 0;
    uint32_t m_localUserCount = 0;
    time_t m_startTime = 0;
    std::vector<std::unique_ptr<CUser>> m_users;
    // Lookups by lower-cased name, by connection and by object (with the
    // user's login number), so that no lookup scans every user online.
    std::unordered_map<std::string, CUser*> m_byName;
    std::unordered_map<const CBufferedConnection*, CUser*> m_byConnection;
    std::unordered_map<const CUser*, uint64_t> m_online;
    uint64_t m_nextLogin = 0;
    // Users by each lower-cased name on their watch lists.
    std::unordered_map<std::string, std::vector<CUser*>> m_watchers;
};

extern CUserList theUserList;
