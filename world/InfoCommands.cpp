// The commands any user may run: whispers and emotes, the status, version,
// whois, who and statistics notices, rating forecasts, the help file and the
// personal settings (ignore, away, do-not-disturb, watch list, game filter).
#include "foundation/Log.h"
#include "foundation/PeerLog.h"
#include "foundation/ServerConfig.h"
#include "foundation/Version.h"
#include "platform/AsciiString.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "world/Channel.h"
#include "world/ChannelList.h"
#include "world/CommandHooks.h"
#include "world/CommandProcessor.h"
#include "world/Game.h"
#include "world/GameHooks.h"
#include "world/GameList.h"
#include "world/HelpFile.h"
#include "world/Ratings.h"
#include "world/User.h"
#include "world/UserList.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <tuple>
#include <utility>
#include <vector>

// The hooks the commands consult; each use in this file tests its hook before calling it, so an
// unset hook is simply skipped.
CommandHooks theCommandHooks;

namespace {

// Name lists go out in notices that are sent once they reach this length.
constexpr size_t kNameListLength = 240;
// The watch list is shown in notices of this many names.
constexpr size_t kWatchNamesPerNotice = 20;

// The text before the first blank and the text after it (empty without one).
std::pair<std::string, std::string> SplitFirstBlank(const std::string& text)
{
    // For example, "bob SEXP" gives "bob" and "SEXP", and "a b c" gives "a" and "b c".
    const size_t blank = text.find(' ');
    if (blank == std::string::npos)
        return {text, std::string()};
    return {text.substr(0, blank), text.substr(blank + 1)};
}

std::vector<std::string> BlankSeparatedWords(const std::string& text)
{
    std::vector<std::string> words;
    // Stream extraction skips any run of blanks, tabs or newlines, so "  a  b " gives two words
    // and blank text gives none.
    std::istringstream in(text);
    std::string word;
    while (in >> word)
        words.push_back(word);
    return words;
}

// The product word of a client tag: the tag reversed ("RATS" gives STAR).
std::string ProductOf(const CUser& user)
{
    const std::string& tag = user.GetClientTag();
    return std::string(tag.rbegin(), tag.rend());
}

// Sends the names joined by ", " in notices (18), each once it has reached
// 240 characters, and the rest at the end.
void SendNameList(CUser* user, const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names) {
        if (!text.empty())
            text += ", ";
        text += name;
        // A notice is sent as soon as it reaches 240 characters, so it may run one name past that;
        // the next name starts a fresh notice with no leading separator.
        if (text.size() >= kNameListLength) {
            CCommandProcessor::SendMessage(user, text, EID_NOTICE);
            text.clear();
        }
    }
    if (!text.empty())
        CCommandProcessor::SendMessage(user, text, EID_NOTICE);
}

// Delivers one event about sender to recipient in the recipient's form.
void SendEventTo(CUser* recipient, const ChatEventHeader& header, const std::string& name, const std::string& text)
{
    // Chat-only users get the event as text, all others as a packet.
    if (recipient->IsChatOnly())
        theUserList.SendChatEventText(recipient, header.data(), name, text);
    else
        theUserList.SendChatEvent(recipient, ChatEventPacket(header, name, text));
}

bool IsNetworkOnline()
{
    // FALSE when the hook is not set.
    return theCommandHooks.isNetworkOnline && theCommandHooks.isNetworkOnline();
}

}  // namespace

void CCommandProcessor::Whisper(CUser* user, const std::string& argument)
{
    if (!user)
        return;
    // The header describes the sender and is built before any lookup; the echo below reuses it.
    const ChatEventHeader header = MakeChatEventHeader(EID_WHISPER, *user);
    // Only the first blank separates name from text, so "bob hi there" whispers "hi there" to bob.
    // An argument with no blank is reported as an invalid user.
    const size_t blank = argument.find(' ');
    if (blank == std::string::npos) {
        SendError(user, "Invalid User");
        return;
    }
    const std::string name = argument.substr(0, blank);
    const std::string text = argument.substr(blank + 1);
    // The sender's own ignore list is checked before the recipient is looked up, so whispering to
    // an ignored name fails even when that user is offline.
    if (user->IsIgnoring(name)) {
        SendError(user, "You can't whisper to users you ignore!");
        return;
    }
    CUser* recipient = theUserList.FindUser(name);
    if (!recipient) {
        SendError(user, "Invalid User");
        return;
    }
    if (recipient->IsIgnoring(user->GetName())) {
        SendError(user, FormatString("%s ignores you.", recipient->GetName().c_str()));
        return;
    }
    // A recipient in do-not-disturb mode gets nothing, and the sender gets the recipient's DND
    // text.
    if (const char* dnd = recipient->GetDnd()) {
        SendError(user, FormatString("%s is currently in DND mode. %s", recipient->GetName().c_str(), dnd));
        return;
    }
    if (recipient->IsRemote()) {
        // When WithinRelayBound refuses, nothing more is sent from here.
        if (!WithinRelayBound(user))
            return;
        // Only the main server reaches a user of another server; a whisper it
        // did not take is not echoed as sent.
        const bool relayed = IsPublishServer() && theCommandHooks.relayChatEvent &&
                             theCommandHooks.relayChatEvent(*recipient, ChatEventPacket(header, user->GetName(), text));
        if (!relayed) {
            SendError(user, "Invalid User");
            return;
        }
    } else {
        SendEventTo(recipient, header, user->GetName(), text);
    }

    // The delivery may have closed connections: look both up again.
    recipient = theUserList.FindUser(name);
    // The echo is skipped when the sender is no longer online; a recipient gone since delivery
    // turns into an invalid-user error.
    if (!theUserList.IsOnline(user))
        return;
    if (!recipient) {
        SendError(user, "Invalid User");
        return;
    }
    // The echo keeps the sender's header with its first element set to EID_WHISPERSENT and carries
    // the recipient's name, so the sender sees whom the whisper reached.
    ChatEventHeader sent = header;
    sent[0] = EID_WHISPERSENT;
    SendEventTo(user, sent, recipient->GetName(), text);
    // The away notice comes after the echo, and only when the recipient has an away text.
    if (const char* away = recipient->GetAway())
        SendMessage(user, FormatString("%s is away %s.", recipient->GetName().c_str(), away), EID_INFO);
}

void CCommandProcessor::Emote(CUser* user, const std::string& text)
{
    if (!user)
        return;
    CChannel* channel = user->GetChannel();
    // No channel, a refused talk quota or a refused relay bound ends the emote without a message;
    // the relay bound is not consulted once the quota refuses.
    if (!channel || !WithinTalkQuota(user, text) || !WithinRelayBound(user))
        return;
    ChatEventHeader header = MakeChatEventHeader(EID_EMOTE, *user);
    // These are copied before Broadcast. After it, the main server hears of the emote only when
    // the user is local, this server publishes, the hook is set and the user is still online.
    const std::string channelName = channel->GetName();
    const std::string name = user->GetName();
    const bool remote = user->IsRemote();
    channel->Broadcast(header, name, text, true);
    if (!remote && IsPublishServer() && theChannelHooks.sendChannelEvent && theUserList.IsOnline(user))
        theChannelHooks.sendChannelEvent(CHANNEL_EVENT_EMOTE, *user, channelName, text);
}

void CCommandProcessor::ShowStatus(CUser* user, const std::string&)
{
    // The counts cover the whole lists, remote users, channels and games included. Only a
    // publishing server adds the local user count and the network state.
    const int users = static_cast<int>(theUserList.GetCount());
    const int channels = static_cast<int>(theChannelList.GetCount());
    const int games = static_cast<int>(theGameList.GetCount());
    if (IsPublishServer()) {
        const int local = static_cast<int>(theUserList.CountLocalUsers());
        SendMessage(user,
                    FormatString("There are currently %d Users online (%d local) in %d Channels and %d Games.", users,
                                 local, channels, games),
                    EID_NOTICE);
        SendMessage(user,
                    FormatString("The connection to the Velk-Network is %s.", IsNetworkOnline() ? "online" : "offline"),
                    EID_NOTICE);
    } else {
        SendMessage(user,
                    FormatString("There are currently %d Users online in %d Channels and %d Games.", users, channels,
                                 games),
                    EID_NOTICE);
        SendMessage(user, "This Server is not connected to the Velk-Network.", EID_NOTICE);
    }
}

void CCommandProcessor::ShowVersion(CUser* user, const std::string&)
{
    SendMessage(user, FormatString("Velk Version %s", GetVersionText()), EID_NOTICE);
    const time_t now = ClockNow();
    const time_t start = theUserList.GetStartTime();
    // A start time later than now gives an uptime of 0. Worked example: 90061 seconds give 1 day,
    // 25 - 24 = 1 hour and 1501 - 60 * 25 = 1 minute.
    const long long seconds = now > start ? static_cast<long long>(now - start) : 0;
    const long long days = seconds / 86400;
    const long long hours = seconds / 3600 - 24 * days;
    const long long minutes = seconds / 60 - 60 * (seconds / 3600);
    SendMessage(user,
                FormatString("Uptime: %d days %d hours %d minutes", static_cast<int>(days), static_cast<int>(hours),
                             static_cast<int>(minutes)),
                EID_NOTICE);
}

void CCommandProcessor::WhoIs(CUser* user, const std::string& name)
{
    // An empty name is an invalid user, with no lookup.
    CUser* target = name.empty() ? nullptr : theUserList.FindUser(name);
    if (!target) {
        SendError(user, "Invalid User");
        return;
    }
    std::string text = target->IsRemote() ? FormatString("%s is logged in at %s in ", target->GetName().c_str(),
                                                         target->GetHomeServer().c_str())
                                          : FormatString("%s is currently in ", target->GetName().c_str());
    // A channel name is checked before a game name, and with neither the user is "in the VOID". A
    // hidden channel is named only to admins.
    if (!target->GetChannelName().empty()) {
        const CChannel* channel = target->GetChannel();
        if (channel && channel->HasFlags(CHANNEL_HIDDEN) && !user->IsAdmin())
            text += "a private channel";
        else
            text += "the " + target->GetLocationText();
    } else if (!target->GetGameName().empty()) {
        text += " the " + target->GetLocationText();
        const CGame* game = target->GetGame();
        // Only a game with a non-empty password gets the note.
        if (game && !game->GetPassword().empty())
            text += " (this game is password proteced)";
    } else {
        text += "the VOID";
    }
    SendMessage(user, text, EID_NOTICE);
}

void CCommandProcessor::Who(CUser* user, const std::string& name)
{
    if (name.empty())
        return;
    // The name is tried as a channel, then as the home server of remote users, then as the word
    // "local" or "idle", then as a game. The first match answers and the rest are not tried.
    if (const CChannel* channel = theChannelList.FindChannel(name)) {
        SendMessage(user, FormatString("Players in channel %s:", channel->GetName().c_str()), EID_NOTICE);
        const std::string members = channel->GetMemberNames();
        // An empty member list is sent as a single blank.
        SendMessage(user, members.empty() ? std::string(" ") : members, EID_NOTICE);
        return;
    }
    if (ListServerPlayers(user, name) || ListLocalPlayers(user, name) || ListGamePlayers(user, name))
        return;
    SendError(user, "No such channel/server/game.");
}

bool CCommandProcessor::ListServerPlayers(CUser* user, const std::string& server)
{
    std::vector<std::string> names;
    for (size_t i = 0; i < theUserList.GetCount(); ++i) {
        const CUser* other = theUserList.GetUser(i);
        // Only remote users count, so a server with no user online here returns FALSE and the name
        // falls through to the next kind.
        if (other->IsRemote() && other->GetHomeServer() == server)
            names.push_back(other->GetName());
    }
    if (names.empty())
        return false;
    SendMessage(user, FormatString("Players on server '%s':", server.c_str()), EID_INFO);
    SendNameList(user, names);
    return true;
}

bool CCommandProcessor::ListLocalPlayers(CUser* user, const std::string& which)
{
    // For "local" or "idle" the answer is TRUE even when no user matches; then only the heading
    // goes out.
    const bool idle = which == "idle";
    if (!idle && which != "local")
        return false;
    const time_t now = ClockNow();
    std::vector<std::string> names;
    for (size_t i = 0; i < theUserList.GetCount(); ++i) {
        const CUser* other = theUserList.GetUser(i);
        if (other->IsRemote())
            continue;
        if (!idle) {
            names.push_back(other->GetName());
        } else if (const CBufferedConnection* connection = other->GetConnection()) {
            const long long minutes = static_cast<long long>(now - connection->GetLastActivity()) / 60;
            names.push_back(FormatString("%s %d", other->GetName().c_str(), static_cast<int>(minutes)));
        }
    }
    SendMessage(user, idle ? "Locally idle on players:" : "Locally logged on players:", EID_INFO);
    SendNameList(user, names);
    return true;
}

bool CCommandProcessor::ListGamePlayers(CUser* user, const std::string& name)
{
    // Any game of that name answers, with its player names sent as one notice.
    const CGame* game = theGameList.FindGame(name);
    if (!game)
        return false;
    SendMessage(user, FormatString("Players in game '%s':", game->GetName().c_str()), EID_INFO);
    SendMessage(user, game->GetPlayerNames(), EID_NOTICE);
    if (game->IsStarted())
        SendMessage(user, "The game is in progress.", EID_NOTICE);
    return true;
}

void CCommandProcessor::ShowStats(CUser* user, const std::string& argument)
{
    std::string product = ProductOf(*user);
    std::string name = argument;
    // With a blank, the argument is a name and a product ("bob SEXP"). Without one it is only a
    // name, and the product comes from the asker's client tag. An empty argument shows the asker's
    // own stats.
    if (argument.find(' ') != std::string::npos)
        std::tie(name, product) = SplitFirstBlank(argument);

    CUser* loaded = nullptr;
    CUser* player = user;
    if (!name.empty()) {
        player = theUserList.FindUser(name);
        // A user who is not online is read from the stored accounts; loaded is set only then, and
        // it is handed to ReleaseUnsaved at the end.
        if (!player)
            player = loaded = theUserList.LoadUser(name, user->AsOutsider());
    }
    if (!player) {
        SendError(user, "Invalid User");
        return;
    }

    const std::string team = theGameHooks.playerTeam ? theGameHooks.playerTeam(player->GetName()) : std::string();
    if (team.empty())
        SendMessage(user, FormatString("Stats for %s:", player->GetName().c_str()), EID_NOTICE);
    else
        SendMessage(user, FormatString("Stats for %s (Team '%s'):", player->GetName().c_str(), team.c_str()),
                    EID_NOTICE);

    // While the asker is in a game, the game's product (SEXP or Star) replaces the one asked for
    // and the ladder line comes first; a TestFlags14 game adds the Star ladder line. This uses the
    // asker's game, not the player's.
    if (const CGame* game = user->GetGame()) {
        const char* gameProduct = game->IsExpansion() ? "SEXP" : "Star";
        SendMessage(user, player->GetProductLadderText(gameProduct), EID_NOTICE);
        SendMessage(user, player->GetProductNormalText(gameProduct), EID_NOTICE);
        if (game->TestFlags14())
            SendMessage(user, player->GetProductLadderText("Star"), EID_NOTICE);
    } else {
        SendMessage(user, player->GetProductNormalText(product), EID_NOTICE);
        SendMessage(user, player->GetProductLadderText(product), EID_NOTICE);
    }
    theUserList.ReleaseUnsaved(loaded);
}

void CCommandProcessor::Assess(CUser* user, const std::string& argument)
{
    // With no argument, the "assess" help topic is shown instead.
    if (argument.empty()) {
        Help(user, "assess");
        return;
    }
    std::string product = ProductOf(*user);
    std::string first = user->GetName();
    std::string second = argument;
    const std::vector<std::string> words = BlankSeparatedWords(argument);
    // Three or more words are read as product, first name and second name, and any further words
    // are ignored. With one or two words the whole argument is the second name and the asker is
    // the first, so "bob" compares the asker with bob in the asker's product.
    if (words.size() >= 3) {
        product = words[0];
        first = words[1];
        second = words[2];
    }
    std::vector<std::string> lines;
    CRatings ratings;
    ratings.Assess(product, first, second, lines, user->AsOutsider());
    // Assess giving no lines is reported as an unknown user.
    if (lines.empty()) {
        SendError(user, "User not found");
        return;
    }
    for (const std::string& line : lines)
        SendMessage(user, line, EID_INFO);
}

void CCommandProcessor::Ignore(CUser* user, const std::string& name)
{
    // With no name the current list is shown, sent with message type 0.
    if (name.empty()) {
        const std::string list = user->GetIgnoreText();
        SendMessage(user, "You are currently ingoring: ", 0);
        SendMessage(user, list.empty() ? std::string("-No One-") : list, 0);
        return;
    }
    // ToggleIgnore adds a name that is not on the list and removes one that is, so repeating the
    // command undoes it.
    const IgnoreToggleResult result = user->ToggleIgnore(name);
    if (result == IGNORE_NAME_REFUSED) {
        SendError(user, "Invalid User");
        return;
    }
    if (result == IGNORE_LIST_FULL) {
        // The limit is logged along with the refused name.
        thePeerLog.Write(user->GetIpAddress(), "ignore list", LOG_ERROR,
                         "%s not added to the ignore list of %s: it holds %zu names", name.c_str(),
                         user->GetName().c_str(), CUser::kMaxIgnoredNames);
        SendError(user, "Your ignore list is full.");
        return;
    }
    SendMessage(user,
                FormatString(result == IGNORE_ADDED ? "You are now ignoring %s." : "You no longer ignore %s.",
                             name.c_str()),
                EID_NOTICE);
    CUser* other = theUserList.FindUser(name);
    // When the named user is online in the asker's channel (names compared without case), the
    // channel updates that user's flags after the change.
    if (other && !user->GetChannelName().empty() && EqualsNoCase(other->GetChannelName(), user->GetChannelName()))
        if (CChannel* channel = user->GetChannel())
            channel->UpdateUserFlags(other);
}

void CCommandProcessor::SetAway(CUser* user, const std::string& text)
{
    // Empty text ends away mode, as the messages below tell the user.
    user->SetAway(text);
    if (text.empty())
        SendMessage(user, "You are no longer marked as away.", EID_NOTICE);
    else
        SendMessage(user, FormatString("You are now marked as: %s is away %s", user->GetName().c_str(), text.c_str()),
                    EID_NOTICE);
}

void CCommandProcessor::SetDnd(CUser* user, const std::string& text)
{
    user->SetDnd(text);
    if (text.empty())
        SendMessage(user, "You are no longer in DND mode.", EID_NOTICE);
    else
        SendMessage(user,
                    FormatString("You are now in DND mode: %s is in DND mode. %s", user->GetName().c_str(),
                                 text.c_str()),
                    EID_NOTICE);
}

void CCommandProcessor::Watch(CUser* user, const std::string& name)
{
    if (name.empty()) {
        // A listed name that is online now is marked "(*)". Every 20th name closes a notice, so 45
        // names give notices of 20, 20 and 5.
        const std::vector<std::string>& list = user->GetWatchList();
        if (list.empty()) {
            SendMessage(user, "There is currently no one on your watch list.", EID_INFO);
            return;
        }
        SendMessage(user, "People on your watch list:", EID_INFO);
        std::string text;
        for (size_t i = 0; i < list.size(); ++i) {
            if (!text.empty())
                text += ", ";
            text += list[i];
            if (theUserList.FindUser(list[i]))
                text += "(*)";
            if ((i + 1) % kWatchNamesPerNotice == 0) {
                SendMessage(user, text, EID_INFO);
                text.clear();
            }
        }
        if (!text.empty())
            SendMessage(user, text, EID_INFO);
        return;
    }
    if (EqualsNoCase(name, user->GetName())) {
        SendError(user, "You should know when yourself logs in. If not you might want to visit a doctor :-D");
        return;
    }
    // Checked before ToggleWatch, since ToggleWatch also removes names (see Unwatch).
    if (user->IsWatching(name)) {
        SendMessage(user, FormatString("%s is already on your watch list. Use /unwatch to remove someone.",
                                       name.c_str()),
                    EID_INFO);
        return;
    }
    // Only names with a stored account can be watched; the lookup is made as the asker.
    if (!theUserList.AccountExists(name, user->AsOutsider())) {
        SendError(user, "No such user.");
        return;
    }
    switch (user->ToggleWatch(name)) {
    case WATCH_ADDED:
        SendMessage(user, FormatString("%s added to your watch list.", name.c_str()), EID_INFO);
        break;
    case WATCH_LIST_FULL:
        SendError(user, "Your watch list is full.");
        break;
    // A refused name and a removal are both reported as an unknown user here.
    case WATCH_NAME_REFUSED:
    case WATCH_REMOVED:
        SendError(user, "No such user.");
        break;
    }
}

void CCommandProcessor::Unwatch(CUser* user, const std::string& name)
{
    if (!user->IsWatching(name)) {
        SendError(user, "No such user on your watchlist!");
        return;
    }
    // The name is known to be on the list, so the toggle removes it.
    user->ToggleWatch(name);
    SendMessage(user, FormatString("%s removed from your watch list.", name.c_str()), EID_INFO);
}

void CCommandProcessor::Set(CUser* user, const std::string& argument)
{
    const std::vector<std::string> words = BlankSeparatedWords(argument);
    // "local" is the only option. "set local on" or "set local off" changes it; any other word, or
    // none, only reports the current setting.
    if (words.empty() || words[0] != "local") {
        SendError(user, "No such option available.");
        return;
    }
    const std::string setting = words.size() > 1 ? words[1] : std::string();
    if (setting == "on") {
        SendMessage(user, "You will now only see local games in the gamelist.", EID_INFO);
        user->SetLocalOnly(1);
    } else if (setting == "off") {
        SendMessage(user, "You will now see all games in the gamelist.", EID_INFO);
        user->SetLocalOnly(0);
    } else {
        SendMessage(user, user->IsLocalOnly() ? "You currently only see local games."
                                              : "You see all games. Local and Remote ones.",
                    EID_INFO);
    }
}

void CCommandProcessor::Help(CUser* user, const std::string& topic)
{
    const std::string path = JoinPath(theConfig.m_strDataDirectory, "help.txt");
    const std::string found = FindFileNoCase(theConfig.m_strDataDirectory, "help.txt");
    // A case-insensitive match in the data directory is preferred; when none is found the exact
    // path is tried, and that path is the one named in the log. Binary mode keeps carriage
    // returns, which ReadHelpTopic strips.
    std::ifstream file(found.empty() ? path : found, std::ios::binary);
    if (!file) {
        // Every /help finds it missing again.
        thePeerLog.WriteFor(user->AsOutsider(), "help", LOG_ERROR, "Error opening %s: %s", path.c_str(),
                            strerror(errno));
        SendError(user, "Helpfile not found. no help available.");
        return;
    }
    // The bracketed topic is sent before the lookup, so it also heads the no-help error.
    SendMessage(user, FormatString("[%s]", topic.c_str()), EID_INFO);
    std::vector<HelpMessage> messages;
    // Each command opens a fresh stream, so the topic is always searched from the start of the
    // file.
    if (!ReadHelpTopic(file, HelpTopicKey(topic), messages)) {
        SendError(user, FormatString("No help for '%s' available.", topic.c_str()));
        return;
    }
    for (const HelpMessage& message : messages) {
        if (message.error)
            SendError(user, message.text);
        else
            SendMessage(user, message.text, EID_INFO);
    }
}
