/*
 * Carries the main-server messages both ways. The readers in the anonymous namespace load each
 * incoming payload and apply it to the user list, the channel list, the game list and the user
 * database. The CMainServerConnection Send methods build payloads and hand them to SendFrame, or
 * to SendState keyed by a name and a StateKind. InstallMainServerMessages stores the readers in
 * theMainServerHooks and stores lambdas in the user, account, channel, game and command hooks.
 * Each lambda forwards to theMainServer only when it exists at call time. RemoveMainServerMessages
 * clears every hook that Install set.
 */
#include "interserver/MainServerMessages.h"

#include "foundation/Log.h"
#include "foundation/PacketBuffer.h"
#include "foundation/PeerLog.h"
#include "foundation/ServerConfig.h"
#include "interserver/LadderUser.h"
#include "interserver/MainServerConnection.h"
#include "interserver/NetworkAccounts.h"
#include "platform/Archive.h"
#include "platform/AsciiString.h"
#include "records/ChannelEvent.h"
#include "records/TrackerGame.h"
#include "records/TrackerUser.h"
#include "world/AccountStorage.h"
#include "world/Channel.h"
#include "world/ChannelList.h"
#include "world/ChatEvent.h"
#include "world/CommandHooks.h"
#include "world/Game.h"
#include "world/GameHooks.h"
#include "world/GameList.h"
#include "world/User.h"
#include "world/UserEvents.h"
#include "world/UserList.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// This is the width of the NUL-padded recipient name at the front of a relay payload.
// SendRelayPacket copies at most 31 name bytes into it. OnRelayPacket reads the name only from
// these 32 bytes.
constexpr size_t kRelayNameField = 32;

// The name is followed by one NUL, the form PayloadText reads back. For example, "bob" becomes 4
// bytes.
std::vector<uint8_t> NamePayload(const std::string& name)
{
    std::vector<uint8_t> payload(name.begin(), name.end());
    payload.push_back(0);
    return payload;
}

// The record of a local user as this server sends it: the home server is this
// server; the hash travels only with types 14 and 15.
std::vector<uint8_t> UserRecordPayload(const CUser& user, bool withHash)
{
    CTrackerUser record;
    user.ToTrackerUser(record);
    // The address is replaced with this server's own, which is how OnUserLogin on the receiving
    // side tells where the user lives.
    record.m_lastAddress = theConfig.m_strOwnAddress;
    if (withHash)
        user.GetPasswordHash(record.m_hash);
    record.m_id = 0;
    ArchiveWriter out;
    record.Store(out);
    return out.Bytes();
}

// The record of a payload; a record that is not whole is logged and refused.
bool LoadUserRecord(std::span<const uint8_t> payload, CTrackerUser& record, const char* location)
{
    ArchiveReader in(payload);
    if (record.Load(in) && record.IsValid())
        return true;
    WriteLog(LOG_ERROR, "TU invalid: Location says %s!", location);
    std::string text;
    // The record is described as far as Load filled it, so the log shows which part was bad.
    DescribeTrackerUser(record, text);
    WriteLog(LOG_ERROR, "%s", text.c_str());
    return false;
}

void OnServerDown(std::span<const uint8_t> payload)
{
    const std::string address(PayloadText(payload));
    // An empty payload, or one that starts with a NUL, is logged and dropped before
    // RemoveRemoteUsers is reached.
    if (address.empty()) {
        WriteLog(LOG_ERROR, "ServerDown without an address ignored");
        return;
    }
    WriteLog(LOG_DETAIL, "Server at %s shut down.", address.c_str());
    theUserList.RemoveRemoteUsers(address);
}

void OnUserLogin(std::span<const uint8_t> payload)
{
    CTrackerUser record;
    if (!LoadUserRecord(payload, record, "OnHandleLogin"))
        return;
    // A record without an account stream is dropped without a log line, before any account is
    // built.
    if (record.m_userStream.empty())
        return;
    auto user = std::make_unique<CUser>(record.m_name);
    if (!AccountFromRecord(record, *user))
        throw std::runtime_error("the login's account stream of " + record.m_name + " does not read");
    // The order matters: the hash is filled from what this server knows before the account is
    // stored. An empty hash in a login therefore never overwrites a stored password.
    KeepKnownPassword(*user);
    StoreNetworkAccount(*user, record);
    WriteLog(LOG_INFO, "Login of %s at %s", record.m_name.c_str(), record.m_lastAddress.c_str());
    // The account is stored even for this server's own address; only the remote entry in the user
    // list is skipped for it.
    if (IsOwnAddress(record.m_lastAddress)) {
        WriteLog(LOG_INFO, "Ignored!");
        return;
    }
    // The user list takes ownership of the new user, with the record's address as its home server.
    theUserList.AddRemoteUser(std::move(user), record.m_lastAddress);
}

void OnUserLogout(std::span<const uint8_t> payload)
{
    const std::string name(PayloadText(payload));
    // The name runs to the first NUL of the payload, or to its end.
    CUser* user = theUserList.FindUser(name);
    // Only users of other servers leave this way; a local session is this server's own.
    if (!user || !user->IsRemote()) {
        WriteLog(LOG_DETAIL, "Err: Logout of %s, but not found.", name.c_str());
        return;
    }
    WriteLog(LOG_INFO, "Logout of %s at %s", user->GetName().c_str(), user->GetHomeServer().c_str());
    theUserList.RemoveUser(user);
}

void OnChannelEvent(std::span<const uint8_t> payload)
{
    CChannelEvent event;
    ArchiveReader in(payload);
    if (!event.Load(in))
        throw std::runtime_error("short channel event");
    // Events with no user name are ignored, and so are events for unknown or local users.
    if (event.m_user.empty())
        return;
    CUser* user = theUserList.FindUser(event.m_user);
    if (!user || !user->IsRemote())
        return;
    switch (event.m_kind) {
    // A flags event also carries the sender's latency, and both replace the remote user's values.
    case CHANNEL_EVENT_FLAGS:
        user->SetFlags(event.m_flags);
        user->SetLatency(event.m_ping);
        break;
    case CHANNEL_EVENT_JOIN:
        theChannelList.JoinChannel(user, event.m_channel, nullptr, JOIN_EVENT_ERRORS);
        break;
    // Kind 0 is handled the same as a leave.
    case 0:
    case CHANNEL_EVENT_LEAVE:
        theChannelList.LeaveChannel(user);
        break;
    // Any other kind is the talk type in the user's current channel. It is clamped to INT_MAX so
    // the cast cannot go negative: for example, 0x80000000 becomes 2147483647. A user in no
    // channel says nothing.
    default:
        if (CChannel* channel = theChannelList.FindChannel(user->GetChannelName()))
            channel->Talk(user, event.m_text, static_cast<int>(std::min<uint32_t>(event.m_kind, INT_MAX)));
        break;
    }
}

// A chat event packet as the game clients get it: its own length, and the
// name's and the text's NULs inside.
bool IsWholeChatEvent(std::span<const uint8_t> packet)
{
    // The packet must hold at least the fixed part plus a NUL for the name and one for the text.
    // It must also hold no more than PacketBuffer::kSize, since OnRelayPacket copies it into one.
    if (packet.size() < ChatEventPacket::kFixedSize + 2 || packet.size() > PacketBuffer::kSize)
        return false;
    // Bytes 2 and 3 hold the packet's own little-endian length, and it must equal the bytes
    // received. For example, a 40-byte packet carries 0x28 0x00. The two leading bytes must have
    // their fixed values.
    const size_t length = packet[2] | packet[3] << 8;
    if (packet[0] != 0xFF || packet[1] != 0x0F || length != packet.size() || packet.back() != 0)
        return false;
    // The search covers the name and text after the fixed part, without the last byte, which is
    // already known to be NUL. So the name's own NUL must come before the end.
    const auto names = packet.subspan(ChatEventPacket::kFixedSize, packet.size() - ChatEventPacket::kFixedSize - 1);
    return std::find(names.begin(), names.end(), 0) != names.end();
}

void OnRelayPacket(std::span<const uint8_t> payload)
{
    // A payload shorter than the name field throws rather than being logged.
    if (payload.size() < kRelayNameField)
        throw std::runtime_error("relay without its name field");
    const std::string name(PayloadText(payload.first(kRelayNameField)));
    const std::span<const uint8_t> bytes = payload.subspan(kRelayNameField);
    if (!IsWholeChatEvent(bytes))
        throw std::runtime_error("relay for " + name + " without a whole chat event");
    CUser* user = theUserList.FindUser(name);
    // Only a local recipient gets the packet; a relay for an unknown or remote user is dropped
    // after the checks.
    if (!user || user->IsRemote())
        return;
    PacketBuffer packet;
    // This copy cannot pass the buffer because IsWholeChatEvent capped bytes.size() at
    // PacketBuffer::kSize.
    std::memcpy(packet.Data(), bytes.data(), bytes.size());
    theUserList.SendChatEvent(user, packet);
}

void OnPublishGame(std::span<const uint8_t> payload)
{
    CTrackerGame record;
    ArchiveReader in(payload);
    if (!record.Load(in))
        throw std::runtime_error("malformed game record");
    // An unnamed game is ignored, and so is any name the list already holds, local or remote. The
    // first record published for a name wins.
    if (record.m_name.empty() || theGameList.FindGame(record.m_name))
        return;
    CGame* game = theGameList.AddGame(record.m_name);
    game->SetInfo(record.m_info);
    game->SetPassword(record.m_password);
    game->SetFlags(record.m_flags);
    game->SetAddress(record.m_creatorAddress);
    // The game is marked remote, with the home server taken from the record, which is what lets
    // OnRemoveGame remove it later.
    game->SetRemote(true);
    game->SetHomeServer(record.m_serverAddress);
    game->SetKind(record.m_kind);
    game->SetProduct(record.m_product);
    game->SetState(record.m_state);
    game->SetPort(record.m_port);
}

void OnRemoveGame(std::span<const uint8_t> payload)
{
    const std::string name(PayloadText(payload));
    CGame* game = theGameList.FindGame(name);
    // Only remote games leave this way, so the network cannot remove a local game of the same
    // name.
    if (!game || !game->IsRemote())
        return;
    // Every listed user, local or remote, whose game name matches without regard to case has it
    // cleared before the game goes.
    for (size_t i = 0; i < theUserList.GetCount(); ++i) {
        CUser* user = theUserList.GetUser(i);
        if (EqualsNoCase(user->GetGameName(), game->GetName()))
            user->SetGame("");
    }
    theGameList.RemoveGame(game->GetName());
}

void OnUserRecord(std::span<const uint8_t> payload)
{
    CTrackerUser record;
    if (!LoadUserRecord(payload, record, "OnUpdateUser"))
        return;
    // The account is a temporary CUser that never enters the user list. Only the database and the
    // online user of that name take its data.
    CUser user;
    if (!AccountFromRecord(record, user))
        throw std::runtime_error("the account stream of " + record.m_name + " does not read");
    KeepKnownPassword(user);
    StoreNetworkAccount(user, record);
    ReloadOnlineUser(user);
    StampDatabaseUpdate();
    // The pending request for this name is answered Found only after the account is stored,
    // reloaded and stamped. Nothing is answered when there is no connection object.
    if (theMainServer)
        theMainServer->ResolveRequest(record.m_name, RequestAnswer::Found);
}

}  // namespace

bool CMainServerConnection::SendUserLogin(CUser* user)
{
    if (!user)
        return false;
    // SendHeldStateOf runs for the name before the login frame is sent, and the same holds for
    // logout and game removal.
    SendHeldStateOf(user->GetName());
    // The login carries no password hash. Receivers fill the empty hash through KeepKnownPassword.
    return SendFrame(MSG_USER_LOGIN, UserRecordPayload(*user, false));
}

bool CMainServerConnection::SendUserLogout(CUser* user)
{
    if (!user)
        return false;
    SendHeldStateOf(user->GetName());
    return SendFrame(MSG_USER_LOGOUT, NamePayload(user->GetName()));
}

bool CMainServerConnection::SendChannelEvent(CChannelEvent* event)
{
    if (!event)
        return false;
    ArchiveWriter out;
    event->Store(out);
    // A user's flags are state: only the latest counts.
    if (event->m_kind == CHANNEL_EVENT_FLAGS)
        return SendState(event->m_user, StateKind::Flags, MSG_CHANNEL_EVENT, out.Bytes());
    // Joins, leaves and talk go as plain frames, each one sent.
    return SendFrame(MSG_CHANNEL_EVENT, out.Bytes());
}

bool CMainServerConnection::SendRelayPacket(CUser* target, const PacketBuffer& packet)
{
    if (!target)
        return false;
    // The field starts zeroed and takes at most 31 name bytes. A 40-character name is cut to 31,
    // and the field still ends in a NUL.
    std::vector<uint8_t> payload(kRelayNameField, 0);
    const std::string& name = target->GetName();
    std::memcpy(payload.data(), name.data(), std::min(name.size(), kRelayNameField - 1));
    const uint8_t* data = packet.Data();
    // Exactly GetLength bytes of the packet follow the name field.
    payload.insert(payload.end(), data, data + packet.GetLength());
    return SendFrame(MSG_RELAY_PACKET, payload);
}

bool CMainServerConnection::SendPublishGame(CGame* game)
{
    if (!game)
        return false;
    // The record names this server as the game's server, which the receiver stores as the game's
    // home server.
    CTrackerGame record(game->GetName(), game->GetPassword(), game->GetInfo(), game->GetFlags(),
                        game->GetAddress(), theConfig.m_strOwnAddress);
    record.m_kind = game->GetKind();
    record.m_state = game->GetState();
    record.m_product = game->GetProduct();
    record.m_port = game->GetPort();
    ArchiveWriter out;
    record.Store(out);
    const bool sent = SendFrame(MSG_PUBLISH_GAME, out.Bytes());
    // The log line is written whether or not the frame was sent.
    thePeerLog.WriteForWork("game", LOG_DETAIL, "Published Game: %s", game->GetName().c_str());
    return sent;
}

bool CMainServerConnection::SendRemoveGame(const std::string& name)
{
    SendHeldStateOf(name);
    const bool sent = SendFrame(MSG_REMOVE_GAME, NamePayload(name));
    thePeerLog.WriteForWork("game", LOG_DETAIL, "Sending Removegame for %s", name.c_str());
    return sent;
}

bool CMainServerConnection::SendUserRecord(CUser* user)
{
    // A null user returns false without sending; the record includes the password hash.
    return user &&
           SendState(user->GetName(), StateKind::Account, MSG_USER_RECORD, UserRecordPayload(*user, true));
}

bool CMainServerConnection::SendUpdateUser(CUser* user)
{
    return user &&
           SendState(user->GetName(), StateKind::AccountUpdate, MSG_UPDATE_USER, UserRecordPayload(*user, true));
}

// Each outgoing lambda checks theMainServer when it is called. The hooks can therefore be
// installed before a link exists, and they do nothing while there is none.
void InstallMainServerMessages()
{
    theMainServerHooks.serverDown = OnServerDown;
    theMainServerHooks.userLogin = OnUserLogin;
    theMainServerHooks.userLogout = OnUserLogout;
    theMainServerHooks.channelEvent = OnChannelEvent;
    theMainServerHooks.relayPacket = OnRelayPacket;
    theMainServerHooks.publishGame = OnPublishGame;
    theMainServerHooks.removeGame = OnRemoveGame;
    theMainServerHooks.userRecord = OnUserRecord;

    theUserListHooks.sendLogin = [](CUser& user) {
        if (theMainServer)
            theMainServer->SendUserLogin(&user);
    };
    theUserListHooks.sendLogout = [](CUser& user) {
        if (theMainServer)
            theMainServer->SendUserLogout(&user);
    };
    theAccountNetworkHooks.sendUser = [](const CUser& user) {
        // Accounts of remote users are not sent back to the network.
        if (theMainServer && !user.IsRemote())
            theMainServer->SendUserRecord(const_cast<CUser*>(&user));
    };
    // A remote user's account belongs to its home server and is not sent back.
    theUserHooks.sendUpdateUser = [](CUser& user) {
        if (theMainServer && !user.IsRemote())
            theMainServer->SendUpdateUser(&user);
    };
    theChannelHooks.sendChannelEvent = [](uint32_t kind, const CUser& user, const std::string& channel,
                                          const std::string& text) {
        if (!theMainServer)
            return;
        // Every kind carries the user's current flags and latency; the receiver uses them only for
        // the flags kind.
        CChannelEvent event(kind, user.GetFlags(), user.GetLatency(), channel, user.GetName(), text);
        theMainServer->SendChannelEvent(&event);
    };
    theGameHooks.sendPublishGame = [](CGame& game) {
        if (theMainServer)
            theMainServer->SendPublishGame(&game);
    };
    theGameHooks.sendRemoveGame = [](const std::string& name) {
        if (theMainServer)
            theMainServer->SendRemoveGame(name);
    };
    theCommandHooks.relayChatEvent = [](CUser& recipient, const PacketBuffer& packet) {
        // The result is false when there is no link or the send fails, so the command side can
        // tell that the relay did not go out.
        return theMainServer && theMainServer->SendRelayPacket(&recipient, packet);
    };
    theCommandHooks.isNetworkOnline = [] { return theMainServer && theMainServer->IsOnline(); };
    // The backlog reads 0 when there is no link.
    theCommandHooks.linkBacklog = [] { return theMainServer ? theMainServer->Backlog() : size_t{0}; };
}

// Every hook Install set is cleared, so no reader or sender from here runs afterwards.
void RemoveMainServerMessages()
{
    theMainServerHooks.serverDown = nullptr;
    theMainServerHooks.userLogin = nullptr;
    theMainServerHooks.userLogout = nullptr;
    theMainServerHooks.channelEvent = nullptr;
    theMainServerHooks.relayPacket = nullptr;
    theMainServerHooks.publishGame = nullptr;
    theMainServerHooks.removeGame = nullptr;
    theMainServerHooks.userRecord = nullptr;
    theUserListHooks.sendLogin = nullptr;
    theUserListHooks.sendLogout = nullptr;
    theAccountNetworkHooks.sendUser = nullptr;
    theUserHooks.sendUpdateUser = nullptr;
    theChannelHooks.sendChannelEvent = nullptr;
    theGameHooks.sendPublishGame = nullptr;
    theGameHooks.sendRemoveGame = nullptr;
    theCommandHooks.relayChatEvent = nullptr;
    theCommandHooks.isNetworkOnline = nullptr;
    theCommandHooks.linkBacklog = nullptr;
}
