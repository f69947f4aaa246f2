/*
 * Holds the chat handling shared by the binary client protocols, as free functions over a
 * connection and the global channel, user and command lists. JoinChannelFromClient picks the
 * channel name, with NumberedChannelName for numbered joins, enters the channel and sends the
 * first-join welcome. ChatLineFromClient splits commands from talk.
 */
#include "protocols/ClientChat.h"

#include "foundation/BufferedConnection.h"
#include "foundation/Log.h"
#include "foundation/PeerLog.h"
#include "foundation/ServerConfig.h"
#include "platform/AsciiString.h"
#include "protocols/BnetPayloadReader.h"
#include "world/Channel.h"
#include "world/ChannelList.h"
#include "world/CommandProcessor.h"
#include "world/User.h"
#include "world/UserList.h"

BnetBytes ChannelListPayload()
{
    BnetBytes payload;
    for (const std::string& channel : theChannelList.GetOfferedChannelNames()) {
        BnetBytes entry;
        PutStr(entry, channel);
        // When PutEntry refuses an entry the list stops, so later names are left out rather than
        // split.
        if (!PutEntry(payload, entry, 1))
            break;
    }
    // The empty string ends the list even when no name was added.
    PutStr(payload, "");
    return payload;
}

std::string NumberedChannelName(const std::string& requested, const std::string& country)
{
    // E.g. with Localize on, "Brood War" from country "USA" gives the base "Brood War USA", and
    // "Brood War USA-2" when -1 is full.
    std::string base = !theConfig.m_bLocalize && !theConfig.m_strDefaultChannel.empty()
                           ? theConfig.m_strDefaultChannel
                           : requested + " " + country;
    // Every full numbered channel exists, so a free number is found within
    // one more than the number of channels.
    int n = 1;
    while (theChannelList.IsNumberedChannelFull(base, n))
        ++n;
    return FormatString("%s-%d", base.c_str(), n);
}

bool JoinChannelFromClient(CBufferedConnection& connection, const std::string& peer, const uint8_t* payload,
                           size_t size, uint32_t numberedFlags, const std::string& country)
{
    // Only the four flag bytes are required; the name is read from what follows.
    if (size < 4)
        return false;
    BnetPayloadReader in(payload, size);
    uint32_t flags = in.U32();
    std::string requested = in.Str();
    CUser* user = connection.GetUser();
    if (!user) {
        thePeerLog.Write(peer, "channel join", LOG_ERROR, "JoinChannel %s/%s GetUser returned NULL", peer.c_str(),
                         requested.c_str());
        // Returns TRUE: a missing user is logged, not treated as a short payload.
        return true;
    }
    std::string channel = flags == numberedFlags ? NumberedChannelName(requested, country) : requested;
    theChannelList.JoinChannel(user, channel, nullptr, JOIN_EVENT_ERRORS);
    // Joining can log the user out or leave the connection with another user, so both are checked
    // again before the welcome.
    if (!theUserList.IsOnline(user) || connection.GetUser() != user) {
        thePeerLog.Write(peer, "channel join", LOG_ERROR, "JoinChannel %s/%s GetUser returned NULL^2", peer.c_str(),
                         channel.c_str());
        return true;
    }
    // The welcome, the status and the watch notices go only with the user's first join.
    if (user->CheckFirstJoin()) {
        CCommandProcessor::SendMessage(user, nullptr, 0);
        CCommandProcessor::SendWelcome(user);
        theCommandProcessor.ShowStatus(user, "");
        theUserList.SendWatchedOnline(user);
    }
    return true;
}

void LeaveChannelFromClient(CBufferedConnection& connection)
{
    CUser* user = connection.GetUser();
    if (!user) {
        connection.SetClosing();
        return;
    }
    theChannelList.LeaveChannel(user);
}

void ChatLineFromClient(CBufferedConnection& connection, const uint8_t* payload, size_t size)
{
    CUser* user = connection.GetUser();
    if (!user)
        return;
    BnetPayloadReader in(payload, size);
    std::string text = in.Str();
    if (!text.empty() && text[0] == '/') {
        // The command may log the user out, so what the log line needs is taken first.
        std::string name = user->GetName();
        bool logged = user->IsLogged();
        theCommandProcessor.Execute(user, text.substr(1));
        // The log line uses the name and the logged state saved before the command ran.
        if (logged && CCommandProcessor::MayLogLine(text))
            WriteLog(LOG_ERROR, "LOG %s: %s", name.c_str(), text.c_str());
        return;
    }
    CChannel* channel = theChannelList.FindChannel(user->GetChannelName());
    // Talk needs a channel name that still names a channel; otherwise the line is dropped without
    // a reply.
    if (user->GetChannelName().empty() || !channel)
        return;
    if (user->IsLogged())
        WriteLog(LOG_ERROR, "LOG %s/%s: %s", user->GetName().c_str(), user->GetLocationText().c_str(), text.c_str());
    channel->Talk(user, text, TALK_KIND_TALK);
}
