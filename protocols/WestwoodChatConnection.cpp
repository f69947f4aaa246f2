/*
 * Reads a Westwood chat client's lines, turns each command word into work on the user, channel and
 * command lists, and renders channel events back as IRC-style reply lines. Logon runs in a set
 * order: NICK stores the nick and clears its verification, apgar checks the password against the
 * account record, and USER logs the verified nick in and takes the server name used in later
 * numerics. Any refusal sends an ERROR line, shuts the connection after the send and makes
 * HandleLine return false. Until a user exists, the logon deadline closes the connection.
 */
#include "protocols/WestwoodChatConnection.h"

#include "foundation/ClientWork.h"
#include "foundation/Log.h"
#include "foundation/PasswordGuard.h"
#include "foundation/PeerLog.h"
#include "foundation/ServerConfig.h"
#include "foundation/Version.h"
#include "platform/AsciiString.h"
#include "protocols/WestwoodLine.h"
#include "world/AccountName.h"
#include "world/Channel.h"
#include "world/ChannelList.h"
#include "world/ChatEvent.h"
#include "world/CommandProcessor.h"
#include "world/LinkLogons.h"
#include "world/User.h"
#include "world/UserList.h"

namespace {

// The reasons are appended to the ERROR line that Refuse sends.
constexpr const char* kReasonQuit = "(Closing link [])";
constexpr const char* kReasonLoggedIn = "(User already logged in!)";
constexpr const char* kReasonPassword = "(Password needed for that nickname.)";
// The 353 lines stay below this length.
constexpr size_t kNamesLineLimit = 512;

// The prefix of a line about a user: ":alias!UserName@HOST ".
std::string UserPrefix(const std::string& alias)
{
    return ":" + alias + "!UserName@HOST ";
}

std::string Decimal(uint32_t value)
{
    return std::to_string(value);
}

}  // namespace

CWestwoodChatConnection::CWestwoodChatConnection()
{
    // Both directions are stored, so the name can be mapped from either side.
    m_nameMap.SetAt("Tiberian Sun-1", "#Lob_18_0");
    m_nameMap.SetAt("#Lob_18_0", "Tiberian Sun-1");
}

bool CWestwoodChatConnection::SendReply(const std::string& line)
{
    return SendLine(line, false, true);
}

void CWestwoodChatConnection::SendNumeric(int numeric, const std::string& text)
{
    // For example ":srv 376 nick :End of /MOTD command.", where the server and nick are made
    // line-safe.
    SendReply(":" + LineSafe(m_strServerName) + " " + std::to_string(numeric) + " " + LineSafe(m_strNick) + " :" +
              text);
}

std::string CWestwoodChatConnection::OwnName()
{
    CUser* user = GetUser();
    // Before logon there is no user, so the nick the client gave is used.
    return LineSafe(user ? user->GetName() : m_strNick);
}

std::string CWestwoodChatConnection::ShownChannel(CChannel* channel)
{
    // A null channel is shown as "#channel".
    return channel ? LineSafe(MapChannelName(channel->GetName())) : std::string("#channel");
}

bool CWestwoodChatConnection::Refuse(const char* reason)
{
    // Shutting down after the send lets the ERROR line reach the client. The false return ends
    // HandleLine's processing.
    SendReply("ERROR :Closing Link " + LineSafe(m_strNick) + "[Some.host]:" + reason);
    ShutdownAfterSend();
    return false;
}

void CWestwoodChatConnection::OnTimeout()
{
    // Once logged on, or already shutting down, the base class handles the timeout. Only a
    // connection still without a user is closed as a missed logon.
    if (IsShuttingDown() || GetUser()) {
        CLineConnection::OnTimeout();
        return;
    }
    thePeerLog.Write(PeerAddress(), "logon deadline", LOG_INFO, "Westwood connection from %s did not log in. Closing",
                     PeerAddress().c_str());
    SetClosing();
}

bool CWestwoodChatConnection::HandleLine()
{
    std::string line;
    if (!GetLine(line))
        return false;
    // An empty line is skipped, but reading goes on.
    if (line.empty())
        return true;
    const CClientWork work(&AsOutsider());
    CUser* user = GetUser();
    if (line[0] == '/') {
        // A slash line runs as a command even before logon, when the user is still null.
        theCommandProcessor.Execute(user, line.substr(1));
        return !IsClosing();
    }
    const WestwoodCommand command = SplitWestwoodCommand(line);
    const std::string& word = command.word;
    const std::string& argument = command.argument;
    if (word == "QUIT")
        return Refuse(kReasonQuit);
    // SETOPT is accepted and ignored.
    if (word == "SETOPT")
        return true;
    // The product is the third word of the whole line, the command word counted: "CVERS a b" gives
    // "b".
    if (word == "CVERS")
        m_strClientProduct = ScanWords(line, 3)[2];
    else if (word == "NICK")
        return Nick(argument);
    else if (word == "apgar")
        return Apgar(argument);
    else if (word == "USER")
        return User(argument);
    else if (word == "LIST") {
        std::vector<std::string> words = ScanWords(argument, 2);
        SendList(words[0], words[1]);
    } else if (word == "JOIN")
        Join(argument);
    else if (word == "PART")
        Part();
    else if (word == "PRIVMSG")
        PrivMsg(argument);
    else if (word == "JOINGAME")
        JoinGame(argument);
    else if (word == "TOPIC")
        Topic(argument);
    else if (word == "GAMEOPT")
        SetGameOptions(argument);
    else if (word == "STARTG")
        StartGame();
    else if (word == "KICK")
        Kick(argument);
    else if (word == "SQUADINFO")
        SendSquadInfo(argument);
    else if (word == "PAGE")
        Page(argument);
    // False once a handler has started closing the connection.
    return !IsClosing();
}

bool CWestwoodChatConnection::Nick(const std::string& argument)
{
    // Each NICK must be verified again by apgar before USER accepts it.
    m_bNickVerified = false;
    if (theUserList.FindUser(argument))
        return Refuse(kReasonLoggedIn);
    m_strNick = argument;
    // A guest nick is stored, then refused as needing a password.
    if (EqualsNoCase(argument, "guest"))
        return Refuse(kReasonPassword);
    return true;
}

bool CWestwoodChatConnection::Apgar(const std::string& argument)
{
    // Only a name that may be an account reaches storage.
    if (!IsValidAccountName(m_strNick) || !thePasswordGuard.MayCheck(PeerAddress()) ||
        !theUserList.AccountExists(m_strNick, &AsOutsider()))
        return Refuse(kReasonPassword);
    // Loaded only after the name, the password guard and the account's existence all pass, so no
    // other name reaches storage.
    CUser* account = theUserList.LoadUser(m_strNick, &AsOutsider());
    if (!account)
        return Refuse(kReasonPassword);
    // The record is copied before the account is released.
    const std::string stored = account->GetRecord("WW\\Password");
    theUserList.ReleaseUser(account);
    // An account without a Westwood password has none to match.
    if (stored.empty() || !EqualsNoCase(argument.substr(0, kApgarLength), stored)) {
        // Only a password that does not match counts as a failure with the guard. The refusals
        // above do not call Failed.
        thePasswordGuard.Failed(PeerAddress());
        return Refuse(kReasonPassword);
    }
    m_bNickVerified = true;
    return true;
}

bool CWestwoodChatConnection::User(const std::string& argument)
{
    // USER without a verified nick ends the connection.
    if (!m_bNickVerified)
        return Refuse(kReasonPassword);
    // Checked again, since another logon of the same nick may have come between NICK and USER.
    if (theUserList.FindUser(m_strNick))
        return Refuse(kReasonLoggedIn);
    if (!theLinkLogons.MayLogOn(PeerAddress(), m_strNick))
        return Refuse(kReasonQuit);
    // The server name is the third word of the argument: "a b srv d" gives "srv".
    m_strServerName = ScanWords(argument, 4)[2];
    OnLogin();
    return !IsClosing();
}

void CWestwoodChatConnection::OnLogin()
{
    CUser* user = theUserList.Login(m_strNick, this, PeerAddress());
    // A failed login leaves the deadline running, so the connection is closed by OnTimeout.
    if (!user)
        return;
    // Stops the logon deadline now that a user exists.
    ClearTimeout();
    user->SetClientTag("STWW");
    user->SetVersion("TSun");
    user->SetLatency(0);
    user->ClearChatOnly();
    user->SetFlags(0);
    theUserList.AnnounceLogin(user);
    // The 377 banner comes first, then the MOTD numerics 375, 372, 372 and 376 in that order.
    SendReply(":" + LineSafe(m_strServerName) + " 377 " + LineSafe(m_strNick) + " :- Velk Game Server");
    SendNumeric(375, std::string("- Welcome to Velk ") + GetVersionText());
    SendNumeric(372, "- " + LineSafe(theConfig.m_strMOTD));
    SendNumeric(372, "- Have fun!");
    SendNumeric(376, "End of /MOTD command.");
    // A later nick's logon on the same connection is one the client can repeat at will.
    thePeerLog.WriteFor(AsOutsider().CountLogon(), "logon", LOG_ERROR, "Login: %s", m_strNick.c_str());
}

void CWestwoodChatConnection::Join(const std::string& argument)
{
    CUser* user = GetUser();
    const std::vector<std::string> words = ScanWords(argument, 2);
    // Joining needs a logged-on user and a channel name. The second word is passed on with the
    // join.
    if (!user || words[0].empty())
        return;
    theChannelList.JoinChannel(user, MapChannelName(words[0]), words[1].c_str(), JOIN_EVENT_ERRORS);
}

void CWestwoodChatConnection::Part()
{
    CUser* user = GetUser();
    CChannel* channel = user ? user->GetChannel() : nullptr;
    if (!channel)
        return;
    // A started game cannot be left with PART.
    const bool gameChannel = channel->HasGameData();
    if (gameChannel && channel->IsGameStarted())
        return;
    // The leave event is sent to this connection before the channel list removes the user.
    OnChannelEvent(EID_LEAVE, channel, user, "");
    theChannelList.LeaveChannel(user);
    // Game lists are refreshed only after leaving a channel that holds game data.
    if (gameChannel)
        RefreshGameLists();
}

void CWestwoodChatConnection::PrivMsg(const std::string& argument)
{
    CUser* user = GetUser();
    if (!user)
        return;
    const size_t colon = argument.find(':');
    // The text follows the first colon; without one it is the whole argument, target included. For
    // "#x :hi" the target is "#x" and the text "hi".
    const std::string text = colon == std::string::npos ? argument : argument.substr(colon + 1);
    const std::string target = ScanWords(argument, 1)[0];
    if (target.empty() || text.empty())
        return;
    // A text beginning with 0x01 is a client request, handled apart from chat.
    if (text[0] == '\x01') {
        ClientRequest(*user, target, text);
    } else if (text[0] == '/') {
        theCommandProcessor.Execute(user, text.substr(1));
    } else if (target[0] == '#') {
        // Always the user's own channel, whichever one the target names.
        if (CChannel* channel = user->GetChannel())
            channel->Talk(user, text, TALK_KIND_TALK);
    } else {
        // Any other target is whispered to, by the name TargetName gives.
        theCommandProcessor.Whisper(user, TargetName(target) + " " + text);
    }
}

void CWestwoodChatConnection::ClientRequest(CUser& user, const std::string& target, const std::string& text)
{
    // Only an action is shown, and only where it was sent: an action to a
    // channel is an emote there, one to a user reaches that user alone as a
    // whisper of its text. Other requests (PING, VERSION, ...) reach nobody.
    if (!IsWestwoodAction(text))
        return;
    if (target[0] == '#') {
        theCommandProcessor.Emote(&user, WestwoodActionText(text));
        return;
    }
    const std::string action = WestwoodActionText(text);
    // Leading spaces are dropped; an action of spaces alone sends nothing.
    const size_t start = action.find_first_not_of(' ');
    if (start != std::string::npos)
        theCommandProcessor.Whisper(&user, TargetName(target) + " " + action.substr(start));
}

void CWestwoodChatConnection::Topic(const std::string& argument)
{
    CUser* user = GetUser();
    CChannel* channel = user ? user->GetChannel() : nullptr;
    if (!channel || !channel->HasGameData())
        return;
    const std::string topic = ScanWords(argument, 2)[1];
    // Read before the topic is set, so only the first topic of a game refreshes the game lists.
    const bool first = channel->GetProperty("WW\\Topic").empty();
    channel->SetProperty("WW\\Topic", topic);
    channel->NotifyMembers(EID_TOPIC, user, topic);
    if (first)
        RefreshGameLists();
}

void CWestwoodChatConnection::Kick(const std::string& argument)
{
    // Through the command table: the kick command, once the server has it.
    if (CUser* user = GetUser())
        theCommandProcessor.Execute(user, "kick " + ScanWords(argument, 2)[1]);
}

void CWestwoodChatConnection::Page(const std::string& argument)
{
    CUser* user = GetUser();
    if (!user)
        return;
    const WestwoodTargetText page = ScanTargetAndWord(argument);
    // An empty target finds no recipient and answers 389 1.
    CUser* recipient = page.target.empty() ? nullptr : theUserList.FindUser(TargetName(page.target));
    // 389 0: the page went (to a user of another server through the main
    // server); 389 1: nobody of that name is online, or the link did not take it.
    const bool paged = recipient && CCommandProcessor::Page(user, recipient, page.text);
    // This reply carries no leading colon.
    SendReply(LineSafe(m_strServerName) + " 389 " + LineSafe(m_strNick) + (paged ? " 0" : " 1"));
}

void CWestwoodChatConnection::OnChannelJoined(CChannel* channel)
{
    CUser* user = GetUser();
    if (!user || !channel)
        return;
    const std::string shown = ShownChannel(channel);
    const std::string nick = LineSafe(m_strNick);
    if (!channel->HasGameData()) {
        // A plain channel gets a JOIN line with the team id and the address as a decimal number.
        SendReply(":" + nick + "!UserName@HOST JOIN :" + std::to_string(GetTeamId(*user)) + "," +
                  Decimal(user->GetIpAddressValue()) + " " + shown);
    } else {
        const std::string gameData = channel->GetProperty("WW\\Data");
        // A leading number in the game data sets the channel's user limit.
        if (std::optional<int> limit = ScanLeadingNumber(gameData))
            channel->SetMaxUsers(static_cast<uint32_t>(*limit));
        SendReply(":" + nick + "!UserName@HOST JOINGAME " + Decimal(channel->GetUserCount()) + " " +
                  LineSafe(gameData) + " :" + shown);
    }
    SendNames(*channel, shown);
    // The 366 line ends the names.
    SendReply(":" + LineSafe(m_strServerName) + " 366 " + nick + " " + shown + " :");
}

void CWestwoodChatConnection::SendNames(CChannel& channel, const std::string& shownChannel)
{
    const std::string start = ":" + LineSafe(m_strServerName) + " 353 " + LineSafe(m_strNick) + " " +
                              (channel.HasGameData() ? "=" : "*") + " " + shownChannel + " :";
    std::string line = start;
    bool holdsEntry = false;
    // A copy: rendering never changes the members, but the list stays the one walked.
    const std::vector<CUser*> members = channel.GetUsers();
    for (CUser* member : members) {
        // Channel operators and server or network admins are marked with "@".
        const bool op = (member->GetFlags() & (USER_CHANNEL_OP | USER_SERVER_ADMIN | USER_NETWORK_ADMIN)) != 0;
        const std::string entry = std::string(op ? "@" : "") + LineSafe(MapUserName(member->GetName())) + "," +
                                  std::to_string(GetTeamId(*member)) + "," + Decimal(member->GetIpAddressValue()) +
                                  " ";
        // An entry joins the line while it stays under 512 bytes, or when the line holds no entry
        // yet, so an overlong first entry still goes out alone. Otherwise the line is sent and a
        // new one starts with the entry.
        if (line.size() + entry.size() < kNamesLineLimit || !holdsEntry) {
            line += entry;
        } else {
            SendReply(line);
            line = start + entry;
        }
        holdsEntry = true;
    }
    // A channel without members sends no 353 line.
    if (holdsEntry)
        SendReply(line);
}

void CWestwoodChatConnection::OnChannelEvent(uint32_t event, CChannel* channel, CUser* user, const char* text)
{
    CUser* own = GetUser();
    const std::string body = LineSafe(text ? text : "");
    // The user's own joins, talk, emotes and game options are not echoed back.
    const bool fromOwn = user && user == own;
    const std::string alias = user ? LineSafe(MapUserName(user->GetName())) : std::string();
    switch (event) {
    case EID_JOIN:
        if (user && !fromOwn)
            SendReply(UserPrefix(alias) + "JOIN :0," + Decimal(user->GetIpAddressValue()) + " " +
                      ShownChannel(channel));
        break;
    case EID_LEAVE:
        // Leaves are sent for every user, the own included, as Part relies on.
        SendReply(UserPrefix(alias) + "PART " + ShownChannel(channel));
        break;
    case EID_WHISPER:
        SendReply(UserPrefix(alias) + "PRIVMSG " + OwnName() + " :" + body);
        break;
    case EID_TALK:
        if (!fromOwn)
            SendReply(UserPrefix(alias) + "PRIVMSG " + ShownChannel(channel) + " :" + body);
        break;
    case EID_EMOTE:
        if (!fromOwn)
            SendReply(UserPrefix(alias) + "PRIVMSG " + ShownChannel(channel) + " :" +
                      WestwoodActionFrame(text ? text : ""));
        break;
    case EID_BROADCAST:
    case EID_INFO:
    case EID_NOTICE:
        SendReply(":" + LineSafe(m_strServerName) + " 377 " + OwnName() + " :- " + body);
        break;
    case EID_CHANNELFULL:
    case EID_RESTRICTED: {
        // A refused JOINGAME names the game the client asked for.
        const std::string refused =
            channel || m_strAskedGameChannel.empty() ? ShownChannel(channel) : LineSafe(m_strAskedGameChannel);
        SendReply(":" + LineSafe(m_strServerName) + " 475 " + OwnName() + " " + refused + " :");
        break;
    }
    case EID_ERROR:
        SendReply(":" + body);
        break;
    case EID_PAGE:
        // This line has no leading colon or UserPrefix.
        SendReply(alias + "!Username@HOST PAGE " + OwnName() + " :" + body);
        break;
    case EID_STARTGAME:
        SendReply(UserPrefix(alias) + "STARTG " + body);
        break;
    case EID_GAMEOPTIONS:
        if (!fromOwn)
            SendReply(UserPrefix(alias) + "GAMEOPT " + body);
        break;
    case EID_TOPIC:
        SendReply(UserPrefix(alias) + "TOPIC " + ShownChannel(channel) + " " + body);
        break;
    default:
        // A client's message can make events (a flag change, a ping's new
        // latency) again and again: the line counts for that client.
        thePeerLog.WriteForWork("chat event", LOG_ERROR, "Unknown event in Westwood: %d %s", static_cast<int>(event),
                                body.c_str());
        break;
    }
}
