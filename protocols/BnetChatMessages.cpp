// The chat messages of a logged-on Battle.net client: entering chat, the
// channel list, joining and leaving channels, and chat lines and commands.
#include "protocols/BnetConnection.h"

#include "foundation/Log.h"
#include "foundation/ServerConfig.h"
#include "platform/AsciiString.h"
#include "protocols/BnetPayloadReader.h"
#include "protocols/BnetReplyFields.h"
#include "world/Channel.h"
#include "world/ChannelList.h"
#include "world/CommandProcessor.h"
#include "world/User.h"
#include "world/UserList.h"

#include <string>

void CBnetConnection::OnEnterChat()
{
    CUser* user = GetUser();
    if (!user)
        return;
    BnetPayloadReader in(Payload(), PayloadSize());
    in.Str();
    std::string statString = in.Str();
    const std::string& product = user->GetClientTag();
    if (product == "LTRD" || product == "RHSD") {
        m_bLimitedClient = true;
        user->SetStatString(statString);
    }
    if (product == "PXES")
        m_bExpansion = true;
    user->SetVersion(m_strVersion);

    const std::string& name = user->GetName();
    std::string shown = user->GetStatString();
    // The status string is cut so that the three texts fit one message.
    size_t room = kBnetMaxPayload - 2 * (name.size() + 1) - 1;
    if (shown.size() > room)
        shown.resize(room);
    BnetBytes reply;
    PutStr(reply, name);
    PutStr(reply, shown);
    PutStr(reply, name);
    Reply(0x0A, reply);
}

void CBnetConnection::OnChannelList()
{
    if (!GetUser())
        return;
    BnetBytes reply;
    for (const std::string& channel : theChannelList.GetOfferedChannelNames()) {
        BnetBytes entry;
        PutStr(entry, channel);
        if (!PutEntry(reply, entry, 1))
            break;
    }
    PutStr(reply, "");
    Reply(0x0B, reply);
}

void CBnetConnection::OnJoinChannel()
{
    if (PayloadSize() < 4)
        return CloseMalformed();
    BnetPayloadReader in(Payload(), PayloadSize());
    uint32_t flags = in.U32();
    std::string requested = in.Str();
    CUser* user = GetUser();
    if (!user) {
        WriteLog(LOG_ERROR, "JoinChannel %s/%s GetUser returned NULL", PeerAddress().c_str(), requested.c_str());
        return;
    }
    std::string channel = requested;
    if (flags == 1) {
        std::string base = !theConfig.m_bLocalize && !theConfig.m_strDefaultChannel.empty()
                               ? theConfig.m_strDefaultChannel
                               : requested + " " + m_strCountry;
        // Every full numbered channel exists, so a free number is found within
        // one more than the number of channels.
        int n = 1;
        while (theChannelList.IsNumberedChannelFull(base, n))
            ++n;
        channel = FormatString("%s-%d", base.c_str(), n);
    }
    theChannelList.JoinChannel(user, channel, nullptr, JOIN_EVENT_ERRORS);
    if (!theUserList.IsOnline(user) || GetUser() != user) {
        WriteLog(LOG_ERROR, "JoinChannel %s/%s GetUser returned NULL^2", PeerAddress().c_str(), channel.c_str());
        return;
    }
    if (user->CheckFirstJoin()) {
        CCommandProcessor::SendMessage(user, nullptr, 0);
        CCommandProcessor::SendWelcome(user);
        theUserList.SendWatchedOnline(user);
    }
}

void CBnetConnection::OnChatLine()
{
    CUser* user = GetUser();
    if (!user)
        return;
    BnetPayloadReader in(Payload(), PayloadSize());
    std::string text = in.Str();
    if (!text.empty() && text[0] == '/') {
        // The command may log the user out, so what the log line needs is taken first.
        std::string name = user->GetName();
        bool logged = user->IsLogged();
        theCommandProcessor.Execute(user, text.substr(1));
        // Commands beginning with a (the admin password) stay out of the log.
        if (logged && (text.size() < 2 || (text[1] != 'a' && text[1] != 'A')))
            WriteLog(LOG_ERROR, "LOG %s: %s", name.c_str(), text.c_str());
        return;
    }
    CChannel* channel = theChannelList.FindChannel(user->GetChannelName());
    if (user->GetChannelName().empty() || !channel)
        return;
    if (user->IsLogged())
        WriteLog(LOG_ERROR, "LOG %s/%s: %s", user->GetName().c_str(), user->GetLocationText().c_str(), text.c_str());
    channel->Talk(user, text, TALK_KIND_TALK);
}

void CBnetConnection::OnLeaveChat()
{
    CUser* user = GetUser();
    if (!user) {
        SetClosing();
        return;
    }
    theChannelList.LeaveChannel(user);
}
