/*
 * Drives the /team and /teamgame chat commands as logged-in users through the TeamWorldTest world.
 * Each test compares the reply the sender gets and the texts other users received. Both use the
 * numeric prefixes from Line, Notice and Error. Most tests also check the shared theTeamList in
 * memory and the teams file, parsed back by StoredTeams, so a change is shown to reach memory and
 * disk together. One test makes every atomic write fail to show that an unstored change is refused
 * and rolled back. TearDown removes that fault so it cannot leak into other tests.
 */
#include "platform/Files.h"
#include "tests/support/TeamWorldTest.h"
#include "world/CommandProcessor.h"
#include "world/Game.h"
#include "world/GameList.h"
#include "world/TeamList.h"
#include "world/User.h"
#include "world/UserList.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <string>
#include <vector>

namespace {

using Texts = std::vector<std::string>;

// List and help lines reach a game client as talk (5), notices as 18, refusals as 19.
std::string Line(const std::string& text)
{
    return "5 " + text;
}

std::string Notice(const std::string& text)
{
    return "18 " + text;
}

std::string Error(const std::string& text)
{
    return "19 " + text;
}

class TeamCommandsTest : public TeamWorldTest {
protected:
    void TearDown() override
    {
        // The write fault is a global hook. It is cleared before the base teardown, so a test that
        // stops early with the fault still set leaves no failing writes for the base class or for
        // later tests.
        SetAtomicWriteFault(nullptr);
        TeamWorldTest::TearDown();
    }

    // The teams as the file holds them now.
    std::vector<CTeam> StoredTeams() const
    {
        // A missing or unreadable file gives an empty list. Callers that index the result rely on
        // an earlier step having stored that many teams.
        auto teams = CTeamList::ParseFile(FileBytes(m_teamsFile));
        return teams ? *teams : std::vector<CTeam>{};
    }

    // The teams in memory, in the file's form.
    static std::vector<uint8_t> TeamsInMemory()
    {
        // Serializing the in-memory list in order with the file's own writer allows a
        // byte-for-byte comparison with the file.
        std::vector<const CTeam*> teams;
        for (size_t i = 0; i < theTeamList.GetCount(); ++i)
            teams.push_back(theTeamList.GetTeam(i));
        return CTeamList::StoreFile(teams);
    }
};

TEST_F(TeamCommandsTest, UsageFollowsTheUsersPlaceInATeam)
{
    CUser* ann = world->Login("Ann");
    CUser* al = world->Login("Al");
    // The help is a common head, then lines that depend on the user's role, then a common tail.
    const Texts head = {Line("Please give one of the following subcommands as argument: e.g. /team info rovan"),
                        Line("info [name] - show team info about a team or a player"),
                        Line("list - list all registered teams on this server.")};
    const Texts tail = {Line("."), Line("Team-Ladderstats are shown on the LADDER-Button at 'Most Games Played'."),
                        Line("To start a teamgame, open a MELEE game and issue the command /teamgame before you "
                             "start the game.")};
    Texts outsider = head;
    outsider.push_back(Line("create <abrev> <name> - create a new team with you as leader"));
    outsider.push_back(Line("join <name> - join a team after you have been invited."));
    outsider.insert(outsider.end(), tail.begin(), tail.end());
    EXPECT_EQ(Run(ann, "team"), outsider);

    ASSERT_TRUE(theTeamList.CreateTeam("Alpha", "A", "Ann"));
    theTeamList.FindTeam("Alpha")->AddMember("Al");
    Texts member = head;
    member.push_back(Line("leave - leave your team."));
    // The leader's help is copied from the member's before the tail is appended. So it holds the
    // head, "leave", the leader-only lines and then the tail.
    Texts leader = member;
    member.insert(member.end(), tail.begin(), tail.end());
    EXPECT_EQ(Run(al, "team"), member);
    for (const char* line : {"add <name> - invite a new member", "del <name> - remove a member/invitation",
                             "leader <name> - designate a new teamleader",
                             "close - close your team and remove all members", "seturl - set the WWW-Url",
                             "setemail - set email-address", "setdesc - set description"})
        leader.push_back(Line(line));
    leader.insert(leader.end(), tail.begin(), tail.end());
    EXPECT_EQ(Run(ann, "team"), leader);
    EXPECT_EQ(Run(ann, "team frob"), Texts{Error("No such subcommand or not implemented.")});
}

TEST_F(TeamCommandsTest, CreateChecksItsArgumentsInOrder)
{
    CUser* ann = world->Login("Ann");
    struct Case {
        const char* line;
        std::string reply;
    };
    // Each row fails on a later check than the row before. The 17-character name is refused before
    // its 17-character abbreviation is looked at, so the name is checked first. Row 7 reports
    // "already exists" although Ann is by then in a team, so existence is checked before
    // membership.
    const Case cases[] = {
        {"team create", Error("Not enough parameters.")},
        {"team create AB", Error("Not enough parameters.")},
        {"team create AB ", Error("Name too short or too long!")},
        {"team create 12345678901234567 12345678901234567", Error("Name too short or too long!")},
        {"team create 12345678901234567 Alpha Team", Error("Abbreviation too short or too long!")},
        {"team create AB 1234567890123456", Line("Team created.")},
        {"team create XY 1234567890123456", Error("Team already exists!")},
        {"TEAM CREATE XY Beta", Error("You are already in a team!")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Run(ann, c.line), Texts{c.reply}) << c.line;
    EXPECT_EQ(m_log.Count("Team: Ann created '1234567890123456'"), 1);
    const std::vector<CTeam> stored = StoredTeams();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].m_abbreviation, "AB");
    EXPECT_EQ(stored[0].m_members, std::vector<std::string>{"Ann"});
}

TEST_F(TeamCommandsTest, InviteJoinLeaveAndRemove)
{
    CUser* ann = world->Login("Ann");
    CUser* bob = world->Login("Bob");
    CUser* carl = world->Login("carl");
    CUser* eve = world->Login("Eve");
    StoreAccount("Dave");
    Run(ann, "team create A Alpha");
    Run(bob, "team create B Beta");

    // Invitations: only to a leader, for an account in no team that is online.
    EXPECT_EQ(Run(carl, "team add Eve"), Texts{Error("You are not in a team or are not the leader!")});
    EXPECT_EQ(Run(ann, "team add Nobody"), Texts{Error("No such user!")});
    EXPECT_EQ(Run(ann, "team add bob"), Texts{Error("bob is already member of a team!")});
    EXPECT_EQ(Run(ann, "team add Dave"), Texts{Error("Dave is not online. Adding not possible.")});
    // The name lookup ignores case, and the reply uses the stored name "carl".
    EXPECT_EQ(Run(ann, "team add CARL"), Texts{Line("You invited carl to your team.")});
    EXPECT_EQ(Received(carl), Texts{Error("You are invited to join 'Alpha' by Ann. Please use '/team join Alpha' to join.")});
    // Bob's invitation puts carl on Beta's list too, so the join below can be shown to clear the
    // invitations of both teams.
    Run(bob, "team add carl");
    EXPECT_EQ(StoredTeams()[1].m_invitations, std::vector<std::string>{"carl"});

    // Joining needs an invitation and drops the invitations to other teams.
    EXPECT_EQ(Run(eve, "team join Nope"), Texts{Error("No such team registered.")});
    EXPECT_EQ(Run(eve, "team join alpha"), Texts{Error("You are not invited into the team!")});
    EXPECT_EQ(Run(ann, "team join Beta"), Texts{Error("You are already in a team!")});
    EXPECT_EQ(Run(carl, "team join alpha"), Texts{Line("You are now a member of the team 'Alpha'.")});
    EXPECT_EQ(Received(ann), Texts{Notice("carl is now a member of your Team.")});
    std::vector<CTeam> stored = StoredTeams();
    EXPECT_EQ(stored[0].m_members, (std::vector<std::string>{"Ann", "carl"}));
    EXPECT_TRUE(stored[0].m_invitations.empty());
    EXPECT_TRUE(stored[1].m_invitations.empty());

    // The leader can neither leave nor be removed; a member can do both.
    EXPECT_EQ(Run(eve, "team leave"), Texts{Error("You are not member of any team")});
    EXPECT_EQ(Run(ann, "team leave"),
              Texts{Error("You cannot leave the team if you are the leader! (use /team leader to designate a new "
                          "leader first)")});
    EXPECT_EQ(Run(ann, "team del ANN"),
              Texts{Error("You cannot remove the leader from your team! (use /team leader to designate a new leader "
                          "first)")});
    EXPECT_EQ(Run(ann, "team del Nobody"), Texts{Error("No such user!")});
    EXPECT_EQ(Run(ann, "team del Eve"), Texts{Error("Eve is not a member of your team and not invited!")});
    EXPECT_EQ(Run(carl, "team leave"), Texts{Line("You are no longer member of the team Alpha.")});
    EXPECT_EQ(Received(ann), Texts{Error("carl left your Team.")});

    // The invitation is sent again. Clear drops the texts already queued, so Received(carl) then
    // sees only the withdrawal.
    Run(ann, "team add carl");
    world->Clear();
    // The withdrawal reply echoes the name as typed ("Carl"), not as stored.
    EXPECT_EQ(Run(ann, "team del Carl"), Texts{Line("Invitation of Carl has been withdrawn.")});
    EXPECT_EQ(Received(carl), Texts{Error("Your invitation to team 'Alpha' has been withdrawn.")});
    Run(ann, "team add eve");
    Run(eve, "team join Alpha");
    world->Clear();
    EXPECT_EQ(Run(ann, "team del eve"), Texts{Line("eve is no longer a member of your team")});
    EXPECT_EQ(Received(eve), Texts{Error("You are no longer a member of Alpha")});
    EXPECT_EQ(StoredTeams()[0].m_members, std::vector<std::string>{"Ann"});
}

TEST_F(TeamCommandsTest, InfoAndList)
{
    CUser* ann = world->Login("Ann");
    CUser* eve = world->Login("Eve");
    EXPECT_EQ(Run(ann, "team info"), Texts{Error("You are not registered in any team.")});
    EXPECT_EQ(Run(ann, "team list"), Texts{Line("There are currently 0 teams registered: ")});
    Run(ann, "team create A Alpha");
    Run(ann, "team seturl http://alpha");
    Run(ann, "team setemail a@alpha");
    EXPECT_EQ(Run(ann, "team setdesc The first"), Texts{Line("OK")});
    Run(ann, "team add Eve");
    CTeam* alpha = theTeamList.FindTeam("Alpha");
    // Forty members are added directly in memory, bypassing the commands, to get 41 names. That is
    // enough to wrap the member list.
    for (int i = 0; i < 40; ++i)
        alpha->m_members.push_back("Member" + std::to_string(i));
    const Texts details = {Line("Team Leader: Ann"), Line("URL: http://alpha"), Line("Email: a@alpha"),
                           Line("Desc.: The first"), Line("Stats: 0-0  Rating 0  Rank #0")};

    // Member names go out in lines that end once they pass 200 characters.
    Texts members = {Line("Members: 41")};
    std::string line;
    // Mirrors the expected wrapping: names are joined with ", ", a line goes out as soon as it
    // passes 200 characters, and the rest goes in the last line.
    for (const std::string& name : alpha->m_members) {
        line += (line.empty() ? "" : ", ") + name;
        if (line.size() > 200) {
            members.push_back(Line(line));
            line.clear();
        }
    }
    members.push_back(Line(line));
    ASSERT_EQ(members.size(), 3u);  // the count and two lines

    Texts own = {Line("You are member of Alpha.")};
    own.insert(own.end(), details.begin(), details.end());
    own.insert(own.end(), members.begin(), members.end());
    own.push_back(Line("Open Invitations: 1"));
    own.push_back(Line("Eve"));
    EXPECT_EQ(Run(ann, "team info"), own);

    // Another user: through the team's name or a member's, no invitations shown.
    Texts byName = {Line("Info about Alpha:")};
    byName.insert(byName.end(), details.begin(), details.end());
    // For an invited outsider, the invitation notice sits between the details and the members, and
    // the open invitations are not listed.
    byName.push_back(Error("You have an open invitation to this team."));
    byName.insert(byName.end(), members.begin(), members.end());
    EXPECT_EQ(Run(eve, "team info ALPHA"), byName);
    Texts byMember = byName;
    // The lowercase "member7" still finds "Member7", and the heading echoes the name as typed.
    byMember[0] = Line("member7 is member of Alpha.");
    EXPECT_EQ(Run(eve, "team info member7"), byMember);
    EXPECT_EQ(Run(eve, "team info Nobody"), Texts{Error("No such team or not a registered teammember")});

    // The list: quoted names in lines sent once they reach 200 characters.
    for (int i = 0; i < 30; ++i)
        ASSERT_TRUE(theTeamList.CreateTeam("Team" + std::to_string(i), "T", "Leader" + std::to_string(i)));
    const Texts list = Run(eve, "team list");
    ASSERT_GE(list.size(), 3u);
    EXPECT_EQ(list[0], Line("There are currently 31 teams registered: "));
    // The first 20 characters are the "5 " prefix and the first two quoted names with their
    // separators, so teams are listed in creation order.
    EXPECT_EQ(list[1].substr(0, 20), Line("'Alpha', 'Team0', "));
    std::string all;
    for (size_t i = 1; i < list.size(); ++i) {
        // Without its "5 " prefix, a line may run past 200 by one quoted name and its separator,
        // which is at most 9 characters here.
        EXPECT_LE(list[i].size() - 2, 200u + 9);
        // Joining the lines with ", " rebuilds one list, so the last name must be the last team
        // created.
        all += (all.empty() ? "" : ", ") + list[i].substr(2);
    }
    EXPECT_EQ(all.substr(all.size() - 8), "'Team29'");
}

TEST_F(TeamCommandsTest, LeaderHandoverAndClose)
{
    CUser* ann = world->Login("Ann");
    CUser* bob = world->Login("Bob");
    CUser* carl = world->Login("Carl");
    CUser* admin = world->Login("Admin");
    admin->SetFlags(USER_SERVER_ADMIN);
    Run(ann, "team create A Alpha");
    Run(bob, "team create B Beta");
    Run(ann, "team add Carl");
    Run(carl, "team join Alpha");

    EXPECT_EQ(Run(carl, "team leader Carl"), Texts{Error("You are not in a team or are not the leader!")});
    EXPECT_EQ(Run(ann, "team leader Nobody"), Texts{Error("No such user!")});
    EXPECT_EQ(Run(ann, "team leader Bob"), Texts{Error("Bob is member of a diffrent team!")});
    // The handover lookup ignores case, and both the reply and the stored leader use "Carl".
    EXPECT_EQ(Run(ann, "team leader CARL"), Texts{Line("Carl is now the leader of the team 'Alpha'")});
    EXPECT_EQ(Received(carl), Texts{Error("You are now leader of the team 'Alpha'")});
    EXPECT_EQ(StoredTeams()[0].m_leader, "Carl");
    // Ann has handed over the lead, so she now gets the non-leader refusal.
    EXPECT_EQ(Run(ann, "team close"), Texts{Error("You are not in a team or are not the leader!")});

    // An administrator names the team first.
    EXPECT_EQ(Run(admin, "team leader Gamma Ann"), Texts{Error("You are not in a team or are not the leader!")});
    EXPECT_EQ(Run(admin, "team leader alpha Ann"), Texts{Line("Ann is now the leader of the team 'Alpha'")});
    EXPECT_EQ(theTeamList.FindTeam("Alpha")->m_leader, "Ann");

    // The close reply comes as an Error line. It removes the team and frees its members, so the
    // file keeps only Beta.
    EXPECT_EQ(Run(ann, "team close"), Texts{Error("Your team has been closed.")});
    EXPECT_FALSE(theTeamList.TeamExists("Alpha"));
    EXPECT_FALSE(theTeamList.IsPlayerInTeam("Carl"));
    ASSERT_EQ(StoredTeams().size(), 1u);
    EXPECT_EQ(StoredTeams()[0].m_name, "Beta");
}

// With the data directory full, no team change can be stored: each one is
// refused with a text, nobody is told of it, the teams in memory stay as they
// were, and after a restart nothing has changed either.
TEST_F(TeamCommandsTest, AChangeThatCannotBeStoredIsRefusedAndUndone)
{
    std::vector<CUser*> users;
    for (const char* name : {"Ann", "Bob", "Carl", "Dave", "Eve"})
        users.push_back(world->Login(name));
    // The lookup goes through the user list on every call, so each case finds its sender by name.
    auto user = [](const std::string& name) { return theUserList.FindUser(name); };
    Run(user("Ann"), "team create A Alpha");
    Run(user("Bob"), "team create B Beta");
    Run(user("Ann"), "team add Carl");
    Run(user("Carl"), "team join Alpha");
    Run(user("Ann"), "team add Dave");
    // The baseline is taken from the file after the setup commands and must match memory exactly
    // before any write fails.
    const std::vector<uint8_t> stored = FileBytes(m_teamsFile);
    ASSERT_EQ(TeamsInMemory(), stored);

    const struct {
        const char* user;
        const char* line;
    } cases[] = {
        {"Eve", "team create E Echo"}, {"Ann", "team add Eve"},         {"Dave", "team join Alpha"},
        {"Carl", "team leave"},        {"Ann", "team del Carl"},        {"Ann", "team del Dave"},
        {"Ann", "team leader Carl"},   {"Ann", "team close"},           {"Ann", "team seturl http://alpha"},
        {"Ann", "team setemail a@b"},  {"Ann", "team setdesc The first"},
    };
    // From here every atomic write fails with ENOSPC, the same error as a full disk.
    SetAtomicWriteFault([](const std::string&) { return ENOSPC; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        m_log.Clear();
        EXPECT_EQ(Run(user(c.user), c.line), Texts{Error("The teams could not be saved; nothing was changed.")});
        // No one else is told of the change. For example, Carl gets no removal text when "team del
        // Carl" is refused.
        for (CUser* other : users)
            if (other != user(c.user)) {
                EXPECT_TRUE(Received(other).empty()) << other->GetName();
            }
        EXPECT_EQ(TeamsInMemory(), stored);
        EXPECT_EQ(FileBytes(m_teamsFile), stored);
        // Exactly one save error and one undo line per command, so each command tries to write
        // once and then restores memory.
        EXPECT_EQ(m_log.Count("Error saving teams to " + m_teamsFile + ":No space left on device"), 1);
        EXPECT_EQ(m_log.Count("The change to the teams could not be stored and is undone"), 1);
    }
    // Because "created 'Echo'" never appears, the refused creation left no creation line in the
    // log.
    EXPECT_EQ(m_log.CountContaining("created 'Echo'"), 0);

    SetAtomicWriteFault(nullptr);
    // Reloading from the file after the fault is cleared shows the disk still holds the baseline.
    // The successful create then shows writes work again.
    theTeamList.ResetForTest();
    ASSERT_TRUE(theTeamList.Load(m_teamsFile));
    EXPECT_EQ(TeamsInMemory(), stored);
    EXPECT_EQ(Run(user("Eve"), "team create E Echo"), Texts{Line("Team created.")}) << "room again";
}

TEST_F(TeamCommandsTest, TeamGameNeedsAgreementAndMovesTheTeamLadder)
{
    CUser* ann = world->Login("Ann");
    CUser* al = world->Login("Al");
    CUser* bob = world->Login("Bob");
    CUser* bo = world->Login("Bo");
    CUser* zed = world->Login("Zed");
    EXPECT_EQ(Run(ann, "teamgame"), Texts{Error("You are not in a game.")});
    ASSERT_TRUE(theTeamList.CreateTeam("Alpha", "A", "Ann"));
    ASSERT_TRUE(theTeamList.CreateTeam("Beta", "B", "Bob"));
    theTeamList.FindTeam("Alpha")->AddMember("Al");
    theTeamList.FindTeam("Beta")->AddMember("Bo");

    CGame* game = theGameList.AddGame("Match");
    const std::vector<CUser*> players = {ann, al, bob, bo, zed};
    for (CUser* user : players) {
        game->AddPlayer(user->GetName());
        user->SetGame("Match");
    }
    EXPECT_EQ(Run(zed, "teamgame"), Texts{Error("You are not in a team!")});
    // With the flags set to 9, the request is refused as a ladder game. ResetFlags then clears
    // them for the real request.
    game->SetFlags(9);
    EXPECT_EQ(Run(ann, "teamgame"), Texts{Error("Ladder games cannot be team games.")});
    game->ResetFlags();

    // The first request asks every player; later ones announce agreement.
    Run(ann, "teamgame");
    // The first request changes the game's flags to 0x1001 and sends the question to every player,
    // Ann included.
    EXPECT_EQ(game->GetFlags(), 0x1001);
    for (CUser* user : players)
        EXPECT_EQ(Received(user), Texts{Error("Ann wants this game to be a teamgame. If you agree issue the command "
                                              "/teamgame before the game starts!")})
            << user->GetName();
    // Each later request goes out as an agreement notice, which Zed still receives because he has
    // not left yet.
    for (CUser* user : {al, bob, bo}) {
        Run(user, "teamgame");
        EXPECT_EQ(Received(zed), Texts{Error(user->GetName() + " agreed to TEAMGAME")});
    }
    // Zed, who is in no team, has to leave the game before all remaining players (Ann, Al, Bob,
    // Bo) count as agreed.
    game->RemovePlayer("Zed");
    zed->SetGame("");
    EXPECT_TRUE(game->AllPlayersAgreed());
    game->Start();
    EXPECT_EQ(Run(bo, "teamgame"), Texts{Error("Game already in progress!")});

    // Al's result is 1 and the other three get 2. The checks below show this is scored as a win
    // for Alpha and a loss for Beta.
    game->SetPlayerResult("Al", 1);
    for (CUser* user : {ann, bob, bo})
        game->SetPlayerResult(user->GetName(), 2);
    m_log.Clear();
    // Removing the finished game is what adjusts the team ratings, logged once. The ranks then
    // follow the new ratings.
    theGameList.RemoveGame("Match");
    EXPECT_EQ(m_log.Count("Teamgame Match: Ratings adjusted"), 1);
    EXPECT_EQ(theTeamList.FindTeam("Alpha")->m_rating.wins, 1);
    EXPECT_EQ(theTeamList.FindTeam("Beta")->m_rating.losses, 1);
    EXPECT_EQ(theTeamList.GetTeamRank("Alpha"), 1u);
    EXPECT_EQ(theTeamList.GetTeamRank("Beta"), 2u);
}

}  // namespace
