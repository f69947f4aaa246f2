// CTeam: a team of players with a leader, members, open invitations, the texts
// its leader sets and a team rating. CTeamList (theTeamList): every team, stored
// in the teams file "teams.dat", with the team ladder whose text list lies next
// to it ("teams.txt"); team games move the two teams' ratings and the ladder.
//
// Promises: the teams file is replaced atomically; nothing is saved before the
// file has been loaded; a file that does not read exactly is damaged: it is
// reported, its bytes are kept aside under a name that did not exist yet
// ("<file>.bad", "<file>.bad.1", ...) and it is never saved over unless that
// copy exists; a symbolic link in the file's place is not read (no teams, and
// the next save replaces the link); every change is stored before it counts,
// and one that cannot be stored is undone; a team game that cannot be told
// apart into exactly one winning and one losing team changes nothing.
#pragma once
#include "world/Ladder.h"
#include "world/LadderListing.h"
#include "world/Ratings.h"
#include "world/User.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

class CGame;

class CTeam {
public:
    CTeam() = default;
    CTeam(std::string name, std::string abbreviation, std::string leader);

    // Names are compared without regard to case.
    bool IsMember(const std::string& name) const;
    bool IsInvited(const std::string& name) const;
    // Nothing for a name that is a member or invited already.
    void Invite(const std::string& name);
    // Withdraws the name's invitations to this and every other team of
    // theTeamList and appends it to the members; nothing for a member.
    void AddMember(const std::string& name);
    void RemoveMember(const std::string& name);
    void RemoveInvitation(const std::string& name);
    uint32_t GetId() const { return m_id; }

    std::string m_name;
    std::string m_leader;
    std::string m_email;
    std::string m_url;
    std::string m_description;
    std::string m_abbreviation;
    std::vector<std::string> m_members;
    std::vector<std::string> m_invitations;
    RatingRecord m_rating;
    uint32_t m_id = 0;  // given at creation or load, not stored
};

class CTeamList {
public:
    static constexpr uint32_t kFileVersion = 2;

    CTeamList() = default;
    CTeamList(const CTeamList&) = delete;
    CTeamList& operator=(const CTeamList&) = delete;

    // Replaces every team by those of the file; the team ladder's text list is
    // the path with ".dat" replaced by ".txt". FALSE when no teams were read.
    bool Load(const std::string& path);
    // Writes the teams file loaded last; TRUE once it is durably stored (and
    // for a list that never loaded a file, which has nowhere to store). FALSE,
    // logged, when it could not be written ("Error saving teams to %s:%s") or
    // is a damaged file that could not be copied aside.
    bool Save();
    // The end of a run: the teams are saved.
    void Shutdown() { Save(); }
    // Makes the change to the teams and stores them; TRUE once stored. When
    // they cannot be stored (logged; through the peer log when the change is
    // work for a client's message, see CClientWork), every team, the team
    // ladder and its text list are put back as they were before the change,
    // and FALSE is returned: team pointers taken before the change are then
    // no longer valid.
    bool Change(const std::function<void()>& change);

    // FALSE when a team of that name exists, or when the new team could not be
    // stored (nothing changed); otherwise the leader becomes its first member.
    bool CreateTeam(const std::string& name, const std::string& abbreviation, const std::string& leader);
    // Every team of that name leaves the team ladder and goes, as one Change.
    bool RemoveTeam(const std::string& teamName);

    bool TeamExists(const std::string& name) const { return FindTeam(name) != nullptr; }
    CTeam* FindTeam(const std::string& name) const;
    // The first team in list order that has the name as a member.
    CTeam* FindTeamOfPlayer(const std::string& name) const;
    bool IsPlayerInTeam(const std::string& name) const { return FindTeamOfPlayer(name) != nullptr; }
    std::string GetTeamNameOfPlayer(const std::string& name) const;
    uint32_t GetTeamIdOfPlayer(const std::string& name) const;
    // TRUE when the first team that has the name as a member has it as leader.
    bool IsTeamLeader(const std::string& name) const;
    CTeam* FindTeamById(uint32_t id) const;
    // The team's 1-based position in the team ladder; 0 when unlisted or no such team.
    uint32_t GetTeamRank(const std::string& name) const;

    size_t GetCount() const { return m_teams.size(); }
    CTeam* GetTeam(size_t index) const { return index < m_teams.size() ? m_teams[index].get() : nullptr; }
    const CLadder& GetLadder() const { return m_ladder; }

    // The Battle.net ladder data record of the team-ladder entry at the 0-based
    // index and its team's name; FALSE when there is no entry or no such team.
    bool GetLadderRecord(LadderDataRecord& record, std::string& name, size_t index) const;

    // A team game won by team w against team l: both ratings, the loser's
    // counters, the team ladder and the winner's wins and last game, as one
    // Change, then the team statistic. FALSE, and nothing changed, when either
    // team is missing or the teams could not be stored.
    bool RecordTeamGame(const std::string& w, const std::string& l);

    // Back to the state after construction.
    void ResetForTest();

    // The teams file: u32 count, then each team (version, texts, rating record,
    // members, invitations). Nothing when the bytes are not exactly a teams
    // file (a count beyond the teams present, a record version other than 1
    // or 2, a team without a name or leader, an empty member or invitation,
    // bytes left over); problem then says what is wrong.
    static std::optional<std::vector<CTeam>> ParseFile(std::span<const uint8_t> bytes,
                                                       std::string* problem = nullptr);
    static std::vector<uint8_t> StoreFile(const std::vector<const CTeam*>& teams);

private:
    void Append(std::unique_ptr<CTeam> team);

    std::vector<std::unique_ptr<CTeam>> m_teams;
    CLadder m_ladder;
    std::string m_fileName;
    uint32_t m_lastId = 0;
    // A file that could be neither read nor copied aside; never saved over.
    bool m_keepFile = false;
};

extern CTeamList theTeamList;

// The evaluation of a team game at its end: the winner's team against the one
// team of every other player, each of whom must have agreed to the team game.
void EvaluateTeamGame(CGame& game);

// The team ladder as the Battle.net ladder listing shows it: up to ten entries
// from the start index, fewer or none past its end.
std::vector<LadderListingEntry> TeamLadderListing(uint32_t start);

// Start-up of the teams, before the configuration loads: its load reads the
// teams file from the data directory, the end of a team game is evaluated here,
// and game reports find a player's team here.
void StartTeams();
