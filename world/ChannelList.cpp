/*
 * Keeps the server's channels: CreateChannel adds a channel to the owning vector and to a
 * lower-cased name index, and Enter carries every entry into a channel, whether by JoinChannel,
 * JoinGameChannel or MoveToChannel. Enter leaves the old channel and game, finds or creates the
 * target, then tests the limit, password, game data, restriction and ban in turn before handing
 * out operator status. LeaveChannel deletes a channel once RemoveUser reports it should go, and
 * DeleteChannel moves the name index to any later channel of the same name. The server window and
 * the game list are reached only through the function pointers in theChannelListHooks, each
 * skipped when null.
 */
#include "world/ChannelList.h"

#include "foundation/BufferedConnection.h"
#include "foundation/ServerConfig.h"
#include "platform/AsciiString.h"
#include "world/CommandProcessor.h"
#include "world/User.h"

#include <algorithm>

CChannelList theChannelList;
ChannelListHooks theChannelListHooks;

namespace {

// The one channel without a user limit.
constexpr const char* kUnlimitedChannel = "starcraft chat";

// Offered ahead of all other names, and only while IsPublishServer() holds.
constexpr const char* kNetworkChannels[] = {"Velk Tech Support", "Ladder Games", "Zelmor Challenges"};

bool HasPassword(const char* password)
{
    // A null pointer and an empty string both count as no password or no game data.
    return password && *password;
}

}  // namespace

CChannel* CChannelList::CreateChannel(const std::string& name)
{
    CChannel* channel = m_channels.emplace_back(std::make_unique<CChannel>(name)).get();
    // emplace never overwrites, so for two channels of one name the index keeps the first and
    // FindChannel keeps returning it.
    m_byName.emplace(AsciiLower(name), channel);
    // The window's node comes once the channel is counted: adding it rewrites
    // the status line, which shows the count.
    if (theChannelListHooks.viewAddChannel)
        channel->SetTreeItem(theChannelListHooks.viewAddChannel(name));
    // The configuration is looked up by the lower-cased name, so "Foo" and "FOO" get the same
    // flags.
    channel->AddFlags(theConfig.GetChannelFlags(AsciiLower(name)));
    return channel;
}

CChannel* CChannelList::FindChannel(const std::string& name) const
{
    // Case is ignored by lower-casing the key the same way CreateChannel does.
    auto found = m_byName.find(AsciiLower(name));
    return found == m_byName.end() ? nullptr : found->second;
}

void CChannelList::JoinChannel(CUser* user, const std::string& name, const char* password, JoinErrorMode mode)
{
    // Counts as the user's own request, so the link bound applies.
    Enter(user, name, password, nullptr, EntryKind::Channel, mode, true);
}

void CChannelList::JoinGameChannel(CUser* user, const std::string& name, const char* password,
                                   const char* gameData)
{
    Enter(user, name, password, gameData, EntryKind::GameLobby, JOIN_EVENT_ERRORS, true);
}

void CChannelList::MoveToChannel(CUser* user, const std::string& name)
{
    // own is false: no link bound and no first-entry bookkeeping, and no password is offered, so a
    // channel with a password refuses the move.
    Enter(user, name, nullptr, nullptr, EntryKind::Channel, JOIN_EVENT_ERRORS, false);
}

void CChannelList::Enter(CUser* user, const std::string& name, const char* password, const char* gameData,
                         EntryKind kind, JoinErrorMode mode, bool own)
{
    // TakeFirstEntry is called only for own entries, thanks to short-circuiting; when it returns
    // true the link check is skipped.
    if (!user)
        return;
    // Checked before anything changes: a refused change leaves the user where it is.
    if (own && !user->TakeFirstEntry() && !CCommandProcessor::MayUseLink(user, "A change of channel")) {
        if (mode == JOIN_EVENT_ERRORS && user->IsTiberianSun())
            CCommandProcessor::SendMessage(user, name, EID_RESTRICTED);
        else
            CCommandProcessor::SendError(user, "Message not sent.");
        return;
    }
    // Leaving comes before the lookup: if the user was the last member of the target itself, as on
    // a rejoin, the channel may be deleted here and then created afresh below.
    if (!user->GetChannelName().empty())
        LeaveChannel(user);

    CChannel* channel = FindChannel(name);
    if (!channel) {
        channel = CreateChannel(name);
        // Password and game data are stored only on a channel made here; an existing channel keeps
        // its own.
        if (HasPassword(password))
            channel->SetProperty("C\\Pw", password);
        if (kind == EntryKind::GameLobby && HasPassword(gameData))
            channel->SetProperty("WW\\Data", gameData);
    }

    // From here on, a refusal leaves the user in no channel and outside its old game.
    if (CGame* game = user->GetGame()) {
        user->SetGame("");
        if (theChannelListHooks.leaveGame)
            theChannelListHooks.leaveGame(*user, *game);
    }

    const bool lobby = kind == EntryKind::GameLobby;
    auto refuse = [&](uint32_t event, const char* text) {
        if (mode == JOIN_TEXT_ERRORS)
            CCommandProcessor::SendError(user, text);
        else
            CCommandProcessor::SendMessage(user, channel->GetName(), event);
    };

    // A lobby matches the unlimited name only with exact case; an ordinary channel ignores case,
    // so "StarCraft Chat" is unlimited when joined as a channel but not as a lobby.
    const bool unlimited =
        lobby ? channel->GetName() == kUnlimitedChannel : EqualsNoCase(channel->GetName(), kUnlimitedChannel);
    if (channel->GetUserCount() >= channel->GetMaxUsers() && !unlimited) {
        refuse(EID_CHANNELFULL, "Channel full.");
        return;
    }
    // A game lobby's password holds for the game clients' create form too:
    // naming an existing lobby must not get round it.
    const std::string channelPassword = channel->GetProperty("C\\Pw");
    // Compared exactly, case included. This refusal is always a chat event, whatever the mode.
    if (!channelPassword.empty() && (!password || channelPassword != password)) {
        CCommandProcessor::SendMessage(user, channel->GetName(), EID_RESTRICTED);
        return;
    }
    if (!lobby) {
        // Ordinary joins into a channel holding game data are open only to Tiberian Sun users;
        // lobby joins skip this test.
        if (channel->HasGameData() && !user->IsTiberianSun()) {
            refuse(EID_RESTRICTED, "This channel is restricted.");
            return;
        }
    }
    if (channel->HasFlags(CHANNEL_RESTRICTED) &&
        !(user->GetFlags() & (USER_RESTRICTED_OK | USER_SERVER_ADMIN | USER_NETWORK_ADMIN))) {
        refuse(EID_RESTRICTED, "This channel is restricted.");
        return;
    }
    if (!channel->IsAllowed(user->GetName())) {
        // Always an error text, in either mode.
        CCommandProcessor::SendError(user, "You are banned from this Channel.");
        return;
    }

    user->SetChannel(channel->GetName());
    // Only the first to enter a channel without 0x01 is its operator; operator
    // status held elsewhere is not carried in.
    if (user->HasFlags(USER_CHANNEL_OP))
        user->SetFlags(GetStoredFlags(*user) & ~USER_CHANNEL_OP);
    // Taken before AddUser, which would make the count 1.
    const bool first = channel->GetUserCount() == 0;
    channel->AddUser(user);
    if (first && !channel->HasFlags(CHANNEL_NO_OPERATOR))
        user->SetFlags(GetStoredFlags(*user) | USER_CHANNEL_OP);

    // The notice goes out as an error text on every entry, not only the first.
    if (channel->HasFlags(CHANNEL_MODERATED))
        CCommandProcessor::SendError(user,
                                     "This channel is moderated. No one except Velk Officals can hear you. To talk "
                                     "to others than officals you must use /whisper.");
    if (theChannelListHooks.viewUpdateUser)
        theChannelListHooks.viewUpdateUser(*user);
}

void CChannelList::LeaveChannel(CUser* user)
{
    if (!user || user->GetChannelName().empty())
        return;
    CChannel* channel = FindChannel(user->GetChannelName());
    // A missing channel counts as kept, so nothing is deleted; otherwise RemoveUser's false result
    // is what deletes it.
    const bool keep = !channel || channel->RemoveUser(user);
    user->SetChannel("");
    if (!keep)
        DeleteChannel(channel);
    if (theChannelListHooks.viewUpdateUser)
        theChannelListHooks.viewUpdateUser(*user);
}

void CChannelList::DeleteChannel(CChannel* channel)
{
    // Found by pointer, so among channels sharing a name only this one is removed.
    auto it = std::find_if(m_channels.begin(), m_channels.end(), [&](const auto& c) { return c.get() == channel; });
    if (it == m_channels.end())
        return;
    // Moved out before erasing so the channel stays alive for the name and tree item used below;
    // it is destroyed when this function returns.
    std::unique_ptr<CChannel> owned = std::move(*it);
    m_channels.erase(it);
    const std::string key = AsciiLower(owned->GetName());
    auto indexed = m_byName.find(key);
    // The index is touched only when it points at this very channel; a duplicate that was never
    // indexed leaves it as is.
    if (indexed != m_byName.end() && indexed->second == channel) {
        // A later channel of the same name becomes the one found.
        auto next = std::find_if(m_channels.begin(), m_channels.end(),
                                 [&](const auto& c) { return EqualsNoCase(c->GetName(), owned->GetName()); });
        if (next == m_channels.end())
            m_byName.erase(indexed);
        else
            indexed->second = next->get();
    }
    if (theChannelListHooks.viewRemoveItem)
        theChannelListHooks.viewRemoveItem(owned->GetTreeItem());
}

std::vector<std::string> CChannelList::GetOfferedChannelNames() const
{
    std::vector<std::string> names;
    if (IsPublishServer())
        names.assign(std::begin(kNetworkChannels), std::end(kNetworkChannels));
    // Default channels already open are skipped here; they appear once below with the open
    // channels, unless hidden.
    for (const std::string& name : theConfig.m_arrDefaultChannels)
        if (!FindChannel(name))
            names.push_back(name);
    for (const auto& channel : m_channels)
        if (!channel->HasFlags(CHANNEL_HIDDEN))
            names.push_back(channel->GetName());
    return names;
}

void CChannelList::AppendChannelNames(PacketBuffer& packet) const
{
    for (const std::string& name : GetOfferedChannelNames()) {
        // The 1 is the name's NUL. The loop stops at the first name that does not fit, so shorter
        // names after it are not tried.
        if (packet.GetLength() + name.size() + 1 > PacketBuffer::kSize)
            break;
        CBufferedConnection::AppendStringToPacket(packet, name.c_str());
    }
}

bool CChannelList::IsNumberedChannelFull(const std::string& base, int n) const
{
    // For base "Tiberian Sun" and n 1 this looks up "Tiberian Sun-1"; a missing channel is not
    // full.
    const CChannel* channel = FindChannel(FormatString("%s-%d", base.c_str(), n));
    return channel && channel->GetUserCount() >= channel->GetMaxUsers();
}

void CChannelList::ResyncWithMainServer()
{
    for (const auto& channel : m_channels)
        channel->ResyncMembers();
}

void CChannelList::Reset()
{
    // Clears the vector and the index without calling viewRemoveItem or taking users out of their
    // channels.
    m_channels.clear();
    m_byName.clear();
}

void CreateStartupChannels()
{
    // Made at every configuration load, through the load hook that StartChat registers.
    theChannelList.CreateChannel("Tiberian Sun-1")->SetMaxUsers(300);
}
