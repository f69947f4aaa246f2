// The senders of CCommandProcessor that address one user (or everybody).
#include "foundation/Log.h"
#include "foundation/PeerLog.h"
#include "foundation/ServerConfig.h"
#include "foundation/Version.h"
#include "platform/AsciiString.h"
#include "world/CommandHooks.h"
#include "world/CommandProcessor.h"
#include "world/User.h"
#include "world/UserList.h"

namespace {

// The longest message of the day sent after a logon.
constexpr size_t kMotdWelcomeLength = 250;

}  // namespace

// A NULL text recurses through the string overload twice, once for each fixed notice, so a user in
// a game gets both as errors.
void CCommandProcessor::SendMessage(CUser* user, const char* text, uint32_t event)
{
    if (!text) {
        SendMessage(user, FormatString("Welcome to %s.", kProductTitle), EID_NOTICE);
        SendMessage(user, FormatString("Running Version %s", GetVersionText()), EID_NOTICE);
        return;
    }
    // A user in a game gets an error event naming the user itself, whatever event was asked for.
    if (user && user->GetGame()) {
        SendError(user, text);
        return;
    }
    if (event == 0)
        event = EID_TALK;
    // With no user there is no sender to name, so the header holds only the event and zeros.
    ChatEventHeader header = user ? MakeChatEventHeader(event, *user) : ChatEventHeader{event, 0, 0, 0, 0, 0};
    ChatEventPacket packet(header, "", text);
    // header[0] is the event used by the text and Tiberian Sun paths below, so a MOTD or info line
    // reaches them as a notice.
    if (header[0] == EID_MOTD || header[0] == EID_INFO)
        header[0] = EID_NOTICE;
    // Broadcast goes out before any MOTD or info rewrite of the packet below.
    if (!user) {
        theUserList.BroadcastChatEvent(packet);
        return;
    }
    if (user->IsChatOnly()) {
        theUserList.SendChatEventText(user, header.data(), user->GetName(), text);
        return;
    }
    // Other clients get the MOTD as talk with user flags 1 and an info line as plain talk.
    if (event == EID_MOTD) {
        packet.SetEvent(EID_TALK);
        packet.SetUserFlags(1);
    } else if (event == EID_INFO) {
        packet.SetEvent(EID_TALK);
    }
    if (user->IsTiberianSun())
        SendChannelEvent(user, header[0], nullptr, user, text);
    else
        theUserList.SendChatEvent(user, packet);
}

// Nothing for NULL. The error event is built from the user's own header and carries the user's
// name as the sender.
void CCommandProcessor::SendError(CUser* user, const std::string& text)
{
    if (!user)
        return;
    const ChatEventHeader header = MakeChatEventHeader(EID_ERROR, *user);
    if (user->IsChatOnly())
        theUserList.SendChatEventText(user, header.data(), user->GetName(), text);
    else
        theUserList.SendChatEvent(user, ChatEventPacket(header, user->GetName(), text));
}

// FALSE for a NULL sender or recipient. A remote recipient needs, in this order, MayUseLink, a
// publishing server, a relay hook and its success. A local one always succeeds, as text for a
// chat-only client and as a packet otherwise.
bool CCommandProcessor::Page(CUser* sender, CUser* recipient, const std::string& text)
{
    if (!sender || !recipient)
        return false;
    const ChatEventHeader header = MakeChatEventHeader(EID_PAGE, *sender);
    if (recipient->IsRemote())
        return MayUseLink(sender, "A page") && IsPublishServer() && theCommandHooks.relayChatEvent &&
               theCommandHooks.relayChatEvent(*recipient, ChatEventPacket(header, sender->GetName(), text));
    if (recipient->IsChatOnly())
        theUserList.SendChatEventText(recipient, header.data(), sender->GetName(), text);
    else
        theUserList.SendChatEvent(recipient, ChatEventPacket(header, sender->GetName(), text));
    return true;
}

// The user must not be NULL. CheckTalkQuota alone decides, and a refusal is answered with an error
// event.
bool CCommandProcessor::WithinTalkQuota(CUser* user, const std::string& text)
{
    if (user->CheckTalkQuota(text))
        return true;
    SendError(user, "Message not sent. Quota exceeded.");
    return false;
}

// Checked in order: remote user, not publishing, no online hook, or link offline all give TRUE at
// no cost. A backlog is tested before the allowance, so a line refused for backlog spends none.
bool CCommandProcessor::MayUseLink(CUser* user, const char* what)
{
    if (user->IsRemote() || !IsPublishServer() || !theCommandHooks.isNetworkOnline ||
        !theCommandHooks.isNetworkOnline())
        return true;
    // What the link refuses costs no allowance.
    if (const size_t backlog = theCommandHooks.linkBacklog ? theCommandHooks.linkBacklog() : 0) {
        // A missing backlog hook counts as 0 bytes. This line is logged for every address, while
        // an allowance refusal below is logged under the user's IP.
        thePeerLog.Write(CPeerLog::kAllAddresses, "link backlog", LOG_INFO,
                         "%s of %s to the network is not sent: %zu bytes wait for the mainserver", what,
                         user->GetName().c_str(), backlog);
        return false;
    }
    if (!user->TakeRelayAllowance()) {
        thePeerLog.Write(user->GetIpAddress(), "relay bound", LOG_INFO,
                         "%s sends more than %u lines and changes a second to the network: the rest are not sent",
                         user->GetName().c_str(), CRelayAllowance::kLinesPerSecond);
        return false;
    }
    return true;
}

bool CCommandProcessor::WithinRelayBound(CUser* user)
{
    if (MayUseLink(user, "A line"))
        return true;
    SendError(user, "Message not sent.");
    return false;
}

// Worked cases: "/admin x" and "/Admin" give FALSE, and so do "/away" and a plain "hallo". "/ban
// x", "/" and "" give TRUE, the last two because they are shorter than two characters.
bool CCommandProcessor::MayLogLine(std::string_view line)
{
    return line.size() < 2 || (line[1] != 'a' && line[1] != 'A');
}

// substr(0, 250) keeps a shorter MOTD whole. EID_MOTD makes SendMessage deliver it as talk with
// flags 1, or as a notice on the text paths.
void CCommandProcessor::SendWelcome(CUser* user)
{
    SendMessage(user,
                FormatString("This Server is hosted by %s at %s.", theConfig.m_strKeeper.c_str(),
                             theConfig.m_strLocation.c_str()),
                EID_NOTICE);
    if (!theConfig.m_strMOTD.empty())
        SendMessage(user, theConfig.m_strMOTD.substr(0, kMotdWelcomeLength), EID_MOTD);
}
