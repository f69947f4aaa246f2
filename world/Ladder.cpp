/*
 * Keeps a rating ladder (theStarcraftLadder and theBroodWarLadder are defined here) as a list
 * sorted from the highest rating down and capped at kMaxEntries. It is stored as a binary file: a
 * count, the minimum rating, then each entry's name, rating and time. Load parses the whole file,
 * then drops entries whose account is gone or due a ladder reset; a file it cannot read or parse
 * is remembered in m_keptPath so that Save does not write over it. Update inserts, moves or
 * removes a name and rewrites the text ladder each time. m_minRating is the lowest rating when the
 * ladder is full and 0 otherwise, and it gates which ratings Update takes.
 */
#include "world/Ladder.h"

#include "foundation/DamagedFiles.h"
#include "foundation/Log.h"
#include "foundation/PeerLog.h"
#include "platform/Archive.h"
#include "platform/AsciiString.h"
#include "platform/Files.h"
#include "world/AccountStorage.h"
#include "world/User.h"
#include "world/UserList.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

CLadder theStarcraftLadder;
CLadder theBroodWarLadder;

namespace {

// Far above a full ladder of account names; a larger file is no ladder file.
constexpr size_t kMaxFileSize = 16 * 1024 * 1024;
// The count and the minimum rating.
constexpr size_t kHeaderBytes = 4 + 4;
// The smallest entry: a one-character name with its length byte, rating and time.
constexpr size_t kMinEntryBytes = 2 + 4 + 4;
// The peer log's kind of the lines of the ladder's files (see Save).
constexpr const char* kFileLines = "ladder file";

}  // namespace

std::optional<LadderFileData> CLadder::ParseFile(std::span<const uint8_t> bytes, std::string* problem)
{
    // A file shorter than 8 bytes cannot hold the header.
    if (bytes.size() < kHeaderBytes)
        return Damaged(problem, FormatString("%zu bytes, shorter than its header", bytes.size()));
    ArchiveReader in(bytes);
    LadderFileData data;
    const uint32_t count = in.ReadU32();
    data.m_minRating = in.ReadU32();
    if (count > kMaxEntries)
        return Damaged(problem, FormatString("it counts %u entries, more than a ladder holds", count));
    // Each entry takes at least 10 bytes, so a count the file cannot hold is refused before any
    // memory is reserved. A 100-byte file has 92 bytes after the header and holds at most 9
    // entries.
    if (count > in.Remaining() / kMinEntryBytes)
        return Damaged(problem,
                       FormatString("it counts %u entries, more than its %zu bytes hold", count, bytes.size()));
    data.m_entries.reserve(count);
    // Entries are counted from 1 so that the messages name them the way a reader would.
    for (uint32_t i = 1; i <= count; ++i) {
        CLadderEntry entry;
        try {
            entry.m_name = in.ReadString();
            entry.m_rating = in.ReadU32();
            entry.m_time = in.ReadU32();
        } catch (const ArchiveError&) {
            return Damaged(problem, FormatString("it ends inside entry %u of %u", i, count));
        }
        if (entry.m_name.empty())
            return Damaged(problem, FormatString("entry %u of %u has no name", i, count));
        data.m_entries.push_back(std::move(entry));
    }
    // Bytes left over mean the count and the contents disagree, so the file is refused.
    if (!in.AtEnd())
        return Damaged(problem, FormatString("%zu bytes are left over after its %u entries", in.Remaining(), count));
    return data;
}

std::vector<uint8_t> CLadder::StoreFile(const LadderFileData& data)
{
    ArchiveWriter out;
    out.WriteU32(static_cast<uint32_t>(data.m_entries.size()));
    out.WriteU32(data.m_minRating);
    for (const CLadderEntry& entry : data.m_entries) {
        out.WriteString(entry.m_name);
        out.WriteU32(entry.m_rating);
        out.WriteU32(entry.m_time);
    }
    return out.Take();
}

bool CLadder::Load(const std::string& path)
{
    m_entries.clear();
    m_minRating = 0;
    m_keptPath.clear();
    // The ladder counts as loaded even when its file is missing, unreadable or damaged, so Save
    // may run afterwards; only a path remembered in m_keptPath stops the write. A missing file is
    // therefore created by the next Save.
    m_loaded = true;

    std::vector<uint8_t> bytes;
    switch (ReadStoredFile(path, bytes, kMaxFileSize)) {
    case StoredFileRead::Missing:
        return false;
    case StoredFileRead::Link:
        // A linked file is reported, and its path is not remembered in m_keptPath.
        ReportLinkedFile("ladder file", path, "the ladder starts empty");
        return false;
    case StoredFileRead::Unreadable:
        WriteLog(LOG_ERROR, "Ladderrating corrupt!");
        WriteLog(LOG_ERROR, "Ladder file %s cannot be read; it is kept and not saved over", path.c_str());
        m_keptPath = path;
        return false;
    case StoredFileRead::Read:
        break;
    }
    std::string problem;
    std::optional<LadderFileData> data = ParseFile(bytes, &problem);
    if (!data) {
        WriteLog(LOG_ERROR, "Ladderrating corrupt!");
        // m_keptPath is set only when KeepDamagedFile returns false, so Save will not write over
        // the damaged file.
        if (!KeepDamagedFile("ladder file", path, bytes, problem, "the ladder starts empty"))
            m_keptPath = path;
        return false;
    }
    // The whole file is read before any account is looked at.
    for (CLadderEntry& entry : data->m_entries)
        if (KeepsAccount(entry.m_name))
            m_entries.push_back(std::move(entry));
    // Recomputed from the kept entries rather than taken from the header, since dropped accounts
    // can leave the ladder below full.
    UpdateMinRating();
    return true;
}

bool CLadder::KeepsAccount(const std::string& name) const
{
    // Only a look: the account is neither reset nor saved here.
    CUser stored(name);
    // A user online now is checked in place of the stored account. An account that is neither
    // online nor stored drops the entry, as does one due a ladder reset.
    const CUser* user = theUserList.FindUser(name);
    if (!user) {
        if (!theUserList.LoadAccount(name, stored, false))
            return false;
        user = &stored;
    }
    if (CAccountStorage::IsLadderResetDue(*user)) {
        WriteLog(LOG_ERROR, "Cleared ladder rating of %s", name.c_str());
        return false;
    }
    return true;
}

void CLadder::Save(const std::string& path)
{
    // A save at the end of a client's ladder game is the client's work: it can play one again and again.
    if (!m_loaded) {
        thePeerLog.WriteForWork(kFileLines, LOG_DETAIL, "Ladder %s is not loaded yet and was not saved", path.c_str());
        return;
    }
    if (path == m_keptPath) {
        thePeerLog.WriteForWork(kFileLines, LOG_ERROR, "Ladder file %s is damaged and was not overwritten",
                                path.c_str());
        return;
    }
    // errno is cleared first so that the error reported belongs to this write.
    errno = 0;
    if (!WriteFileAtomic(path, StoreFile({m_minRating, m_entries}))) {
        const int error = errno;
        thePeerLog.WriteForWork(kFileLines, LOG_ERROR, "Could not save ladder %s: %s", path.c_str(),
                                std::strerror(error));
    }
}

void CLadder::Clear()
{
    m_entries.clear();
    m_minRating = 0;
}

void CLadder::WriteText()
{
    if (m_textFileName.empty())
        return;
    std::string text;
    // Positions start at 1; each line holds position, name, rating and time, separated by tabs and
    // ended by CRLF.
    int position = 1;
    for (const CLadderEntry& entry : m_entries) {
        text += FormatString("%d\t", position++);
        text += entry.m_name;
        text += FormatString("\t%d\t%d\r\n", static_cast<int>(entry.m_rating), static_cast<int>(entry.m_time));
    }
    if (!WriteFileAtomic(m_textFileName, text.data(), text.size()))
        thePeerLog.WriteForWork(kFileLines, LOG_ERROR, "Error writing textladder to %s!", m_textFileName.c_str());
}

void CLadder::Update(const std::string& name, uint32_t rating, uint32_t time)
{
    // Rating 0 always takes the name out, even when the ladder is full.
    if (rating != 0 && rating < m_minRating)
        return;
    // Any earlier entry of the name (compared without case) is removed, and so is every entry of
    // rating 0.
    std::erase_if(m_entries, [&](const CLadderEntry& entry) {
        return entry.m_rating == 0 || EqualsNoCase(entry.m_name, name);
    });
    if (rating == 0) {
        UpdateMinRating();
        WriteText();
        // A player ladder is stored at once; the team ladder has no file of its
        // own (the teams file holds the ratings), and a team change leaves the
        // player ladders as they are.
        if (this == &theStarcraftLadder || this == &theBroodWarLadder)
            theConfig.SaveLocalLadders();
        return;
    }
    // The new entry goes before the first one with a lower rating, or with an equal rating and an
    // earlier or equal time, so equal ratings run from the latest time down.
    auto before = std::find_if(m_entries.begin(), m_entries.end(), [&](const CLadderEntry& entry) {
        return rating > entry.m_rating || (rating == entry.m_rating && time >= entry.m_time);
    });
    m_entries.insert(before, CLadderEntry{name, rating, time});
    // The entry pushed past kMaxEntries falls off the end. On a full ladder this can be the new
    // entry itself, when its rating equals the minimum and its time is earlier.
    if (m_entries.size() > kMaxEntries)
        m_entries.resize(kMaxEntries);
    UpdateMinRating();
    WriteText();
}

void CLadder::UpdateMinRating()
{
    // With 3 entries short of full this is 0; when full, it is the last entry's rating.
    m_minRating = m_entries.size() == kMaxEntries ? m_entries.back().m_rating : 0;
}

const CLadderEntry* CLadder::GetEntry(size_t index) const
{
    return index < m_entries.size() ? &m_entries[index] : nullptr;
}

uint32_t CLadder::GetPosition(const std::string& name) const
{
    // A 1-based position found without regard to case; 0 when the name is absent.
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (EqualsNoCase(m_entries[i].m_name, name))
            return static_cast<uint32_t>(i + 1);
    return 0;
}

void CLadder::Restore(LadderFileData data)
{
    // Restored data is taken as given, its minimum rating included, and the text ladder is
    // rewritten from it.
    m_entries = std::move(data.m_entries);
    m_minRating = data.m_minRating;
    WriteText();
}

void CLadder::ResetForTest()
{
    m_textFileName.clear();
    m_entries.clear();
    m_minRating = 0;
    // m_loaded is false again, so Save refuses until the next Load.
    m_loaded = false;
    m_keptPath.clear();
}
