/*
 * Keeps the users online in m_users, which owns them, and mirrors each one in lookup maps by
 * lower-cased name, by connection, by login number and by watched name. Index and Unindex keep
 * those maps in step with the array: every arrival goes through Index just before push_back, and
 * every departure goes through Remove, which erases the user from the array and then unindexes it.
 * Login, AddRemoteUser and the logout calls are built on those two. Chat events and watch notices
 * find their recipients through the maps. The save calls hand changed local users to the
 * CAccountStorage base, and hooks reach the main-server link and the command interpreter's
 * notices.
 */
#include "world/UserList.h"

#include "foundation/Log.h"
#include "foundation/PacketBuffer.h"
#include "foundation/PeerLog.h"
#include "foundation/PreLogonGate.h"
#include "foundation/ServerConfig.h"
#include "platform/AsciiString.h"
#include "platform/Clock.h"
#include "world/ChannelList.h"
#include "world/ChatEvent.h"
#include "world/GameList.h"
#include "world/User.h"
#include "world/UserEvents.h"

#include <algorithm>
#include <optional>

CUserList theUserList;
UserListHooks theUserListHooks;

namespace {

// A chat event packet is a 4-byte prefix, then six little-endian 32-bit header words, then two
// NUL-terminated strings (name and text): 4 + 4 × 6 = 28 bytes come before the strings.
constexpr size_t kChatEventHeaderWords = 6;
constexpr size_t kChatEventFixedBytes = 4 + 4 * kChatEventHeaderWords;

// The NUL-terminated text at offset in the packet, bounded by the packet's end;
// offset moves behind it.
std::string ReadPacketString(const uint8_t* data, size_t size, size_t& offset)
{
    // Clamping start to size turns an offset already past the end into an empty result rather than
    // a read beyond the packet. Without a NUL before the end, offset becomes size, so the next
    // read is empty too: with size 30 and text starting at 28 with no NUL, two bytes come back and
    // offset becomes 30.
    size_t start = std::min(offset, size);
    size_t end = start;
    while (end < size && data[end] != 0)
        ++end;
    offset = end < size ? end + 1 : size;
    return std::string(reinterpret_cast<const char*>(data) + start, end - start);
}

// Compares the client tag to LTRD without regard to case; CheckTimeouts uses it to pick the
// clients held to the keep-alive rule.
bool IsLtrdClient(const CUser& user)
{
    return EqualsNoCase(user.GetClientTag(), "LTRD");
}

}  // namespace

CUserList::~CUserList() = default;

CUser* CUserList::Login(const std::string& name, CBufferedConnection* connection, const std::string& address,
                        COutsider* outsider)
{
    // The login notice is built from the name as given, before the old sessions go, and is sent
    // only after their logout notices.
    std::string notice = FormatString("Watch: %s logged in.", name.c_str());

    // A connection carries one session: a user it already carries is logged
    // out and saved first. Left online, it would keep pointing at the
    // connection after the index forgot it, and outlive the connection.
    if (CUser* previous = FindByConnection(connection))
        Remove(previous, true);

    // Every session of this account goes, whatever the letter case of its name:
    // two sessions of one account would overwrite each other's changes. A local
    // session is logged out and saved now, and its connection closes.
    if (CUser* user = FindUser(name)) {
        CBufferedConnection* old = user->GetConnection();
        // Only a different connection is marked closing; the connection this login arrives on
        // stays open even when it already carried the account.
        if (old && old != connection)
            old->SetClosing();
        // A remote session is taken out without saving; a local one is saved if it changed.
        Remove(user, !user->IsRemote());
    }

    // The new user is not indexed yet, so it is not among the watchers told, even if it watches
    // its own name.
    SendWatchNotice(name, notice);
    thePreLogonGate.LoggedOn(connection);

    auto user = std::make_unique<CUser>(name);
    LoadAccount(name, *user, true, outsider);
    // The account's last save failed: this session carries it and is saved.
    if (IsUnsaved(name))
        user->SetChanged();
    // The connection must be set before Index, which files the user under it in m_byConnection;
    // otherwise FindByConnection, and so Logout, would not find this session.
    user->SetConnection(connection);
    user->SetIpAddress(address);
    CUser* added = user.get();
    Index(added);
    m_users.push_back(std::move(user));
    // Only local logins count up here; Remove counts down for local users, and CountLocalUsers
    // recounts from the array.
    ++m_localUserCount;
    if (theUserHooks.viewAddUser)
        theUserHooks.viewAddUser(*added);
    return added;
}

void CUserList::Logout(CBufferedConnection* connection)
{
    // A null connection, or one carrying no user, finds nothing and nothing happens.
    if (CUser* user = FindByConnection(connection))
        Remove(user, true);
}

void CUserList::RemoveUser(CUser* user)
{
    // IsOnline looks the pointer up in m_online without reading through it, so a user already
    // taken out is ignored rather than removed twice.
    if (IsOnline(user))
        Remove(user, false);
}

void CUserList::EndUnstoredSession(const std::string& name)
{
    CUser* user = FindUser(name);
    // Remote and guest sessions are left alone; the local session found is removed without saving,
    // so the account that could not be created is never written.
    if (!user || user->IsRemote() || user->IsGuest())
        return;
    thePeerLog.Write(user->GetIpAddress(), "account creation", LOG_ERROR,
                     "The session of %s ends: its account could not be created", user->GetName().c_str());
    if (CBufferedConnection* connection = user->GetConnection())
        connection->SetClosing();
    Remove(user, false);
}

void CUserList::LogoutByName(std::string_view name)
{
    // Matches any letter case, removes remote users too, and never saves.
    if (CUser* user = FindUser(std::string(name)))
        Remove(user, false);
}

void CUserList::Remove(CUser* user, bool save)
{
    // A pointer not in the array returns here, so a second Remove of the same user does nothing.
    auto it = std::find_if(m_users.begin(), m_users.end(), [&](const auto& u) { return u.get() == user; });
    if (it == m_users.end())
        return;
    // A user who goes leaves its channel first: no channel keeps a member that is gone.
    theChannelList.LeaveChannel(user);
    // The logout notice goes out while the user is still in the array and in every index.
    SendWatchNotice(user->GetName(), FormatString("Watch: %s logged out", user->GetName().c_str()));
    // Ownership moves into owned, so the user stays whole through the view hook, the save and
    // sendLogout, and is deleted when Remove returns.
    std::unique_ptr<CUser> owned = std::move(*it);
    m_users.erase(it);
    // The user is unindexed before the view hook runs, so during viewRemoveUser neither IsOnline
    // nor FindUser sees it.
    Unindex(owned.get());
    if (theUserHooks.viewRemoveUser)
        theUserHooks.viewRemoveUser(*owned);
    // Saves only when the caller asked and the account changed; RemoveUser, LogoutByName and
    // EndUnstoredSession pass false.
    if (save && owned->IsChanged())
        SaveAtTurnEnd(*owned);
    if (!owned->IsRemote()) {
        if (IsPublishServer() && theUserListHooks.sendLogout)
            theUserListHooks.sendLogout(*owned);
        // The count never drops below zero, even if it has drifted from the array.
        if (m_localUserCount > 0)
            --m_localUserCount;
    }
}

void CUserList::AddRemoteUser(std::unique_ptr<CUser> user, const std::string& homeServer)
{
    // A rejected user is deleted when the parameter goes out of scope. That happens for a null
    // pointer, for a name already online in any letter case (so a remote user never replaces a
    // session), and for one whose home server is this server's own address.
    if (!user || FindUser(user->GetName()))
        return;
    if (homeServer == theConfig.m_strOwnAddress) {
        WriteLog(LOG_INFO, "Got own user from mainserver. ignored.");
        return;
    }
    // A remote user carries no connection, game or channel here, which also keeps it out of
    // m_byConnection when it is indexed.
    user->SetRemote(true);
    user->SetConnection(nullptr);
    user->SetGame("");
    user->SetChannel("");
    user->SetHomeServer(homeServer);
    // A non-empty GVer record overrides the version the user arrived with.
    std::string version = user->GetRecord("GVer");
    if (!version.empty())
        user->SetVersion(version);
    // The notice text and the name are taken before push_back moves user, which leaves the
    // parameter null.
    std::string notice = FormatString("Watch: %s logged in", user->GetName().c_str());
    std::string name = user->GetName();
    CUser* added = user.get();
    Index(added);
    m_users.push_back(std::move(user));
    if (theUserHooks.viewAddUser)
        theUserHooks.viewAddUser(*added);
    SendWatchNotice(name, notice);
}

void CUserList::RemoveRemoteUsers(const std::string& server)
{
    // Users are collected first because RemoveUser erases from m_users, the array this walk would
    // otherwise be iterating.
    std::vector<CUser*> targets;
    for (const auto& user : m_users)
        if (user->IsRemote() && (server.empty() || user->GetHomeServer() == server))
            targets.push_back(user.get());
    for (CUser* user : targets)
        RemoveUser(user);
    // The games are dropped with the same server text, also when it is empty.
    theGameList.RemoveServerGames(server);
}

void CUserList::Index(CUser* user)
{
    // Assignment overwrites an entry of the same lower-cased name. Login removes such a name first
    // and AddRemoteUser rejects it, so each name maps to one user.
    m_byName[AsciiLower(user->GetName())] = user;
    // Remote users have no connection and get no m_byConnection entry, so FindByConnection never
    // returns them.
    if (user->GetConnection())
        m_byConnection[user->GetConnection()] = user;
    // Login numbers only grow, so SortByLogin orders users by arrival; Reset sets the counter back
    // to zero.
    m_online[user] = m_nextLogin++;
    IndexWatches(user);
}

void CUserList::Unindex(const CUser* user)
{
    // Each entry is erased only when it still points at this user, so an entry filed for another
    // user under the same name or connection survives.
    auto byName = m_byName.find(AsciiLower(user->GetName()));
    if (byName != m_byName.end() && byName->second == user)
        m_byName.erase(byName);
    auto byConnection = m_byConnection.find(user->GetConnection());
    if (byConnection != m_byConnection.end() && byConnection->second == user)
        m_byConnection.erase(byConnection);
    m_online.erase(user);
    UnindexWatches(user);
}

void CUserList::IndexWatches(CUser* user)
{
    for (const std::string& name : user->GetWatchList()) {
        // Watched names are filed lower-cased, and a user is listed once per name even when its
        // watch list holds the name twice or in two letter cases.
        std::vector<CUser*>& watchers = m_watchers[AsciiLower(name)];
        if (std::find(watchers.begin(), watchers.end(), user) == watchers.end())
            watchers.push_back(user);
    }
}

void CUserList::UnindexWatches(const CUser* user)
{
    // Walks the current watch list, so it undoes IndexWatches only while that list is the one
    // indexed. A vector left empty has its key erased, so names nobody watches leave no entry.
    for (const std::string& name : user->GetWatchList()) {
        auto it = m_watchers.find(AsciiLower(name));
        if (it == m_watchers.end())
            continue;
        std::erase(it->second, user);
        if (it->second.empty())
            m_watchers.erase(it);
    }
}

void CUserList::WatchListChanging(const CUser& user)
{
    // WatchListChanging unindexes with the old list and WatchListChanged indexes the new one. A
    // list changed without both calls leaves entries in m_watchers that UnindexWatches at logout
    // cannot reach. Users not online have nothing indexed.
    if (IsOnline(&user))
        UnindexWatches(&user);
}

void CUserList::WatchListChanged(CUser& user)
{
    if (IsOnline(&user))
        IndexWatches(&user);
}

void CUserList::SortByLogin(std::vector<CUser*>& users) const
{
    // m_online.at throws std::out_of_range for a user not online; every caller passes only users
    // taken from the indexes or the array.
    std::sort(users.begin(), users.end(),
              [&](const CUser* a, const CUser* b) { return m_online.at(a) < m_online.at(b); });
}

CUser* CUserList::FindUser(const std::string& name) const
{
    // Both the stored key and the name asked for are lower-cased, so Bob and BOB find the same
    // user.
    auto it = m_byName.find(AsciiLower(name));
    return it == m_byName.end() ? nullptr : it->second;
}

CUser* CUserList::FindByConnection(const CBufferedConnection* connection)
{
    // A null connection matches nothing, since no user is filed under null.
    if (!connection)
        return nullptr;
    auto it = m_byConnection.find(connection);
    return it == m_byConnection.end() ? nullptr : it->second;
}

bool CUserList::DescribeUser(const CBufferedConnection* connection, std::string& name, std::string& address,
                             bool& guest)
{
    const CUser* user = FindByConnection(connection);
    // The outputs are left unchanged when no user has the connection.
    if (!user)
        return false;
    name = user->GetName();
    address = user->GetIpAddress();
    guest = user->IsGuest();
    return true;
}

bool CUserList::IsOnline(const CUser* user) const
{
    return user && m_online.count(user) != 0;
}

bool CUserList::IsUserInGame(const std::string& game) const
{
    // Scans every user and compares without regard to case: game Foo matches a location text of
    // game foo.
    std::string location = "Game " + game;
    return std::any_of(m_users.begin(), m_users.end(),
                       [&](const auto& u) { return EqualsNoCase(u->GetLocationText(), location); });
}

uint32_t CUserList::CountLocalUsers()
{
    // Recounts from the array and stores the result, so a running count that drifted is corrected.
    m_localUserCount = static_cast<uint32_t>(
        std::count_if(m_users.begin(), m_users.end(), [](const auto& u) { return !u->IsRemote(); }));
    return m_localUserCount;
}

void CUserList::SendChatEvent(CUser* user, const PacketBuffer& packet)
{
    if (IsOnline(user))
        DeliverChatEvent(*user, packet);
}

void CUserList::DeliverChatEvent(CUser& user, const PacketBuffer& packet)
{
    CBufferedConnection* connection = user.GetConnection();
    // Remote users have no connection and receive nothing; packets shorter than the 28 fixed bytes
    // are dropped.
    if (!connection)
        return;
    const uint8_t* data = packet.Data();
    size_t size = packet.GetLength();
    if (size < kChatEventFixedBytes)
        return;
    // A Battle.net client takes the packet as it is; only the other kinds
    // need it taken apart.
    if (!user.IsTiberianSun() && !user.IsChatOnly()) {
        connection->SendPacket(packet);
        return;
    }
    uint32_t header[kChatEventHeaderWords];
    for (size_t i = 0; i < kChatEventHeaderWords; ++i) {
        const uint8_t* w = data + 4 + 4 * i;
        // Little-endian: bytes 01 02 00 00 give 0x0201 = 513. w[3] is widened to uint32_t before
        // the shift by 24, because an int shift would overflow for bytes of 0x80 and up.
        header[i] = w[0] | w[1] << 8 | w[2] << 16 | static_cast<uint32_t>(w[3]) << 24;
    }
    size_t offset = kChatEventFixedBytes;
    std::string name = ReadPacketString(data, size, offset);
    std::string text = ReadPacketString(data, size, offset);
    if (user.IsTiberianSun()) {
        // A user that is not online here is rendered from the packet's name.
        CUser* named = name.empty() ? nullptr : FindUser(name);
        CUser standIn(name);
        // An empty name passes null; an unknown name passes standIn, which is destroyed when this
        // block ends.
        connection->OnChannelEvent(header[0], nullptr, named || name.empty() ? named : &standIn, text.c_str());
    } else
        DeliverChatEventText(user, header, name, text);
}

void CUserList::BroadcastChatEvent(const PacketBuffer& packet)
{
    // The users are listed first, and SendChatEvent checks each against m_online, so one taken out
    // during an earlier delivery is skipped.
    std::vector<CUser*> targets;
    for (const auto& user : m_users)
        targets.push_back(user.get());
    for (CUser* user : targets)
        SendChatEvent(user, packet);
}

void CUserList::SendChatEventText(CUser* user, const uint32_t header[6], const std::string& name,
                                  const std::string& text)
{
    if (IsOnline(user))
        DeliverChatEventText(*user, header, name, text);
}

void CUserList::DeliverChatEventText(CUser& user, const uint32_t header[6], const std::string& name,
                                     const std::string& text)
{
    if (!user.GetConnection())
        return;
    const ChatEventHeader words{header[0], header[1], header[2], header[3], header[4], header[5]};
    user.GetConnection()->SendText(FormatChatEventText(words, name, text).c_str());
}

void CUserList::SendWatchedOnline(CUser* user)
{
    if (!user || !theUserListHooks.sendMessage)
        return;
    // Each watched name is looked up; the notices go in login order.
    std::vector<CUser*> online;
    // Two watch entries that differ only in letter case find the same user, which is listed once.
    for (const std::string& name : user->GetWatchList()) {
        CUser* other = FindUser(name);
        if (other && std::find(online.begin(), online.end(), other) == online.end())
            online.push_back(other);
    }
    SortByLogin(online);
    // Names are copied before the first notice, so the sending loop reads no other user object
    // while sendMessage runs.
    std::vector<std::string> names;
    for (const CUser* other : online)
        names.push_back(other->GetName());
    for (const std::string& name : names)
        theUserListHooks.sendMessage(*user, FormatString("Watch: %s is online.", name.c_str()), 16);
}

void CUserList::AnnounceLogin(CUser* user)
{
    if (user && IsPublishServer() && theUserListHooks.sendLogin)
        theUserListHooks.sendLogin(*user);
}

void CUserList::SendWatchNotice(const std::string& name, const std::string& text)
{
    // The guard makes a notice raised from inside sendMessage return at once; that nested notice
    // is dropped, not queued.
    if (m_watchBroadcastGuard || !theUserListHooks.sendMessage)
        return;
    auto indexed = m_watchers.find(AsciiLower(name));
    if (indexed == m_watchers.end())
        return;
    m_watchBroadcastGuard = 1;
    std::vector<CUser*> watchers;
    // Remote watchers are skipped, and IsWatching rechecks each listed watcher's own list for the
    // name.
    for (CUser* user : indexed->second)
        if (!user->IsRemote() && user->IsWatching(name))
            watchers.push_back(user);
    SortByLogin(watchers);
    // Each watcher is checked again just before its notice, so one taken out by an earlier
    // sendMessage is skipped.
    for (CUser* watcher : watchers)
        if (IsOnline(watcher))
            theUserListHooks.sendMessage(*watcher, text, 16);
    m_watchBroadcastGuard = 0;
}

std::vector<CUser*> CUserList::DirtyLocalUsers() const
{
    // m_users is appended at each login and erase keeps the order, so walking it gives login order
    // without a sort.
    std::vector<CUser*> dirty;
    for (const auto& user : m_users)
        if (!user->IsRemote() && user->IsChanged())
            dirty.push_back(user.get());
    return dirty;
}

void CUserList::SaveDirtyUsers()
{
    SaveChanged(DirtyLocalUsers());
}

void CUserList::SaveDirtyUsersInTurns()
{
    SaveInTurns(DirtyLocalUsers());
}

void CUserList::ResetLocalLadder()
{
    for (const auto& user : m_users)
        if (!user->IsRemote())
            user->ResetLadder();
}

time_t CUserList::CheckTimeouts()
{
    time_t now = ClockNow();
    // Collect first: closing a connection may change the array.
    std::vector<CBufferedConnection*> expired;
    for (const auto& user : m_users) {
        CBufferedConnection* connection = user->GetConnection();
        if (user->IsRemote() || !connection)
            continue;
        // A chat-only user with the chat time-out off falls through to the keep-alive test below.
        if (user->IsChatOnly() && theConfig.m_dwEnableChatTimeout) {
            // Idle means no activity for more than 600 seconds: at now 1000, a last activity of
            // 399 expires and 400 does not.
            if (static_cast<time_t>(connection->GetLastActivity()) < now - 600) {
                WriteLog(LOG_ERROR, "Chatconnection to %s idle for 10 minutes. Logging out.", user->GetName().c_str());
                expired.push_back(connection);
            }
        } else if (!user->IsTiberianSun() && IsLtrdClient(*user)) {
            // A connection with no keep-alive recorded yet is never expired by this rule;
            // otherwise the limit is 180 seconds.
            std::optional<time_t> keepAlive = connection->GetLastKeepAlive();
            if (keepAlive && *keepAlive < now - 180) {
                WriteLog(LOG_ERROR, "%s no ping for 3 minutes. Logging out.", user->GetName().c_str());
                // It leaves its game as a disconnect without a report.
                if (CGame* game = user->GetGame()) {
                    game->SetPlayerOutcome(user->GetName(), "", RESULT_DISCONNECT);
                    // When RemovePlayer returns false, the game is taken off the list by name.
                    if (!game->RemovePlayer(user->GetName()))
                        theGameList.RemoveGame(game->GetName());
                }
                expired.push_back(connection);
            }
        }
    }
    // As when the connection is deleted: the user is logged out (and saved) at
    // once, and the pump closes the connection.
    for (CBufferedConnection* connection : expired) {
        Logout(connection);
        connection->SetClosing();
    }
    return now;
}

void CUserList::Start()
{
    m_startTime = ClockNow();
}

void CUserList::Reset()
{
    WaitForCommits();  // no commit of the last run is told in the next
    ForgetUnsaved();
    // Users are deleted without logout notices, hooks or saves, and every map and counter returns
    // to its constructed value.
    m_users.clear();
    m_byName.clear();
    m_byConnection.clear();
    m_online.clear();
    m_nextLogin = 0;
    m_watchers.clear();
    m_watchBroadcastGuard = 0;
    m_localUserCount = 0;
    m_startTime = 0;
}
