// The chat commands that change other users' standing or the server's: kick,
// ban and unban, the administrator switch, the message of the day,
// announcements, the rebuilding of the main-server link, and the words the
// network answers. On a server of the network kick and ban go to the main
// server as server events and their effect comes back from there; a
// stand-alone server acts at once.
#include "world/CommandProcessor.h"

#include "foundation/PasswordGuard.h"
#include "foundation/PasswordHash.h"
#include "foundation/ServerConfig.h"
#include "platform/AsciiString.h"
#include "records/ServerEvent.h"
#include "world/ChannelList.h"
#include "world/CommandHooks.h"
#include "world/User.h"
#include "world/UserList.h"

#include <algorithm>

namespace {

constexpr uint32_t kModeratorFlags = USER_CHANNEL_OP | USER_SERVER_ADMIN | USER_NETWORK_ADMIN;
constexpr const char* kVoid = "The Void";
constexpr size_t kDigestTextLength = 20;

bool HoldsAny(const CUser* user, uint32_t mask)
{
    return (user->GetFlags() & mask) != 0;
}

// "Publish Server" on and the main-server link online: kick and ban are the
// main server's to carry out.
bool IsNetworked()
{
    return IsPublishServer() && theCommandHooks.isNetworkOnline && theCommandHooks.isNetworkOnline();
}

void SendServerEvent(uint32_t kind, const std::string& text1, const std::string& text2, const std::string& text3 = {})
{
    if (theCommandHooks.sendServerEvent)
        theCommandHooks.sendServerEvent(kind, text1, text2, text3);
}

}  // namespace

void CCommandProcessor::Kick(CUser* user, const std::string& name)
{
    CUser* target = name.empty() ? nullptr : theUserList.FindUser(name);
    if (!target) {
        SendError(user, "Invalid User");
        return;
    }
    CChannel* channel = target->GetChannel();
    if (!channel || channel != user->GetChannel()) {
        SendError(user, "No such user in your channel");
        return;
    }
    if (!user->IsAdmin() && !HoldsAny(user, USER_CHANNEL_OP)) {
        SendError(user, "Insufficent rights");
        return;
    }
    if (HoldsAny(target, kModeratorFlags) && !user->IsNetworkAdmin()) {
        SendError(user, "Insufficent rights");
        return;
    }
    if (IsNetworked()) {
        if (WithinRelayBound(user))
            SendServerEvent(user->IsAdmin() ? SERVER_EVENT_ADMIN_KICK : SERVER_EVENT_KICK, target->GetName(),
                            user->GetName());
        return;
    }
    SendMessage(target, "You have been kicked off the channel", EID_NOTICE);
    SendMessage(user, "OK", EID_NOTICE);
    theChannelList.MoveToChannel(target, kVoid);
}

void CCommandProcessor::Ban(CUser* user, const std::string& name)
{
    CUser* target = name.empty() ? nullptr : theUserList.FindUser(name);
    if (!target) {
        SendError(user, "Invalid User");
        return;
    }
    if (!HoldsAny(user, kModeratorFlags) || HoldsAny(target, kModeratorFlags)) {
        SendError(user, "Insufficent rights");
        return;
    }
    // The ban lands on the target's channel; an operator who is no
    // administrator rules only the own channel.
    CChannel* channel = target->GetChannel();
    if (!channel || (!user->IsAdmin() && channel != user->GetChannel())) {
        SendError(user, "No such user in your channel");
        return;
    }
    if (IsNetworked() && !WithinRelayBound(user))
        return;
    SendMessage(target, "You have been banned from channel " + channel->GetName() + " by " + user->GetName() + ".",
                EID_NOTICE);
    SendMessage(user, "OK", EID_NOTICE);
    channel->Ban(name);
    if (IsNetworked()) {
        SendServerEvent(user->IsNetworkAdmin() ? SERVER_EVENT_NETWORK_ADMIN_BAN : SERVER_EVENT_BAN,
                        target->GetName(), user->GetName());
        return;
    }
    if (channel == user->GetChannel())
        theChannelList.MoveToChannel(target, kVoid);
}

void CCommandProcessor::Unban(CUser* user, const std::string& name)
{
    CUser* target = name.empty() ? nullptr : theUserList.FindUser(name);
    if (!target) {
        SendError(user, "Invalid User");
        return;
    }
    CChannel* channel = user->GetChannel();
    if (!channel) {
        SendError(user, "You are in no channel");
        return;
    }
    if (!HoldsAny(user, kModeratorFlags)) {
        SendError(user, "Insufficent rights");
        return;
    }
    if (IsNetworked() && !WithinRelayBound(user))
        return;
    SendMessage(target, "You have been unbanned from the channel " + channel->GetName(), EID_NOTICE);
    SendMessage(user, "OK", EID_NOTICE);
    channel->Unban(name);
    if (IsNetworked())
        SendServerEvent(HoldsAny(user, USER_CHANNEL_OP) ? SERVER_EVENT_UNBAN : SERVER_EVENT_UNBAN_NOT_OPERATOR,
                        target->GetName(), user->GetName());
}

void CCommandProcessor::Admin(CUser* user, const std::string& password)
{
    // An empty configured password would let anybody in.
    if (!theConfig.m_bAllowRemoteAdmin || theConfig.m_strRemoteAdminPassword.empty()) {
        SendError(user, "Wrong password!");
        return;
    }
    // Guessed like any logon password: an address that failed too often is
    // answered as a wrong password without a check.
    const std::string& address = user->GetIpAddress();
    if (!thePasswordGuard.MayCheck(address)) {
        SendError(user, "Wrong password!");
        return;
    }
    if (password != theConfig.m_strRemoteAdminPassword) {
        thePasswordGuard.Failed(address);
        SendError(user, "Wrong password!");
        return;
    }
    uint32_t flags = user->GetFlags();
    if (!user->HasFlags(USER_CHAT_ONLY))
        flags &= ~uint32_t(USER_CHAT_ONLY);
    user->SetFlags(flags ^ USER_SERVER_ADMIN);
    SendMessage(user, "OK", EID_NOTICE);
}

void CCommandProcessor::ForwardToNetwork(CUser* user, const std::string& text)
{
    if (!IsPublishServer()) {
        SendError(user, "Unknown Command");
        return;
    }
    if (WithinRelayBound(user))
        SendServerEvent(SERVER_EVENT_FORWARD_COMMAND, {}, user->GetName(), text);
}

void CCommandProcessor::ForwardServers(CUser* user, const std::string&)
{
    ForwardToNetwork(user, "servers");
}

void CCommandProcessor::AdminDigest(CUser* user, const std::string& argument)
{
    if (!IsPublishServer() || !WithinRelayBound(user))
        return;
    uint8_t digest[kPasswordHashSize];
    HashPassword(argument.data(), std::min(argument.size(), kDigestTextLength), digest);
    if (theCommandHooks.sendAdminDigest)
        theCommandHooks.sendAdminDigest(user->GetName(), digest);
}

void CCommandProcessor::SetMotd(CUser* user, const std::string& text)
{
    if (!user->HasFlags(USER_SERVER_ADMIN)) {
        SendError(user, "insufficent rights.");
        return;
    }
    theConfig.m_strMOTD = text;
    theConfig.Save();
    SendMessage(user, "MOTD set to:", EID_INFO);
    SendMessage(user, text, EID_INFO);
}

void CCommandProcessor::Announce(CUser* user, const std::string& text)
{
    if (user->HasFlags(USER_SERVER_ADMIN))
        SendMessage(nullptr, "Announcement from " + user->GetName() + ": " + text, EID_BROADCAST);
    else if (IsNetworked() && WithinRelayBound(user))
        SendServerEvent(SERVER_EVENT_ANNOUNCE, {}, user->GetName(), text);
}

void CCommandProcessor::Reconnect(CUser* user, const std::string&)
{
    if (!user->IsAdmin() || !IsPublishServer()) {
        SendError(user, "Unknown command.");
        return;
    }
    // The link is replaced after the socket pump's poll, never inside it.
    if (theCommandHooks.scheduleMainServerReplacement)
        theCommandHooks.scheduleMainServerReplacement();
    SendMessage(user, "OK", EID_NOTICE);
}
