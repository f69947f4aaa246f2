// The names a Westwood chat client is shown, its channel and game lists, and
// its game commands: a game is a channel that carries game data ("WW\Data"),
// created by its host with JOINGAME, listed to the Westwood clients in chat
// channels until it is started with STARTG.
#include "protocols/WestwoodChatConnection.h"

#include "platform/AsciiString.h"
#include "platform/Clock.h"
#include "protocols/WestwoodLine.h"
#include "world/Channel.h"
#include "world/ChannelList.h"
#include "world/ChatEvent.h"
#include "world/TeamList.h"
#include "world/User.h"
#include "world/UserList.h"

#include <cstdio>
#include <optional>

namespace {

// An alias is at most this long; a clashing one keeps kAliasStemLength
// characters and gets a two-digit number.
constexpr size_t kAliasLength = 8;
// A clashing alias is cut to this many characters before its two-digit number, so stem and number
// together stay within kAliasLength.
constexpr size_t kAliasStemLength = 6;
constexpr int kLastAliasNumber = 99;

// Game flags in the game data.
constexpr int kGameFlagPassword = 0x100;
constexpr int kGameFlagOption = 0x80;

// The kinds of the chat-channel list.
constexpr int kListKindOpen = 0;
constexpr int kListKindNoOperator = 2;

// The fixed numbers that end the 358 team reply.
constexpr const char* kSquadColours = "`16`-16776961`18`-65536`29`-256";

}  // namespace

// Looks the name up in m_nameMap first, so a name seen before returns its partner in either
// direction. A new server name that does not begin with '#' gets a '#' in front and underscores
// for blanks, and both directions are stored. Example: "Lob 1" becomes "#Lob_1", and "#Lob_1" then
// maps back to "Lob 1".
std::string CWestwoodChatConnection::MapChannelName(const std::string& name)
{
    std::string partner;
    if (m_nameMap.Lookup(name, partner))
        return partner;
    // A name that already begins with '#' and is not a key of the map is passed through unchanged
    // and not stored.
    if (!name.empty() && name[0] == '#')
        return name;
    std::string shown = "#" + name;
    for (char& c : shown)
        if (c == ' ')
            c = '_';
    m_nameMap.SetAt(name, shown);
    m_nameMap.SetAt(shown, name);
    return shown;
}

// The alias is the name lower-cased, with every byte other than a-z and 0-9 turned into '_', then
// cut to kAliasLength. Example: "Player One" becomes "player_one", then "player_o". The map is
// shared with the channel names, and a name already mapped returns its stored partner.
std::string CWestwoodChatConnection::MapUserName(const std::string& name)
{
    std::string partner;
    if (m_nameMap.Lookup(name, partner))
        return partner;
    std::string alias = AsciiLower(name);
    for (char& c : alias)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            c = '_';
    alias.resize(std::min(alias.size(), kAliasLength));
    // When the alias is already a key, the numbers 01 to 99 are tried behind the stem in order and
    // the first that is not a key is taken: a taken "player_o" gives "player01".
    if (m_nameMap.Lookup(alias, partner)) {
        // The alias stands for another name already.
        const std::string stem = alias.substr(0, std::min(alias.size(), kAliasStemLength));
        for (int number = 1; number <= kLastAliasNumber; ++number) {
            alias = stem + (number < 10 ? "0" : "") + std::to_string(number);
            if (!m_nameMap.Lookup(alias, partner))
                break;
        }
    }
    // Both directions are kept, so that every alias stays unique and a
    // client's target maps back to the real name.
    m_nameMap.SetAt(alias, name);
    m_nameMap.SetAt(name, alias);
    return alias;
}

// An alias maps back only while its user is online. A target that is no key, or whose partner is
// not online, is used unchanged as a user name.
std::string CWestwoodChatConnection::TargetName(const std::string& target)
{
    std::string partner;
    if (m_nameMap.Lookup(target, partner) && theUserList.FindUser(partner))
        return partner;
    return target;
}

// The numeric and the nick follow the server name. first and second are sent as given, around a
// single ':'.
void CWestwoodChatConnection::SendListLine(int numeric, const std::string& first, const std::string& second)
{
    SendReply(":" + LineSafe(m_strServerName) + " " + std::to_string(numeric) + " " + LineSafe(m_strNick) + " " +
              first + ":" + second);
}

// The list type picks what is listed: "0" lists the chat channels and "18" the open games. Any
// other type sends no line at all, not even the 321 head or the 323 end. The game type is not
// read.
void CWestwoodChatConnection::SendList(const std::string& listType, const std::string&)
{
    if (!GetUser())
        return;
    const bool chatChannels = EqualsNoCase(listType, "0");
    if (!chatChannels && !EqualsNoCase(listType, "18"))
        return;
    SendListLine(321, "Channel", "Users Names");
    for (const auto& channel : theChannelList.GetChannels()) {
        const std::string count = std::to_string(channel->GetUserCount());
        if (chatChannels) {
            // Hidden channels and game channels are left out of the chat list.
            if (channel->HasFlags(CHANNEL_HIDDEN) || channel->HasGameData())
                continue;
            int kind = kListKindOpen;
            if (channel->HasFlags(CHANNEL_NO_OPERATOR))
                kind = kListKindNoOperator;
            // This test comes last, so a permanent channel is listed as open even when it also has
            // no operator.
            if (channel->HasFlags(CHANNEL_PERMANENT))
                kind = kListKindOpen;
            SendListLine(327, ShownChannel(channel.get()) + " " + count + " " + std::to_string(kind) + " 388", "");
        } else {
            // A game is listed only from its creation until STARTG marks it started, with its game
            // data and topic properties.
            if (!channel->HasGameData() || channel->IsGameStarted())
                continue;
            SendListLine(326, ShownChannel(channel.get()) + " " + count + " " + LineSafe(channel->GetProperty("WW\\Data")),
                         LineSafe(channel->GetProperty("WW\\Topic")));
        }
    }
    // The 323 line closes the list for both list types.
    SendListLine(323, " ", "");
}

// Seven numbers after the name make JOINGAME create or join a game channel under its given name.
// Fewer make it a plain join of a chat channel under its mapped server name.
void CWestwoodChatConnection::JoinGame(const std::string& argument)
{
    CUser* user = GetUser();
    if (!user)
        return;
    // "%s %d %d %d %d %d %d %d %s": a name, seven numbers and a password.
    const std::vector<std::string> words = ScanWords(argument, 9);
    const std::string& name = words[0];
    if (name.empty())
        return;
    int numbers[7] = {};
    size_t read = 0;
    // Words 1 to 7 are read in order, and reading stops at the first word that does not begin with
    // a number, so read counts the leading numbers.
    while (read < 7) {
        std::optional<int> number = ScanLeadingNumber(words[read + 1]);
        if (!number)
            break;
        numbers[read++] = *number;
    }
    if (read == 7) {
        const std::string& password = words[8];
        fputs(("Create: " + LineSafe(argument) + "\n").c_str(), stdout);
        // Example: a password "x" and a sixth number of 1 give flags 0x100 + 0x80 = 384. No
        // password and a sixth number of 0 give 0.
        const int flags = (password.empty() ? 0 : kGameFlagPassword) + (numbers[5] != 0 ? kGameFlagOption : 0);
        // The game data holds the second, third and sixth numbers, the host's team id, its address
        // value and the flags, in that order.
        const std::string gameData = std::to_string(numbers[1]) + " " + std::to_string(numbers[2]) + " " +
                                     std::to_string(numbers[5]) + " " + std::to_string(GetTeamId(*user)) + " " +
                                     std::to_string(user->GetIpAddressValue()) + " " + std::to_string(flags);
        // Set only around the join, so that a refusal raised inside it names the game that was
        // asked for.
        m_strAskedGameChannel = name;
        theChannelList.JoinGameChannel(user, name, password.c_str(), gameData.c_str());
        m_strAskedGameChannel.clear();
        // Every Westwood client in a chat channel is sent the new game list right away.
        RefreshGameLists();
        return;
    }
    // "%s %d %s": the password is read only behind a number.
    const std::string password = read >= 1 ? words[2] : std::string();
    m_strAskedGameChannel = name;
    // Example: "lob 5 pw" joins with the password "pw", while "lob pw" joins with none because no
    // number comes before it.
    theChannelList.JoinChannel(user, MapChannelName(name), password.c_str(), JOIN_EVENT_ERRORS);
    m_strAskedGameChannel.clear();
}

// Options are passed on only from a member of a game channel. An argument that begins with '#'
// goes to every member; otherwise its first word names one user, who gets the whole argument.
void CWestwoodChatConnection::SetGameOptions(const std::string& argument)
{
    CUser* user = GetUser();
    CChannel* channel = user ? user->GetChannel() : nullptr;
    if (!channel || !channel->HasGameData())
        return;
    if (!argument.empty() && argument[0] == '#') {
        channel->NotifyMembers(EID_GAMEOPTIONS, user, argument);
        return;
    }
    const std::string target = ScanWords(argument, 1)[0];
    if (target.empty())
        return;
    // The target may be the alias this client was shown, so it is turned back into the real user
    // name first.
    CUser* recipient = theUserList.FindUser(TargetName(target));
    // The event goes straight to the recipient's connection, with the recipient's own channel. A
    // user who is not found, or who has no connection, gets nothing.
    if (CBufferedConnection* connection = recipient ? recipient->GetConnection() : nullptr)
        connection->OnChannelEvent(EID_GAMEOPTIONS, recipient->GetChannel(), user, argument.c_str());
}

void CWestwoodChatConnection::StartGame()
{
    CUser* user = GetUser();
    CChannel* channel = user ? user->GetChannel() : nullptr;
    if (!channel || !channel->HasGameData())
        return;
    // The tick count serves as both the game's serial and the number sent to the members, so the
    // two agree.
    const std::string tick = std::to_string(GetTickCount());
    const std::string start = std::to_string(static_cast<long long>(ClockNow()));
    channel->SetProperty("G\\Status", "1");
    channel->SetProperty("G\\Start", start);
    channel->SetProperty("G\\Serial", tick);
    std::string players;
    // Each member appears as the alias this client gives it followed by its address, with a blank
    // after each: "aliasA ipA aliasB ipB ".
    for (CUser* member : channel->GetUsers())
        players += MapUserName(member->GetName()) + " " + member->GetIpAddress() + " ";
    channel->NotifyMembers(EID_STARTGAME, user, user->GetName() + " :" + players + ":" + tick + " " + start);
    // SendList skips started games, so this refresh drops the game from every list.
    RefreshGameLists();
}

void CWestwoodChatConnection::SendSquadInfo(const std::string& argument)
{
    CUser* user = GetUser();
    if (!user)
        return;
    // No leading number reads as 0, which means the user's own team. A positive number is a team
    // id. A negative one finds no team and gets the 439 reply.
    const int id = ScanLeadingNumber(argument).value_or(0);
    CTeam* team = nullptr;
    if (id == 0)
        team = theTeamList.FindTeamOfPlayer(user->GetName());
    else if (id > 0)
        team = theTeamList.FindTeamById(static_cast<uint32_t>(id));
    const std::string prefix = ":" + LineSafe(m_strServerName);
    if (!team) {
        SendReply(prefix + " 439 " + OwnName() + " ID does not exist");
        return;
    }
    // The 358 reply joins the id, abbreviation and name with backquotes and ends with the fixed
    // kSquadColours text.
    SendReply(prefix + " 358 " + OwnName() + " " + std::to_string(team->GetId()) + "`" +
              LineSafe(team->m_abbreviation) + "`" + LineSafe(team->m_name) + kSquadColours);
}

// Reaches only users online in a channel that is not a game, whose client tag matches this
// client's and whose connection is a Westwood chat connection. This client itself is among them
// while it is in a chat channel.
void CWestwoodChatConnection::RefreshGameLists()
{
    CUser* own = GetUser();
    if (!own)
        return;
    for (size_t i = 0; i < theUserList.GetCount(); ++i) {
        CUser* user = theUserList.GetUser(i);
        CChannel* channel = user->GetChannel();
        if (!channel || channel->HasGameData() || user->GetClientTag() != own->GetClientTag())
            continue;
        if (auto* connection = dynamic_cast<CWestwoodChatConnection*>(user->GetConnection()))
            connection->SendList("18", "18");
    }
}

// The team list's unsigned id is cast to int for use in the game data.
int CWestwoodChatConnection::GetTeamId(const CUser& user)
{
    return static_cast<int>(theTeamList.GetTeamIdOfPlayer(user.GetName()));
}
