// The "team" command with its subcommands and the "teamgame" command. Every
// change to a team is stored in the teams file at once, and only then told to
// anyone; a change that cannot be stored is undone and refused.
#include "platform/AsciiString.h"
#include "world/CommandProcessor.h"
#include "world/Game.h"
#include "world/TeamList.h"
#include "world/User.h"
#include "world/UserList.h"

#include <string>
#include <vector>

namespace {

// Upper bound in bytes for both the team name and the abbreviation in TeamCreate; each must also
// be non-empty.
constexpr size_t kMaxTeamText = 16;
// Threshold of SendNameLines: a line goes out once it grows past this, so a sent line can exceed
// it by up to one name plus the separator.
constexpr size_t kListLineLength = 200;
constexpr const char* kNotLeader = "You are not in a team or are not the leader!";
// The reply whenever theTeamList.Change, CreateTeam or RemoveTeam returns false.
constexpr const char* kNotStored = "The teams could not be saved; nothing was changed.";

void Reply(CUser* user, const std::string& text)
{
    CCommandProcessor::SendMessage(user, text, EID_INFO);
}

// Sent as an error; besides refusals this also carries notices to other users, such as invitations
// and leadership changes, and the closing message.
void Refuse(CUser* user, const std::string& text)
{
    CCommandProcessor::SendError(user, text);
}

// The team of which the user is a member and the leader.
CTeam* LeadersTeam(const CUser* user)
{
    // Linear scan that returns the first team where the user is a member and the leader name
    // matches case-insensitively; nullptr means the user leads no team.
    for (size_t i = 0; i < theTeamList.GetCount(); ++i) {
        CTeam* team = theTeamList.GetTeam(i);
        if (team->IsMember(user->GetName()) && EqualsNoCase(team->m_leader, user->GetName()))
            return team;
    }
    return nullptr;
}

// Whether the name that the user gave is an account's.
bool IsAccount(const CUser* user, const std::string& name)
{
    // An online user counts as well as a stored account; the account check is made through the
    // user's outsider view.
    return theUserList.FindUser(name) || theUserList.AccountExists(name, user->AsOutsider());
}

// The names joined by ", " in lines of about kListLineLength characters: a line
// is sent once it passes the length (reaches it when sendAtLength is set).
void SendNameLines(CUser* user, const std::vector<std::string>& names, bool sendAtLength)
{
    // Worked case with sendAtLength false: a line at 195 characters plus ", " and a six-letter
    // name reaches 203, passes 200 and is sent. At exactly 200 it waits for the next name, whereas
    // with sendAtLength set it is sent then. An empty list sends nothing.
    std::string line;
    for (const std::string& name : names) {
        if (!line.empty())
            line += ", ";
        line += name;
        if (line.size() > kListLineLength || (sendAtLength && line.size() == kListLineLength)) {
            Reply(user, line);
            line.clear();
        }
    }
    if (!line.empty())
        Reply(user, line);
}

void TeamUsage(CUser* user)
{
    const std::string& name = user->GetName();
    // The subcommands shown depend on the caller: create and join only outside a team, leave only
    // inside one, and the managing ones only to a team's leader.
    Reply(user, "Please give one of the following subcommands as argument: e.g. /team info rovan");
    Reply(user, "info [name] - show team info about a team or a player");
    Reply(user, "list - list all registered teams on this server.");
    if (!theTeamList.IsPlayerInTeam(name)) {
        Reply(user, "create <abrev> <name> - create a new team with you as leader");
        Reply(user, "join <name> - join a team after you have been invited.");
    } else {
        Reply(user, "leave - leave your team.");
    }
    if (LeadersTeam(user)) {
        Reply(user, "add <name> - invite a new member");
        Reply(user, "del <name> - remove a member/invitation");
        Reply(user, "leader <name> - designate a new teamleader");
        Reply(user, "close - close your team and remove all members");
        Reply(user, "seturl - set the WWW-Url");
        Reply(user, "setemail - set email-address");
        Reply(user, "setdesc - set description");
    }
    Reply(user, ".");
    Reply(user, "Team-Ladderstats are shown on the LADDER-Button at 'Most Games Played'.");
    Reply(user, "To start a teamgame, open a MELEE game and issue the command /teamgame before you start the game.");
}

void TeamCreate(CUser* user, const std::string& argument)
{
    // Only the first blank splits the argument, so the name may contain blanks: "XY Red Wolves"
    // gives abbreviation "XY" and name "Red Wolves". A leading blank leaves the abbreviation
    // empty, which the second check refuses.
    const size_t blank = argument.find(' ');
    if (blank == std::string::npos) {
        Refuse(user, "Not enough parameters.");
        return;
    }
    const std::string abbreviation = argument.substr(0, blank);
    const std::string name = argument.substr(blank + 1);
    // The checks run in this order and the first failing one is the only reply; CreateTeam runs
    // only when all of them pass.
    if (name.empty() || name.size() > kMaxTeamText)
        Refuse(user, "Name too short or too long!");
    else if (abbreviation.empty() || abbreviation.size() > kMaxTeamText)
        Refuse(user, "Abbreviation too short or too long!");
    else if (theTeamList.TeamExists(name))
        Refuse(user, "Team already exists!");
    else if (theTeamList.IsPlayerInTeam(user->GetName()))
        Refuse(user, "You are already in a team!");
    else if (theTeamList.CreateTeam(name, abbreviation, user->GetName()))
        Reply(user, "Team created.");
    else
        Refuse(user, kNotStored);
}

void TeamInfo(CUser* user, const std::string& name)
{
    // With no name the caller's own team is shown; otherwise the name is tried as a team first and
    // then as a player. However the team is found, if it is the caller's own, the first line is
    // replaced by the membership line.
    CTeam* own = theTeamList.FindTeamOfPlayer(user->GetName());
    CTeam* team = own;
    std::string first;
    if (name.empty()) {
        if (!team) {
            Refuse(user, "You are not registered in any team.");
            return;
        }
    } else if ((team = theTeamList.FindTeam(name))) {
        first = FormatString("Info about %s:", team->m_name.c_str());
    } else if ((team = theTeamList.FindTeamOfPlayer(name))) {
        first = FormatString("%s is member of %s.", name.c_str(), team->m_name.c_str());
    } else {
        Refuse(user, "No such team or not a registered teammember");
        return;
    }
    if (team == own)
        first = FormatString("You are member of %s.", team->m_name.c_str());
    Reply(user, first);
    Reply(user, FormatString("Team Leader: %s", team->m_leader.c_str()));
    Reply(user, FormatString("URL: %s", team->m_url.c_str()));
    Reply(user, FormatString("Email: %s", team->m_email.c_str()));
    Reply(user, FormatString("Desc.: %s", team->m_description.c_str()));
    Reply(user, FormatString("Stats: %d-%d  Rating %d  Rank #%d", team->m_rating.wins, team->m_rating.losses,
                             team->m_rating.rating, static_cast<int>(theTeamList.GetTeamRank(team->m_name))));
    if (team->IsInvited(user->GetName()))
        Refuse(user, "You have an open invitation to this team.");
    Reply(user, FormatString("Members: %d", static_cast<int>(team->m_members.size())));
    SendNameLines(user, team->m_members, false);
    // Open invitations are listed only to the leader, matched case-insensitively, or to an
    // administrator.
    if (EqualsNoCase(team->m_leader, user->GetName()) || user->IsAdmin()) {
        Reply(user, FormatString("Open Invitations: %d", static_cast<int>(team->m_invitations.size())));
        SendNameLines(user, team->m_invitations, false);
    }
}

void TeamAdd(CUser* user, const std::string& name)
{
    CTeam* team = LeadersTeam(user);
    if (!team) {
        Refuse(user, kNotLeader);
        return;
    }
    // Leadership, existence, membership elsewhere and presence online are checked in that order;
    // only an online user can be invited.
    if (!IsAccount(user, name)) {
        Refuse(user, "No such user!");
        return;
    }
    if (theTeamList.IsPlayerInTeam(name)) {
        Refuse(user, FormatString("%s is already member of a team!", name.c_str()));
        return;
    }
    CUser* invited = theUserList.FindUser(name);
    if (!invited) {
        Refuse(user, FormatString("%s is not online. Adding not possible.", name.c_str()));
        return;
    }
    // The invitation records the online user's own spelling rather than the typed name, and the
    // invited user is told only after the change is stored.
    if (!theTeamList.Change([&] { team->Invite(invited->GetName()); })) {
        Refuse(user, kNotStored);
        return;
    }
    Refuse(invited, FormatString("You are invited to join '%s' by %s. Please use '/team join %s' to join.",
                                 team->m_name.c_str(), team->m_leader.c_str(), team->m_name.c_str()));
    Reply(user, FormatString("You invited %s to your team.", invited->GetName().c_str()));
}

void TeamJoin(CUser* user, const std::string& name)
{
    // Joining needs no membership elsewhere, a registered team and an open invitation for the
    // caller's name.
    if (theTeamList.IsPlayerInTeam(user->GetName())) {
        Refuse(user, "You are already in a team!");
        return;
    }
    CTeam* team = theTeamList.FindTeam(name);
    if (!team) {
        Refuse(user, "No such team registered.");
        return;
    }
    if (!team->IsInvited(user->GetName())) {
        Refuse(user, "You are not invited into the team!");
        return;
    }
    if (!theTeamList.Change([&] { team->AddMember(user->GetName()); })) {
        Refuse(user, kNotStored);
        return;
    }
    // The leader hears of the join only when online.
    if (CUser* leader = theUserList.FindUser(team->m_leader))
        CCommandProcessor::SendMessage(leader, FormatString("%s is now a member of your Team.", user->GetName().c_str()),
                                       EID_NOTICE);
    Reply(user, FormatString("You are now a member of the team '%s'.", team->m_name.c_str()));
}

void TeamDel(CUser* user, const std::string& name)
{
    CTeam* team = LeadersTeam(user);
    if (!team) {
        Refuse(user, kNotLeader);
        return;
    }
    // Compared case-insensitively, so any spelling of the leader's name is refused.
    if (EqualsNoCase(name, team->m_leader)) {
        Refuse(user, "You cannot remove the leader from your team! (use /team leader to designate a new leader first)");
        return;
    }
    if (!IsAccount(user, name)) {
        Refuse(user, "No such user!");
        return;
    }
    // Membership is read before the change, because the change removes it and the messages chosen
    // below depend on it.
    const bool member = team->IsMember(name);
    if (!member && !team->IsInvited(name)) {
        Refuse(user, FormatString("%s is not a member of your team and not invited!", name.c_str()));
        return;
    }
    // Both removals go into one stored change, so a name that is both a member and invited loses
    // both at once.
    if (!theTeamList.Change([&] {
            team->RemoveMember(name);
            team->RemoveInvitation(name);
        })) {
        Refuse(user, kNotStored);
        return;
    }
    if (CUser* named = theUserList.FindUser(name))
        Refuse(named, member ? FormatString("You are no longer a member of %s", team->m_name.c_str())
                             : FormatString("Your invitation to team '%s' has been withdrawn.", team->m_name.c_str()));
    Reply(user, member ? FormatString("%s is no longer a member of your team", name.c_str())
                       : FormatString("Invitation of %s has been withdrawn.", name.c_str()));
}

void TeamLeader(CUser* user, const std::string& argument)
{
    CTeam* team = LeadersTeam(user);
    std::string name = argument;
    // For example, "Wolves bob" looks up team Wolves and names bob. An administrator who leads a
    // team gets the plain form for that team.
    if (!team && user->IsAdmin()) {
        // An administrator names the team first.
        const size_t blank = argument.find(' ');
        team = theTeamList.FindTeam(argument.substr(0, blank));
        name = blank == std::string::npos ? std::string() : argument.substr(blank + 1);
    }
    if (!team) {
        Refuse(user, kNotLeader);
        return;
    }
    if (!IsAccount(user, name)) {
        Refuse(user, "No such user!");
        return;
    }
    // Only a name that IsMember accepts for the chosen team can become leader; the refusal text is
    // the same whatever the reason.
    if (!team->IsMember(name)) {
        Refuse(user, FormatString("%s is member of a diffrent team!", name.c_str()));
        return;
    }
    const bool stored = theTeamList.Change([&] {
        // The leader takes the member list's spelling of the name, found case-insensitively, so
        // "BOB" given for member "Bob" stores "Bob".
        for (const std::string& member : team->m_members)
            if (EqualsNoCase(member, name))
                team->m_leader = member;
    });
    if (!stored) {
        Refuse(user, kNotStored);
        return;
    }
    if (CUser* leader = theUserList.FindUser(name))
        Refuse(leader, FormatString("You are now leader of the team '%s'", team->m_name.c_str()));
    Reply(user, FormatString("%s is now the leader of the team '%s'", team->m_leader.c_str(), team->m_name.c_str()));
}

void TeamClose(CUser* user)
{
    CTeam* team = LeadersTeam(user);
    if (!team) {
        Refuse(user, kNotLeader);
        return;
    }
    // The closing message also goes through Refuse, so it arrives as an error whether or not the
    // removal was stored.
    Refuse(user, theTeamList.RemoveTeam(team->m_name) ? "Your team has been closed." : kNotStored);
}

void TeamListing(CUser* user)
{
    // Each team name is quoted, and lines are also sent when they reach exactly kListLineLength
    // characters.
    std::vector<std::string> names;
    for (size_t i = 0; i < theTeamList.GetCount(); ++i)
        names.push_back("'" + theTeamList.GetTeam(i)->m_name + "'");
    Reply(user, FormatString("There are currently %d teams registered: ", static_cast<int>(names.size())));
    SendNameLines(user, names, true);
}

// The member pointer selects the url, email or description field; the text is stored as given,
// empty or of any length, with no check here.
void TeamSetText(CUser* user, std::string CTeam::*field, const std::string& text)
{
    CTeam* team = LeadersTeam(user);
    if (!team) {
        Refuse(user, kNotLeader);
        return;
    }
    if (theTeamList.Change([&] { team->*field = text; }))
        Reply(user, "OK");
    else
        Refuse(user, kNotStored);
}

void TeamLeave(CUser* user)
{
    // The team is found by membership, not leadership; a leader must hand over leadership before
    // leaving.
    CTeam* team = theTeamList.FindTeamOfPlayer(user->GetName());
    if (!team) {
        Refuse(user, "You are not member of any team");
        return;
    }
    if (EqualsNoCase(team->m_leader, user->GetName())) {
        Refuse(user, "You cannot leave the team if you are the leader! (use /team leader to designate a new leader first)");
        return;
    }
    if (!theTeamList.Change([&] { team->RemoveMember(user->GetName()); })) {
        Refuse(user, kNotStored);
        return;
    }
    // Only a member was removed, so the team still exists and its name can be read for the reply.
    Reply(user, FormatString("You are no longer member of the team %s.", team->m_name.c_str()));
    if (CUser* leader = theUserList.FindUser(team->m_leader))
        Refuse(leader, FormatString("%s left your Team.", user->GetName().c_str()));
}

}  // namespace

// Dispatch splits at the first blank: the subcommand is lowered with AsciiLower, and the rest,
// which may itself contain blanks, goes unchanged to the handler. Subcommands without an argument
// ignore any rest, and an empty argument shows the usage.
void CCommandProcessor::Team(CUser* user, const std::string& argument)
{
    if (argument.empty()) {
        TeamUsage(user);
        return;
    }
    const size_t blank = argument.find(' ');
    const std::string subcommand = AsciiLower(argument.substr(0, blank));
    const std::string rest = blank == std::string::npos ? std::string() : argument.substr(blank + 1);
    if (subcommand == "create")
        TeamCreate(user, rest);
    else if (subcommand == "info")
        TeamInfo(user, rest);
    else if (subcommand == "add")
        TeamAdd(user, rest);
    else if (subcommand == "join")
        TeamJoin(user, rest);
    else if (subcommand == "del")
        TeamDel(user, rest);
    else if (subcommand == "leader")
        TeamLeader(user, rest);
    else if (subcommand == "close")
        TeamClose(user);
    else if (subcommand == "list")
        TeamListing(user);
    else if (subcommand == "seturl")
        TeamSetText(user, &CTeam::m_url, rest);
    else if (subcommand == "setemail")
        TeamSetText(user, &CTeam::m_email, rest);
    else if (subcommand == "setdesc")
        TeamSetText(user, &CTeam::m_description, rest);
    else if (subcommand == "leave")
        TeamLeave(user);
    else
        SendError(user, "No such subcommand or not implemented.");
}

void CCommandProcessor::TeamGame(CUser* user, const std::string&)
{
    // The checks run in order and stop at the first failure: in a game, in a team, local, not a
    // ladder game, not started.
    CGame* game = user->GetGame();
    if (!game) {
        SendError(user, "You are not in a game.");
        return;
    }
    if (!theTeamList.IsPlayerInTeam(user->GetName())) {
        SendError(user, "You are not in a team!");
        return;
    }
    // Remote users never get further, so a team game never waits for one.
    if (user->IsRemote()) {
        SendError(user, "Teamgames are only possible with all players connected to the same Velk Server.");
        return;
    }
    if (game->IsLadder()) {
        SendError(user, "Ladder games cannot be team games.");
        return;
    }
    if (game->IsStarted()) {
        SendError(user, "Game already in progress!");
        return;
    }
    // Once the game is a team game, later callers only pass their name to AgreeTeamGame with
    // false; the first caller marks the game, passes true and asks all players to agree.
    if (game->IsTeamGame()) {
        game->AgreeTeamGame(user->GetName(), false);
        return;
    }
    game->SetTeamGame();
    game->AgreeTeamGame(user->GetName(), true);
    game->SendToPlayers(FormatString(
        "%s wants this game to be a teamgame. If you agree issue the command /teamgame before the game starts!",
        user->GetName().c_str()));
}
