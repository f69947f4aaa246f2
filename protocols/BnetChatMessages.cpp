// The chat messages of a logged-on Battle.net client: entering chat, the
// channel list, joining and leaving channels, and chat lines and commands.
#include "protocols/BnetConnection.h"

#include "protocols/BnetPayloadReader.h"
#include "protocols/BnetReplyFields.h"
#include "protocols/ClientChat.h"
#include "world/User.h"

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
    Reply(0x0B, ChannelListPayload());
}

void CBnetConnection::OnJoinChannel()
{
    if (!JoinChannelFromClient(*this, PeerAddress(), Payload(), PayloadSize(), 1, m_strCountry))
        CloseMalformed();
}

void CBnetConnection::OnChatLine()
{
    ChatLineFromClient(*this, Payload(), PayloadSize());
}

void CBnetConnection::OnLeaveChat()
{
    LeaveChannelFromClient(*this);
}
