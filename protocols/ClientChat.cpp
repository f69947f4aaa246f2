#include "protocols/ClientChat.h"

#include "foundation/BufferedConnection.h"
#include "foundation/Log.h"
#include "foundation/ServerConfig.h"
#include "platform/AsciiString.h"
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
        if (!PutEntry(payload, entry, 1))
            break;
    }
    PutStr(payload, "");
    return payload;
}

std::string NumberedChannelName(const std::string& requested, const std::string& country)
{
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

void JoinChannelFromClient(CBufferedConnection& connection, const std::string& peer, const std::string& requested,
                           const std::string& channel)
{
    CUser* user = connection.GetUser();
    if (!user) {
        WriteLog(LOG_ERROR, "JoinChannel %s/%s GetUser returned NULL", peer.c_str(), requested.c_str());
        return;
    }
    theChannelList.JoinChannel(user, channel, nullptr, JOIN_EVENT_ERRORS);
    if (!theUserList.IsOnline(user) || connection.GetUser() != user) {
        WriteLog(LOG_ERROR, "JoinChannel %s/%s GetUser returned NULL^2", peer.c_str(), channel.c_str());
        return;
    }
    if (user->CheckFirstJoin()) {
        CCommandProcessor::SendMessage(user, nullptr, 0);
        CCommandProcessor::SendWelcome(user);
        theUserList.SendWatchedOnline(user);
    }
}

void ChatLineFromClient(CUser* user, const std::string& text)
{
    if (!text.empty() && text[0] == '/') {
        // The command may log the user out, so what the log line needs is taken first.
        std::string name = user->GetName();
        bool logged = user->IsLogged();
        theCommandProcessor.Execute(user, text.substr(1));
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
