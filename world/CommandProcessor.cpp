/*
 * Parses and dispatches users' chat commands. Execute splits a line at its first blank,
 * lower-cases the word and looks it up with FindCommand in the ordered table s_commands, then
 * calls the entry's member handler with the rest of the line. StartChat must run once at start-up:
 * it installs the user and user-list hooks that reach the channel list and SendMessage, and
 * registers CreateStartupChannels to run on each configuration load. Channel commands go through
 * theChannelList, so they keep its refusal and link-bound rules.
 */
#include "world/CommandProcessor.h"

#include "foundation/ServerConfig.h"
#include "platform/AsciiString.h"
#include "platform/Clock.h"
#include "world/ChannelList.h"
#include "world/MailList.h"
#include "world/User.h"
#include "world/UserEvents.h"
#include "world/UserList.h"

#include <ctime>
#include <iterator>

CCommandProcessor theCommandProcessor;

namespace {

// Every word that begins with these letters whispers ("whi", "whis", "whisper").
constexpr std::string_view kWhisperPrefix = "whi";

}  // namespace

// In matching order. Exact words are tested first, over the whole table, and
// the whisper prefix after them.
const CCommandProcessor::CommandEntry CCommandProcessor::s_commands[] = {
    {"admin", "admin", &CCommandProcessor::Admin},
    {"velk", "velk", &CCommandProcessor::ForwardToNetwork},
    {"assess", "assess", &CCommandProcessor::Assess},
    {"kick", "kick", &CCommandProcessor::Kick},
    {"ban", "ban", &CCommandProcessor::Ban},
    {"unban", "unban", &CCommandProcessor::Unban},
    {"msg", "whisper", &CCommandProcessor::Whisper},
    {"whi", "whisper", &CCommandProcessor::Whisper},
    {"w", "whisper", &CCommandProcessor::Whisper},
    {"m", "whisper", &CCommandProcessor::Whisper},
    {"me", "emote", &CCommandProcessor::Emote},
    {"status", "status", &CCommandProcessor::ShowStatus},
    {"users", "status", &CCommandProcessor::ShowStatus},
    {"whois", "whois", &CCommandProcessor::WhoIs},
    {"whereis", "whois", &CCommandProcessor::WhoIs},
    {"announce", "announce", &CCommandProcessor::Announce},
    {"version", "version", &CCommandProcessor::ShowVersion},
    {"stats", "stats", &CCommandProcessor::ShowStats},
    {"astat", "stats", &CCommandProcessor::ShowStats},
    {"join", "join", &CCommandProcessor::Join},
    {"channel", "join", &CCommandProcessor::Join},
    {"rejoin", "rejoin", &CCommandProcessor::Rejoin},
    {"ignore", "ignore", &CCommandProcessor::Ignore},
    {"squelsh", "ignore", &CCommandProcessor::Ignore},
    {"away", "away", &CCommandProcessor::SetAway},
    {"dnd", "dnd", &CCommandProcessor::SetDnd},
    {"help", "help", &CCommandProcessor::Help},
    {"who", "who", &CCommandProcessor::Who},
    {"servers", "servers", &CCommandProcessor::ForwardServers},
    {"channels", "channels", &CCommandProcessor::Accept},
    {"reconnect", "reconnect", &CCommandProcessor::Reconnect},
    {"watch", "watch", &CCommandProcessor::Watch},
    {"unwatch", "unwatch", &CCommandProcessor::Unwatch},
    {"mail", "mail", &CCommandProcessor::Mail},
    {"readmail", "readmail", &CCommandProcessor::ReadMail},
    {"time", "time", &CCommandProcessor::ShowTime},
    {"team", "team", &CCommandProcessor::Team},
    {"teamgame", "teamgame", &CCommandProcessor::TeamGame},
    {"setmotd", "setmotd", &CCommandProcessor::SetMotd},
    {"set", "set", &CCommandProcessor::Set},
    {"adminvelk", "adminvelk", &CCommandProcessor::AdminDigest},
    {"botversion", "botversion", &CCommandProcessor::BotVersion},
    {"news", "news", &CCommandProcessor::Accept},
    {"page", "page", &CCommandProcessor::PageCommand},
};

const CCommandProcessor::CommandEntry* CCommandProcessor::FindCommand(std::string_view word)
{
    // Exact matches win first, so "whois" reaches WhoIs instead of falling under the whisper
    // prefix.
    for (const CommandEntry& entry : s_commands)
        if (word == entry.word)
            return &entry;
    // For example, "whisper" and "whis" are not exact words in the table and land here, reaching
    // the "whi" entry; an empty word matches nothing.
    if (word.starts_with(kWhisperPrefix))
        for (const CommandEntry& entry : s_commands)
            if (entry.word == kWhisperPrefix)
                return &entry;
    return nullptr;
}

void StartChat()
{
    theUserHooks.findChannel = [](const std::string& name) { return theChannelList.FindChannel(name); };
    // A member's new flags or latency are shown to its channel at once.
    theUserHooks.userChanged = [](CUser& user) {
        CChannel* channel = user.GetChannel();
        if (channel && channel->IsMember(&user))
            channel->UpdateUserFlags(&user);
    };
    theUserListHooks.sendMessage = [](CUser& user, const std::string& text, uint32_t event) {
        CCommandProcessor::SendMessage(&user, text, event);
    };
    // Registered here, so start-up channels exist only if StartChat runs before the configuration
    // is loaded.
    theConfig.AddLoadHook(CreateStartupChannels);
}

void CCommandProcessor::Execute(CUser* user, const std::string& line)
{
    if (!user)
        return;
    // Only the first blank splits. For "JOIN Foo Bar" the word is "join" and the argument "Foo
    // Bar", with its case kept; a leading blank gives an empty word, which is an unknown command.
    const size_t blank = line.find(' ');
    const std::string word = AsciiLower(line.substr(0, blank));
    const std::string argument = blank == std::string::npos ? std::string() : line.substr(blank + 1);
    const CommandEntry* entry = FindCommand(word);
    if (!entry) {
        SendError(user, "Unknown Command");
        return;
    }
    (this->*entry->handler)(user, argument);
}

void CCommandProcessor::Join(CUser* user, const std::string& argument)
{
    // No password is passed, so a channel with a password refuses this join; an empty argument is
    // ignored without a reply.
    if (!argument.empty())
        theChannelList.JoinChannel(user, argument, nullptr, JOIN_TEXT_ERRORS);
}

void CCommandProcessor::Rejoin(CUser* user, const std::string&)
{
    const std::string channel = user->GetChannelName();
    if (!channel.empty())
        theChannelList.JoinChannel(user, channel, nullptr, JOIN_EVENT_ERRORS);
}

void CCommandProcessor::Accept(CUser*, const std::string&) {}

void CCommandProcessor::Mail(CUser* user, const std::string& argument)
{
    // Only "check", in any case, is answered, and only when mail waits; otherwise nothing is sent.
    if (!EqualsNoCase(argument, "check"))
        SendError(user, "Not yet implemented.");
    else if (theMailList.HasMail(user->GetName()))
        SendError(user, "You have new mail waiting.");
}

void CCommandProcessor::ReadMail(CUser* user, const std::string&)
{
    SendError(user, "Not yet implemented.");
}

void CCommandProcessor::ShowTime(CUser* user, const std::string&)
{
    const time_t now = ClockNow();
    struct tm local;
    char text[128] = "";
    // If the conversion fails the text stays empty and the line still goes out.
    if (localtime_r(&now, &local))
        strftime(text, sizeof text, "%c", &local);
    SendMessage(user, FormatString("Current local servertime is: %s", text), EID_INFO);
}

void CCommandProcessor::BotVersion(CUser* user, const std::string& argument)
{
    user->SetVersion("BOT: " + argument);
    user->SetClientTag("TOBC");
}

void CCommandProcessor::PageCommand(CUser* user, const std::string& argument)
{
    const size_t blank = argument.find(' ');
    // The name runs up to the first blank; an unknown name is dropped without a reply.
    const std::string name = argument.substr(0, blank);
    if (name.empty())
        return;
    CUser* recipient = theUserList.FindUser(name);
    const std::string text = blank == std::string::npos ? std::string() : argument.substr(blank + 1);
    if (recipient && !Page(user, recipient, text))
        SendError(user, "Message not sent.");
}
