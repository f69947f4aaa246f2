/*
 * Keeps every team in memory as an owned CTeam, with a team ladder beside them, and reads and
 * writes them all as one binary teams file. Load resets the list, parses the file with ParseFile
 * and gives each team an id through Append. Every later edit runs inside Change, which copies the
 * teams, the ladder state and the last id, applies the edit, calls Save and puts the copies back
 * when the file cannot be written. Save will not overwrite a file that could be neither read nor
 * kept aside; m_keepFile marks that case. Team games reach RecordTeamGame, which moves both
 * ratings and the ladder in one Change.
 */
#include "world/TeamList.h"

#include "foundation/DamagedFiles.h"
#include "foundation/Log.h"
#include "foundation/PeerLog.h"
#include "foundation/ServerConfig.h"
#include "foundation/Utilities.h"
#include "platform/Archive.h"
#include "platform/AsciiString.h"
#include "platform/Clock.h"
#include "platform/Files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

CTeamList theTeamList;

namespace {

// Far above any real number of teams; a larger file is no teams file.
constexpr size_t kMaxFileSize = 64 * 1024 * 1024;
// The smallest team record: version, a one-character name and leader, three
// empty texts, nine words, the deviation and two empty lists.
constexpr size_t kMinTeamBytes = 4 + 2 + 2 + 3 + 9 * 4 + 8 + 2;
// The smallest name in a list: one character and its length byte.
constexpr size_t kMinNameBytes = 2;

bool Contains(const std::vector<std::string>& names, const std::string& name)
{
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return EqualsNoCase(n, name); });
}

void Erase(std::vector<std::string>& names, const std::string& name)
{
    std::erase_if(names, [&](const std::string& n) { return EqualsNoCase(n, name); });
}

// A list of names; FALSE (problem set) when one is empty.
bool ReadNames(ArchiveReader& in, std::vector<std::string>& names, const char* what, std::string& problem)
{
    // Counting from 1 makes the problem text 1-based, e.g. "member 3 of 5 has no name";
    // kMinNameBytes is passed as the smallest size of one name.
    const uint32_t count = in.ReadCount(kMinNameBytes);
    names.reserve(count);
    for (uint32_t i = 1; i <= count; ++i) {
        names.push_back(in.ReadString());
        if (names.back().empty()) {
            problem = FormatString("%s %u of %u has no name", what, i, count);
            return false;
        }
    }
    return true;
}

void WriteNames(ArchiveWriter& out, const std::vector<std::string>& names)
{
    out.WriteCount(static_cast<uint32_t>(names.size()));
    for (const std::string& name : names)
        out.WriteString(name);
}

// One team record; FALSE (problem set) when it is not one the server could
// have written. Throws ArchiveError when the bytes end inside it.
bool ReadTeam(ArchiveReader& in, CTeam& team, std::string& problem)
{
    // Version 1 records carry no abbreviation, which then stays empty in the default-constructed
    // teams ParseFile reads into. WriteTeam always writes kFileVersion, so a version-1 file is
    // written back as version 2 at the next save.
    const uint32_t version = in.ReadU32();
    if (version != 1 && version != 2) {
        problem = FormatString("its record version is %u", version);
        return false;
    }
    team.m_name = in.ReadString();
    team.m_email = in.ReadString();
    team.m_leader = in.ReadString();
    team.m_url = in.ReadString();
    team.m_description = in.ReadString();
    if (version >= 2)
        team.m_abbreviation = in.ReadString();
    if (team.m_name.empty() || team.m_leader.empty()) {
        // A record lacking both name and leader reports "it has no name".
        problem = team.m_name.empty() ? "it has no name" : "it has no leader";
        return false;
    }
    RatingRecord& r = team.m_rating;
    // The field order here must match WriteTeam exactly; any mismatch shifts every later byte and
    // the file no longer parses.
    r.games = in.ReadI32();
    r.wins = in.ReadI32();
    r.losses = in.ReadI32();
    r.draws = in.ReadI32();
    r.rating = in.ReadI32();
    r.lastGame = in.ReadU32();
    r.highRating = in.ReadI32();
    r.highRatingTime = in.ReadU32();
    r.lastResult = in.ReadI32();
    r.deviation = in.ReadDouble();
    return ReadNames(in, team.m_members, "member", problem) &&
           ReadNames(in, team.m_invitations, "invitation", problem);
}

void WriteTeam(ArchiveWriter& out, const CTeam& team)
{
    // Always the current version, with the abbreviation, whatever version the team was read from.
    out.WriteU32(CTeamList::kFileVersion);
    out.WriteString(team.m_name);
    out.WriteString(team.m_email);
    out.WriteString(team.m_leader);
    out.WriteString(team.m_url);
    out.WriteString(team.m_description);
    out.WriteString(team.m_abbreviation);
    const RatingRecord& r = team.m_rating;
    out.WriteI32(r.games);
    out.WriteI32(r.wins);
    out.WriteI32(r.losses);
    out.WriteI32(r.draws);
    out.WriteI32(r.rating);
    out.WriteU32(r.lastGame);
    out.WriteI32(r.highRating);
    out.WriteU32(r.highRatingTime);
    out.WriteI32(r.lastResult);
    out.WriteDouble(r.deviation);
    WriteNames(out, team.m_members);
    WriteNames(out, team.m_invitations);
}

std::string TextListName(const std::string& path)
{
    const std::string ext = ".dat";
    // Case-insensitive suffix test: "teams.dat" and "teams.DAT" both give "teams.txt", "teams"
    // gives "teams.txt", and "teams.txt" gives "teams.txt.txt".
    if (path.size() >= ext.size() && EqualsNoCase(path.substr(path.size() - ext.size()), ext))
        return path.substr(0, path.size() - ext.size()) + ".txt";
    // Never the teams file itself.
    return path + ".txt";
}

uint32_t LadderRating(const CTeam& team)
{
    // Negative ratings go to the ladder as 0, e.g. -15 gives 0, while 1520 stays 1520.
    return static_cast<uint32_t>(std::max(team.m_rating.rating, 0));
}

}  // namespace

CTeam::CTeam(std::string name, std::string abbreviation, std::string leader)
    : m_name(std::move(name)), m_leader(std::move(leader)), m_abbreviation(std::move(abbreviation))
{
}

bool CTeam::IsMember(const std::string& name) const
{
    return Contains(m_members, name);
}

bool CTeam::IsInvited(const std::string& name) const
{
    return Contains(m_invitations, name);
}

void CTeam::Invite(const std::string& name)
{
    // Case-insensitive: inviting "Bob" adds nothing when "bob" is already a member or invited.
    if (!IsMember(name) && !IsInvited(name))
        m_invitations.push_back(name);
}

void CTeam::AddMember(const std::string& name)
{
    // IsMember looks only at this team; membership in another team is not checked here.
    if (IsMember(name))
        return;
    RemoveInvitation(name);
    // Joining one team drops the player's pending invitations from every team in the list.
    for (size_t i = 0; i < theTeamList.GetCount(); ++i)
        theTeamList.GetTeam(i)->RemoveInvitation(name);
    m_members.push_back(name);
}

void CTeam::RemoveMember(const std::string& name)
{
    Erase(m_members, name);
}

void CTeam::RemoveInvitation(const std::string& name)
{
    Erase(m_invitations, name);
}

std::optional<std::vector<CTeam>> CTeamList::ParseFile(std::span<const uint8_t> bytes, std::string* problem)
{
    ArchiveReader in(bytes);
    // Fewer than four bytes cannot hold the count, so the file is damaged before anything else is
    // read.
    if (in.Remaining() < sizeof(uint32_t))
        return Damaged(problem, FormatString("%zu bytes, shorter than its count", bytes.size()));
    const uint32_t count = in.ReadU32();
    // Bounds the count by what the bytes can hold before allocating. Each team takes at least
    // kMinTeamBytes (57), so a 100-byte file leaves 96 bytes after the count and allows at most 1
    // team. A damaged count therefore cannot size a huge vector.
    if (count > in.Remaining() / kMinTeamBytes)
        return Damaged(problem, FormatString("it counts %u teams, more than its %zu bytes hold", count, bytes.size()));
    std::vector<CTeam> teams(count);
    for (uint32_t i = 1; i <= count; ++i) {
        std::string wrong;
        try {
            // Wrong content comes back through the result and a short read through ArchiveError;
            // both end the parse, naming the 1-based team.
            if (!ReadTeam(in, teams[i - 1], wrong))
                return Damaged(problem, FormatString("team %u of %u: %s", i, count, wrong.c_str()));
        } catch (const ArchiveError&) {
            return Damaged(problem, FormatString("it ends inside team %u of %u", i, count));
        }
    }
    // Left-over bytes mean the file is not exactly a teams file, even when every counted team read
    // well.
    if (!in.AtEnd())
        return Damaged(problem, FormatString("%zu bytes are left over after its %u teams", in.Remaining(), count));
    return teams;
}

std::vector<uint8_t> CTeamList::StoreFile(const std::vector<const CTeam*>& teams)
{
    ArchiveWriter out;
    out.WriteU32(static_cast<uint32_t>(teams.size()));
    for (const CTeam* team : teams)
        WriteTeam(out, *team);
    return out.Take();
}

bool CTeamList::Load(const std::string& path)
{
    // State is cleared and the path remembered before reading. A missing, linked or damaged file
    // therefore leaves an empty list whose next Save writes to this path, unless m_keepFile is set
    // below.
    m_fileName = path;
    m_keepFile = false;
    m_teams.clear();
    m_ladder.Clear();
    m_ladder.SetTextFileName(TextListName(path));
    WriteLog(LOG_INFO, "Initializing Teams.");

    std::vector<uint8_t> bytes;
    switch (ReadStoredFile(path, bytes, kMaxFileSize)) {
    // A missing file is no error: the list stays empty and the first save creates the file.
    case StoredFileRead::Missing:
        return false;
    case StoredFileRead::Link:
        ReportLinkedFile("teams file", path, "no teams are loaded");
        return false;
    case StoredFileRead::Unreadable:
        WriteLog(LOG_ERROR, "Teams file %s cannot be read; it is kept and not saved over", path.c_str());
        m_keepFile = true;
        return false;
    case StoredFileRead::Read:
        break;
    }
    std::string problem;
    std::optional<std::vector<CTeam>> teams = ParseFile(bytes, &problem);
    if (!teams) {
        // False from KeepDamagedFile means the bytes could not be kept aside, so the damaged file
        // must never be saved over.
        if (!KeepDamagedFile("teams file", path, bytes, problem, "no teams are loaded"))
            m_keepFile = true;
        return false;
    }
    // Append gives ids in file order and enters each team in the ladder.
    for (CTeam& team : *teams)
        Append(std::make_unique<CTeam>(std::move(team)));
    WriteLog(LOG_ERROR, "%d Teams loaded.", static_cast<int>(m_teams.size()));
    return true;
}

void CTeamList::Append(std::unique_ptr<CTeam> team)
{
    // Ids start at 1 because m_lastId starts at 0, and 0 is what GetTeamIdOfPlayer returns for a
    // player in no team.
    team->m_id = ++m_lastId;
    m_ladder.Update(team->m_name, LadderRating(*team), team->m_rating.lastGame);
    m_teams.push_back(std::move(team));
}

bool CTeamList::Save()
{
    // A list that never loaded has no file to write and counts as stored, so Change keeps the
    // edit.
    if (m_fileName.empty())
        return true;
    // A save for a team change is the client's work: the client can change its team again and again.
    if (m_keepFile) {
        thePeerLog.WriteForWork("teams file", LOG_ERROR, "Teams file %s is damaged and was not overwritten",
                                m_fileName.c_str());
        return false;
    }
    std::vector<const CTeam*> teams;
    for (const auto& team : m_teams)
        teams.push_back(team.get());
    // errno is cleared first, so a failing write that sets no errno reports 0 rather than a value
    // left by an earlier call.
    errno = 0;
    if (!WriteFileAtomic(m_fileName, StoreFile(teams))) {
        const int error = errno;
        thePeerLog.WriteForWork("teams file", LOG_ERROR, "Error saving teams to %s:%s", m_fileName.c_str(),
                                strerror(error));
        return false;
    }
    return true;
}

bool CTeamList::Change(const std::function<void()>& change)
{
    // The teams are copied by value, so edits to the live objects do not reach these copies.
    std::vector<CTeam> teams;
    teams.reserve(m_teams.size());
    for (const auto& team : m_teams)
        teams.push_back(*team);
    LadderFileData ladder = m_ladder.Snapshot();
    // The last id is restored as well, so ids handed out by an undone Append are given again.
    const uint32_t lastId = m_lastId;
    change();
    if (Save())
        return true;
    m_teams.clear();
    for (CTeam& team : teams)
        m_teams.push_back(std::make_unique<CTeam>(std::move(team)));
    m_lastId = lastId;
    m_ladder.Restore(std::move(ladder));
    thePeerLog.WriteForWork("team", LOG_ERROR, "The change to the teams could not be stored and is undone");
    return false;
}

bool CTeamList::CreateTeam(const std::string& name, const std::string& abbreviation, const std::string& leader)
{
    // Checked outside Change, so an existing name returns false without any save.
    if (TeamExists(name))
        return false;
    const bool stored = Change([&] {
        auto team = std::make_unique<CTeam>(name, abbreviation, leader);
        // The new team is not yet in m_teams, so this loop drops the leader's invitations from
        // every other team.
        for (const auto& other : m_teams)
            other->RemoveInvitation(leader);
        team->m_members.push_back(leader);
        // Rating 0: not listed until the team has played.
        Append(std::move(team));
    });
    if (stored)
        thePeerLog.WriteForWork("team", LOG_ERROR, "Team: %s created '%s'", leader.c_str(), name.c_str());
    return stored;
}

bool CTeamList::RemoveTeam(const std::string& teamName)
{
    // The name may be one of the teams' own, which goes with it.
    const std::string name = teamName;
    // Every team whose name matches case-insensitively goes, and each is first handed to the
    // ladder with rating 0 and time 0.
    return Change([&] {
        std::erase_if(m_teams, [&](const std::unique_ptr<CTeam>& team) {
            if (!EqualsNoCase(team->m_name, name))
                return false;
            m_ladder.Update(team->m_name, 0, 0);
            return true;
        });
    });
}

CTeam* CTeamList::FindTeam(const std::string& name) const
{
    // Linear and case-insensitive: the first team in list order with a matching name is returned.
    for (const auto& team : m_teams)
        if (EqualsNoCase(team->m_name, name))
            return team.get();
    return nullptr;
}

CTeam* CTeamList::FindTeamOfPlayer(const std::string& name) const
{
    for (const auto& team : m_teams)
        if (team->IsMember(name))
            return team.get();
    return nullptr;
}

std::string CTeamList::GetTeamNameOfPlayer(const std::string& name) const
{
    const CTeam* team = FindTeamOfPlayer(name);
    return team ? team->m_name : std::string();
}

uint32_t CTeamList::GetTeamIdOfPlayer(const std::string& name) const
{
    const CTeam* team = FindTeamOfPlayer(name);
    return team ? team->m_id : 0;
}

bool CTeamList::IsTeamLeader(const std::string& name) const
{
    const CTeam* team = FindTeamOfPlayer(name);
    return team && EqualsNoCase(team->m_leader, name);
}

CTeam* CTeamList::FindTeamById(uint32_t id) const
{
    for (const auto& team : m_teams)
        if (team->m_id == id)
            return team.get();
    return nullptr;
}

uint32_t CTeamList::GetTeamRank(const std::string& name) const
{
    // An unknown team gives 0 without asking the ladder, even if a ladder entry still holds the
    // name.
    return TeamExists(name) ? m_ladder.GetPosition(name) : 0;
}

bool CTeamList::GetLadderRecord(LadderDataRecord& record, std::string& name, size_t index) const
{
    const CLadderEntry* entry = m_ladder.GetEntry(index);
    // A ladder entry whose team no longer exists counts as no entry, which ends TeamLadderListing
    // at that index.
    const CTeam* team = entry ? FindTeam(entry->m_name) : nullptr;
    if (!team)
        return false;
    FILETIME time;
    UnixTimeToFileTime(entry->m_time, &time);
    // Cleared first, so the slots not set below (2, 4, 7 and 9 to 15) stay 0.
    record = {};
    // The record's normal-game and ladder halves hold the same values.
    for (size_t half : {0, 5}) {
        record[half] = static_cast<uint32_t>(team->m_rating.wins);
        record[half + 1] = static_cast<uint32_t>(team->m_rating.losses);
        record[half + 3] = entry->m_rating;
    }
    // The entry's Unix time, turned into a FILETIME, fills both time pairs: the low words go into
    // 16 and 18, the high words into 17 and 19.
    record[16] = record[18] = time.dwLowDateTime;
    record[17] = record[19] = time.dwHighDateTime;
    name = team->m_name;
    return true;
}

bool CTeamList::RecordTeamGame(const std::string& w, const std::string& l)
{
    CTeam* winner = FindTeam(w);
    CTeam* loser = FindTeam(l);
    // A name that matches no team, or the same team on both sides, changes nothing.
    if (!winner || !loser || winner == loser)
        return false;
    // Declared outside the edit so it outlives the lambda and can store the statistic after the
    // save.
    CTeamRatings ratings;
    // Stored at once, so a later crash does not lose the game; the team
    // statistic follows only once the teams are stored.
    const bool stored = Change([&] {
        ratings.ApplyTeamResult(winner->m_rating, loser->m_rating);
        m_ladder.Update(winner->m_name, LadderRating(*winner), winner->m_rating.lastGame);
        m_ladder.Update(loser->m_name, LadderRating(*loser), loser->m_rating.lastGame);
        ++winner->m_rating.wins;
        winner->m_rating.lastGame = static_cast<uint32_t>(ClockNow());
    });
    if (stored)
        ratings.StoreStatistic();
    return stored;
}

std::vector<LadderListingEntry> TeamLadderListing(uint32_t start)
{
    constexpr size_t kListingEntries = 10;
    std::vector<LadderListingEntry> entries;
    LadderListingEntry entry;
    // start is widened to size_t before 10 is added, so the end is not computed in 32 bits.
    for (size_t index = start; index < size_t{start} + kListingEntries; ++index) {
        // The first index without a record ends the listing; entry is reused, and each push_back
        // stores a copy of it.
        if (!theTeamList.GetLadderRecord(entry.record, entry.name, index))
            break;
        entries.push_back(entry);
    }
    return entries;
}

void CTeamList::ResetForTest()
{
    m_teams.clear();
    m_ladder.ResetForTest();
    m_fileName.clear();
    m_lastId = 0;
    m_keepFile = false;
}
