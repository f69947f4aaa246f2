/*
 * Keeps each chat room's member array and spreads its events to the members. Every channel sits in
 * a doubly linked list headed by s_firstChannel, so a deleted user can be struck from all of them;
 * each user's m_channelEntries counts the arrays holding it and changes only in Enlist, Unlist and
 * the destructor. Broadcast is the delivery step behind entries, leaves, talk and flag changes,
 * which then reach the main server through SendToMainServer. m_memberChanges, raised on each entry
 * and leave, lets ForEachMember notice that a callback changed the array.
 */
#include "world/Channel.h"

#include "foundation/Log.h"
#include "foundation/PeerLog.h"
#include "foundation/ServerConfig.h"
#include "platform/AsciiString.h"
#include "world/CommandProcessor.h"
#include "world/User.h"
#include "world/UserList.h"

#include <algorithm>

ChannelHooks theChannelHooks;
CChannel* CChannel::s_firstChannel = nullptr;

namespace {

// "[" + the client tag reversed + "]": the text of USER and JOIN lines for
// chat-gateway recipients ("RATS" gives [STAR]).
std::string BracketedProduct(const CUser& user)
{
    const std::string& tag = user.GetClientTag();
    return "[" + std::string(tag.rbegin(), tag.rend()) + "]";
}

}  // namespace

uint32_t GetStoredFlags(const CUser& user)
{
    // Only a chat-only user has USER_CHAT_ONLY taken off; any other flags word comes back
    // unchanged.
    return user.IsChatOnly() ? user.GetFlags() & ~USER_CHAT_ONLY : user.GetFlags();
}

bool CChannel::IsMember(const CUser* user) const
{
    return std::find(m_members.begin(), m_members.end(), user) != m_members.end();
}

void CChannel::SetProperty(const std::string& key, const std::string& value)
{
    m_properties.SetAt(key, value);
}

void CChannel::RemoveProperty(const std::string& key)
{
    m_properties.RemoveKey(key);
}

std::string CChannel::GetProperty(const std::string& key) const
{
    std::string value;
    m_properties.Lookup(key, value);
    return value;
}

void CChannel::SetIntProperty(const std::string& key, int value)
{
    SetProperty(key, FormatString("%d", value));
}

bool CChannel::HasGameData() const
{
    return !GetProperty("WW\\Data").empty();
}

bool CChannel::IsGameStarted() const
{
    return GetProperty("G\\Status") == "1";
}

bool CChannel::IsAllowed(const std::string& name) const
{
    // Both sides are lower-cased, so a ban of "BOB" also bars "Bob".
    return std::find(m_banList.begin(), m_banList.end(), AsciiLower(name)) == m_banList.end();
}

void CChannel::Ban(const std::string& name)
{
    m_banList.push_back(AsciiLower(name));
}

void CChannel::Unban(const std::string& name)
{
    // Only the first match goes, so a name banned twice needs two Unbans before IsAllowed returns
    // TRUE.
    auto it = std::find(m_banList.begin(), m_banList.end(), AsciiLower(name));
    if (it != m_banList.end())
        m_banList.erase(it);
}

CChannel::CChannel(std::string name) : m_name(std::move(name)), m_nextChannel(s_firstChannel)
{
    if (s_firstChannel)
        s_firstChannel->m_prevChannel = this;
    s_firstChannel = this;
}

CChannel::~CChannel()
{
    // The members' counts are undone without any fan-out, then the channel is unlinked; with no
    // predecessor it is the head, so s_firstChannel moves on to the next channel.
    for (CUser* member : m_members)
        --member->m_channelEntries;
    (m_prevChannel ? m_prevChannel->m_nextChannel : s_firstChannel) = m_nextChannel;
    if (m_nextChannel)
        m_nextChannel->m_prevChannel = m_prevChannel;
}

template <class Fn>
void CChannel::ForEachMember(Fn&& fn) const
{
    // A copy of the array on the stack for channels of the usual size: the
    // walk runs once per chat event.
    constexpr size_t kOnStack = 64;
    // The walk runs over a copy because a call may add or remove users and so shift or reallocate
    // m_members.
    CUser* onStack[kOnStack];
    std::vector<CUser*> onHeap;
    CUser** members = onStack;
    const size_t count = m_members.size();
    if (count > kOnStack) {
        onHeap = m_members;
        members = onHeap.data();
    } else {
        std::copy(m_members.begin(), m_members.end(), onStack);
    }
    // While the counter is unchanged every copied member is still present and no lookup is needed;
    // once it moves, each later member is checked against the live array. Users added during the
    // walk are not visited.
    const uint64_t changes = m_memberChanges;
    for (size_t i = 0; i < count; ++i)
        if (m_memberChanges == changes || IsMember(members[i]))
            fn(members[i]);
}

void CChannel::Enlist(CUser* user)
{
    m_members.push_back(user);
    ++user->m_channelEntries;
    ++m_memberChanges;
}

void CChannel::Unlist(std::vector<CUser*>::iterator entry)
{
    --(*entry)->m_channelEntries;
    m_members.erase(entry);
    ++m_memberChanges;
}

void CChannel::ForgetEverywhere(const CUser* user)
{
    for (CChannel* channel = s_firstChannel; channel; channel = channel->m_nextChannel)
        for (auto it = channel->m_members.begin(); it != channel->m_members.end();)
            if (*it == user) {
                channel->Unlist(it);
                // Erasing invalidates the iterator, so the search starts over, which also removes
                // a user listed twice.
                it = channel->m_members.begin();
            } else {
                ++it;
            }
}

void CChannel::SendToMainServer(uint32_t kind, const CUser& user, const std::string& text) const
{
    // A remote user's events reached this server from the main server, so they are not sent back
    // to it.
    if (!user.IsRemote() && IsPublishServer() && theChannelHooks.sendChannelEvent)
        theChannelHooks.sendChannelEvent(kind, user, m_name, text);
}

void CChannel::AddUser(CUser* user)
{
    if (!user)
        return;
    // Enlisted before the fan-out, so the member list sent to the newcomer includes the newcomer
    // itself.
    Enlist(user);
    if (user->IsTiberianSun()) {
        SendChannelJoined(user, this);
    } else {
        theUserList.SendChatEvent(user,
                                  ChatEventPacket(MakeChatEventHeader(EID_CHANNEL, *user), user->GetName(), m_name));
        ForEachMember([&](CUser* member) {
            ChatEventHeader header = MakeChatEventHeader(EID_USER, *member);
            header[2] = member->GetLatency() + 1;
            // A chat-only newcomer gets each member as a text line with the member's reversed
            // client tag; any other gets a packet with the member's stat string.
            if (user->IsChatOnly())
                theUserList.DeliverChatEventText(*user, header.data(), member->GetName(),
                                                 BracketedProduct(*member));
            else
                theUserList.DeliverChatEvent(*user,
                                             ChatEventPacket(header, member->GetName(), member->GetStatString()));
        });
    }
    ChatEventHeader join = MakeChatEventHeader(EID_JOIN, *user);
    // includeSender FALSE keeps this JOIN from the newcomer, who already appears in the member
    // list it was sent.
    Broadcast(join, user->GetName(), user->GetStatString(), false);
    SendToMainServer(CHANNEL_EVENT_JOIN, *user, "");
}

bool CChannel::RemoveUser(CUser* user)
{
    auto it = std::find(m_members.begin(), m_members.end(), user);
    if (it != m_members.end()) {
        Unlist(it);
        ChatEventHeader leave = MakeChatEventHeader(EID_LEAVE, *user);
        Broadcast(leave, user->GetName(), "", false);
        SendToMainServer(CHANNEL_EVENT_LEAVE, *user, "");
        // The front member has been present longest. It is made operator even if it already was,
        // and the FLAGS broadcast goes out either way; its flags are rebuilt from GetStoredFlags
        // so the chat-only bit is not stored.
        if (!m_members.empty() && !(theConfig.GetChannelFlags(m_name) & CHANNEL_NO_OPERATOR)) {
            CUser* first = m_members.front();
            first->SetFlags(GetStoredFlags(*first) | USER_CHANNEL_OP);
            UpdateUserFlags(first);
        }
    }
    return HasFlags(CHANNEL_PERMANENT) || !m_members.empty();
}

void CChannel::Talk(CUser* user, const std::string& text, int kind)
{
    if (!user)
        return;
    // A line of a user of another server was let through by the quota and the
    // link's bound of its home server; a second look at this server's copy
    // would only disagree. A line of a local user that the link does not take
    // is said nowhere, so that every server hears the same lines.
    if (!user->IsRemote() &&
        (!CCommandProcessor::WithinTalkQuota(user, text) || !CCommandProcessor::WithinRelayBound(user)))
        return;
    ChatEventHeader header = MakeChatEventHeader(kind == TALK_KIND_EMOTE ? EID_EMOTE : EID_TALK, *user);
    // A network administrator is heard by everybody, even in a moderated channel.
    const bool lifted = HasFlags(CHANNEL_MODERATED) && user->IsNetworkAdmin();
    // Moderation is cleared only for this one Broadcast, whose chat filter reads m_flags, and set
    // again right after, so talk of others stays filtered.
    if (lifted)
        m_flags &= ~CHANNEL_MODERATED;
    Broadcast(header, user->GetName(), text, false);
    if (lifted)
        m_flags |= CHANNEL_MODERATED;
    SendToMainServer(CHANNEL_EVENT_TALK, *user, text);
}

void CChannel::Broadcast(ChatEventHeader& header, const std::string& name, const std::string& text,
                         bool includeSender)
{
    ChatEventPacket packet(header, name, text);
    // The packet was built before header[0] changes, so game clients get talk while chat-only
    // members, who are sent the header, get NOTICE.
    if (header[0] == EID_INFO) {
        thePeerLog.WriteForWork("chat event", LOG_DETAIL, "Type Info");
        packet.SetEvent(EID_TALK);
        packet.SetUserFlags(1);
        header[0] = EID_NOTICE;
    }
    // Read once after the conversion; flags is the base that each member's 0x20 is added to.
    const uint32_t event = packet.GetEvent();
    const uint32_t flags = packet.GetUserFlags();
    const bool isChat = event == EID_TALK || event == EID_EMOTE;
    // Nobody hears an echo of his own talk or entry unless asked for.
    const bool skipSender = !includeSender && (header[0] == EID_TALK || header[0] == EID_JOIN);
    // named is null when no online user has the name; then Westwood members receive nothing and a
    // chat-only member's JOIN line uses its own client tag.
    CUser* named = theUserList.FindUser(name);
    const std::string joinText = header[0] == EID_JOIN && named ? BracketedProduct(*named) : std::string();

    ForEachMember([&](CUser* member) {
        if (member->IsRemote())
            return;
        if (isChat && HasFlags(CHANNEL_MODERATED) && !member->IsNetworkAdmin())
            return;
        if (skipSender && member->GetName() == name)
            return;
        // Reset for each member, since the previous one may have added 0x20.
        packet.SetUserFlags(flags);
        // For a sender the member ignores, talk and emotes are dropped while any other event still
        // arrives, with 0x20 added.
        if (member->IsIgnoring(name)) {
            if (isChat)
                return;
            packet.SetUserFlags(flags | 0x20);
        }
        if (member->IsChatOnly()) {
            if (header[0] == EID_JOIN)
                theUserList.DeliverChatEventText(*member, header.data(), name,
                                                 named ? joinText : BracketedProduct(*member));
            else
                theUserList.DeliverChatEventText(*member, header.data(), name, text);
        } else if (member->IsTiberianSun()) {
            if (named)
                DeliverChannelEvent(*member, event, this, named, text);
        } else {
            theUserList.DeliverChatEvent(*member, packet);
        }
    });
}

void CChannel::UpdateUserFlags(CUser* user)
{
    if (!user)
        return;
    ChatEventHeader header = MakeChatEventHeader(EID_FLAGS, *user);
    Broadcast(header, user->GetName(), "", true);
    SendToMainServer(CHANNEL_EVENT_FLAGS, *user, "");
}

void CChannel::NotifyMembers(uint32_t event, CUser* user, const std::string& text)
{
    ForEachMember([&](CUser* member) { DeliverChannelEvent(*member, event, this, user, text); });
}

std::string CChannel::GetMemberNames() const
{
    std::string names;
    for (CUser* member : m_members)
        names += member->GetName() + " ";
    return names;
}

void CChannel::ResyncMembers()
{
    // SendToMainServer passes over remote members, so only local ones are announced again.
    ForEachMember([&](CUser* member) { SendToMainServer(CHANNEL_EVENT_JOIN, *member, ""); });
}
