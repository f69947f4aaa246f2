// CCommandProcessor: the chat commands (chat lines that began with "/", handed
// over without it) and the senders that address one user. A line is split into
// a lower-cased command word and the argument as typed; the word is looked up
// in one ordered table, exact words first and the whisper prefix "whi" last, so
// that "whois" is never taken for a whisper. Every reply is a chat event:
// notices 18, lists 16, refusals error events (19) naming the user itself.
// One global instance, theCommandProcessor; it keeps no state.
#pragma once
#include "world/ChatEvent.h"

#include <cstdint>
#include <string>
#include <string_view>

class CUser;

class CCommandProcessor {
public:
    // A handler: the issuing user and the argument.
    using Handler = void (CCommandProcessor::*)(CUser* user, const std::string& argument);

    // Runs one command line; nothing for a NULL user.
    void Execute(CUser* user, const std::string& line);

    // A server notice to one user, or with a NULL user to everybody online;
    // event 0 is talk. A user in a game gets it as an error instead. A NULL text
    // sends the welcome and version notices.
    static void SendMessage(CUser* user, const char* text, uint32_t event);
    static void SendMessage(CUser* user, const std::string& text, uint32_t event)
    {
        SendMessage(user, text.c_str(), event);
    }
    static void SendError(CUser* user, const std::string& text);
    // A page event to the recipient; to a user of another server it is
    // relayed as a whisper is, within MayUseLink. TRUE when it went.
    static bool Page(CUser* sender, CUser* recipient, const std::string& text);
    // The talk quota of the lines said in a channel, talk and emotes alike
    // (whispers and pages reach one user, who can ignore the sender): TRUE
    // when the user may send the line now; otherwise the user is told
    // "Message not sent. Quota exceeded." and FALSE.
    static bool WithinTalkQuota(CUser* user, const std::string& text);
    // The bound on what a local user's own actions put on the main-server
    // link while it is online (lines, requests passed on, joins, new games):
    // TRUE when one more may go now; FALSE, with a limited log line naming
    // what (a phrase such as "A line"), while the link is backed up or when
    // the user has used up its allowance (see CRelayAllowance; a refusal
    // costs none of it). TRUE for a remote user, whose home server bounds
    // it, and while the link is not online.
    static bool MayUseLink(CUser* user, const char* what);
    // MayUseLink for a line; a line refused is answered "Message not sent.".
    static bool WithinRelayBound(CUser* user);
    // The hosting notice and the message of the day after a logon.
    static void SendWelcome(CUser* user);
    // Whether a chat line as typed, the slash of a command included, may be
    // written to the log of a user whose lines are logged: a line whose second
    // character is the letter a in either case stays out, so that no spelling
    // of "/admin" puts its password into the log.
    static bool MayLogLine(std::string_view line);

    // One word of the command table: the word, the command it names (the
    // same for every word of one command), and the handler.
    struct CommandEntry {
        const char* word;
        const char* command;
        Handler handler;
    };
    // The entry a lower-cased command word selects, or NULL for an unknown word.
    static const CommandEntry* FindCommand(std::string_view word);

    // "name text": a whisper from user to the user online of that name.
    void Whisper(CUser* user, const std::string& argument);
    // An emote to the user's channel, the user included (within the talk quota).
    void Emote(CUser* user, const std::string& text);
    // The users, channels and games online and the state of the network link,
    // as two notices (the status command, and a user's first join).
    void ShowStatus(CUser* user, const std::string& argument);

private:
    void Join(CUser* user, const std::string& argument);
    void Rejoin(CUser* user, const std::string& argument);
    void Accept(CUser* user, const std::string& argument);
    void Mail(CUser* user, const std::string& argument);
    void ReadMail(CUser* user, const std::string& argument);
    void ShowTime(CUser* user, const std::string& argument);
    void BotVersion(CUser* user, const std::string& argument);
    void PageCommand(CUser* user, const std::string& argument);
    // The team commands (TeamCommands.cpp).
    void Team(CUser* user, const std::string& argument);
    void TeamGame(CUser* user, const std::string& argument);

    // Moderation, administration and the network (ModerationCommands.cpp).
    void Kick(CUser* user, const std::string& name);
    void Ban(CUser* user, const std::string& name);
    void Unban(CUser* user, const std::string& name);
    void Admin(CUser* user, const std::string& password);
    void ForwardToNetwork(CUser* user, const std::string& text);
    void ForwardServers(CUser* user, const std::string& argument);
    void AdminDigest(CUser* user, const std::string& argument);
    void SetMotd(CUser* user, const std::string& text);
    void Announce(CUser* user, const std::string& text);
    void Reconnect(CUser* user, const std::string& argument);

    // Information, messaging and personal settings (InfoCommands.cpp).
    void ShowVersion(CUser* user, const std::string& argument);
    void WhoIs(CUser* user, const std::string& name);
    void Who(CUser* user, const std::string& name);
    void ShowStats(CUser* user, const std::string& argument);
    void Assess(CUser* user, const std::string& argument);
    void Ignore(CUser* user, const std::string& name);
    void SetAway(CUser* user, const std::string& text);
    void SetDnd(CUser* user, const std::string& text);
    void Watch(CUser* user, const std::string& name);
    void Unwatch(CUser* user, const std::string& name);
    void Set(CUser* user, const std::string& argument);
    void Help(CUser* user, const std::string& topic);
    // The parts of Who; each TRUE when it found what the name names.
    static bool ListServerPlayers(CUser* user, const std::string& server);
    static bool ListLocalPlayers(CUser* user, const std::string& which);
    static bool ListGamePlayers(CUser* user, const std::string& name);

    static const CommandEntry s_commands[];
};

extern CCommandProcessor theCommandProcessor;

// Start-up of the chat part, before the configuration loads: accounts find
// their channel in theChannelList and show their changes to it, the users
// online send their notices through SendMessage, and the configuration's load
// creates the fixed channels.
void StartChat();
