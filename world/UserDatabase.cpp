/*
 * Stores user records in two files in one directory. The data file only ever has records appended
 * to it, and each record is never rewritten. The index holds fixed-size entries, each with an
 * account name, a number, the offset of that account's current record and a time. An in-memory map
 * from the lower-cased name to an index position gives each look-up a place to start walking;
 * BuildIndex fills the map from the whole index, and the add, find, update and batch-store calls
 * keep it current. Each write appends the record before writing the index entry that points at it,
 * and when a durable sync fails, the earlier entries or index length are put back so the previous
 * records stay in force.
 */
#include "world/UserDatabase.h"

#include "foundation/Log.h"
#include "foundation/PeerLog.h"
#include "foundation/Registry.h"
#include "platform/AsciiString.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "records/TrackerUser.h"
#include "world/UserDatabaseFile.h"

#include <cerrno>
#include <cstring>
#include <utility>

CUserDatabase* theUserDatabase;

namespace {

// The peer log's kind of the database's lines: a store or look-up for a
// client's message writes them through the peer log (see CClientWork).
constexpr const char* kLines = "user database";

// The index holds a name of 1 to 32 bytes; a NUL would end it early.
bool FitsIndex(const std::string& name)
{
    return !name.empty() && name.size() <= UserIndexEntry::kNameSize && name.find('\0') == std::string::npos;
}

// Opens a file of the database; a missing file that may not be created fails
// quietly, every other failure is logged.
bool OpenFile(CDatabaseFile& file, const std::string& path, CDatabaseFile::Mode mode)
{
    if (file.Open(path, mode))
        return true;
    // errno is saved straight away because OpenErrorText and the logging after it may change it.
    int error = errno;
    // A missing index or data file opened in Existing mode means the database has no accounts yet,
    // so that case is not logged.
    if (!(mode == CDatabaseFile::Mode::Existing && error == ENOENT))
        thePeerLog.WriteForWork(kLines, LOG_ERROR, "Could not open %s: %s", path.c_str(),
                                OpenErrorText(path, error).c_str());
    return false;
}

// The first entry from first on whose name is name.
bool FindEntry(const CDatabaseFile& index, uint32_t first, const std::string& name, UserIndexEntry& entry,
               uint32_t& position)
{
    // The walk starts at the hinted position, not at 0. Entries before first are never checked, so
    // a good hint makes the look-up a short walk.
    CIndexWalk walk(index, first);
    while (walk.Next(entry, position))
        if (entry.NameIs(name))
            return true;
    return false;
}

bool WriteEntry(CDatabaseFile& index, uint32_t position, const UserIndexEntry& entry, const std::string& path)
{
    uint8_t bytes[UserIndexEntry::kSize];
    entry.Encode(bytes);
    // The position is widened to 64 bits before the multiply, so a high entry number cannot
    // overflow 32-bit arithmetic.
    if (index.WriteAt(uint64_t{position} * UserIndexEntry::kSize, bytes, sizeof bytes))
        return true;
    thePeerLog.WriteForWork(kLines, LOG_ERROR, "Could not write %s: %s", path.c_str(), std::strerror(errno));
    return false;
}

bool SyncFile(CDatabaseFile& file, const std::string& path)
{
    if (file.Sync())
        return true;
    thePeerLog.WriteForWork(kLines, LOG_ERROR, "Could not sync %s: %s", path.c_str(), std::strerror(errno));
    return false;
}

}  // namespace

CUserDatabase::CUserDatabase(std::string directory) : m_directory(std::move(directory))
{
    CRegistry(HKEY_LOCAL_MACHINE).GetDWord("SOFTWARE\\Velk", "Database Index", m_databaseIndex);
}

std::string CUserDatabase::PathOf(const char* name) const
{
    return PathIn(m_directory, name);
}

std::string CUserDatabase::PathIn(const std::string& directory, const char* name) const
{
    return JoinPath(CutTrailingSeparator(directory), name);
}

bool CUserDatabase::AppendRecord(const CTrackerUser& record, const std::string& name, uint32_t& offset,
                                 bool durable)
{
    const std::string path = PathOf(kDataFile);
    CDatabaseFile data;
    if (!OpenFile(data, path, CDatabaseFile::Mode::CreateIfMissing))
        return false;
    const std::vector<uint8_t> bytes = StoreUserRecord(record);
    // The new record goes at the current end of the file, and that size becomes its offset.
    int64_t size = data.Size();
    if (size < 0) {
        thePeerLog.WriteForWork(kLines, LOG_ERROR, "Could not read %s: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    // The limit is checked before anything is written, so a record that would not fit leaves the
    // file untouched.
    if (static_cast<uint64_t>(size) + bytes.size() > kMaxDataFileSize) {
        thePeerLog.WriteForWork(kLines, LOG_ERROR, "User database %s is full: the record of %s was not stored",
                                path.c_str(), name.c_str());
        return false;
    }
    if (!data.WriteAt(static_cast<uint64_t>(size), bytes.data(), bytes.size())) {
        thePeerLog.WriteForWork(kLines, LOG_ERROR, "Could not write %s: %s", path.c_str(), std::strerror(errno));
        // Truncating back to the old size removes any partly written bytes, so the file still ends
        // on a record boundary.
        data.Truncate(static_cast<uint64_t>(size));
        return false;
    }
    if (durable && !SyncFile(data, path)) {
        data.Truncate(static_cast<uint64_t>(size));
        return false;
    }
    // offset is set only on success, so the caller's entry keeps its old offset after a failure.
    offset = static_cast<uint32_t>(size);
    return true;
}

bool CUserDatabase::AddUser(const std::string& name, const CTrackerUser& record, bool durable)
{
    // FindUser only sees names that are in the map, so the duplicate check depends on the map
    // having been built from the index.
    if (!FitsIndex(name) || FindUser(name, nullptr))
        return false;
    const std::string indexPath = PathOf(kIndexFile);
    CDatabaseFile index;
    if (!OpenFile(index, indexPath, CDatabaseFile::Mode::CreateIfMissing))
        return false;
    int64_t indexSize = index.Size();
    if (indexSize < 0)
        return false;
    UserIndexEntry entry;
    entry.SetName(name);
    // A short entry left at the end by an interrupted write is overwritten.
    entry.number = static_cast<uint32_t>(static_cast<uint64_t>(indexSize) / UserIndexEntry::kSize);
    entry.time = static_cast<uint32_t>(ClockNow());
    // The record goes first, so the entry never points at data that is not there.
    if (!AppendRecord(record, name, entry.offset, durable))
        return false;
    // If this write fails, the record already appended stays in the data file, but no entry points
    // at it.
    if (!WriteEntry(index, entry.number, entry, indexPath))
        return false;
    if (durable && !SyncFile(index, indexPath)) {
        index.Truncate(static_cast<uint64_t>(indexSize));  // the name is not added after all
        return false;
    }
    // The map learns the name only after the entry is written and, when durable, synced.
    m_map[AsciiLower(name)] = entry.number;
    return true;
}

bool CUserDatabase::FindUser(const std::string& name, CTrackerUser* record)
{
    const std::string key = AsciiLower(name);
    uint32_t hint;
    // A name that is absent from the map is reported as missing without reading the index, even if
    // the index holds it.
    if (!FitsIndex(name) || !m_map.Lookup(key, hint))
        return false;
    CDatabaseFile index;
    if (!OpenFile(index, PathOf(kIndexFile), CDatabaseFile::Mode::Existing))
        return false;
    UserIndexEntry entry;
    uint32_t position;
    if (!FindEntry(index, hint, name, entry, position))
        return false;
    if (record) {
        CDatabaseFile data;
        OpenFile(data, PathOf(kDataFile), CDatabaseFile::Mode::Existing);
        ReadUserRecord(data, entry.offset, *record);
    }
    // The position actually found replaces the hint, so the next look-up starts right at the
    // entry.
    m_map[key] = position;
    return true;
}

bool CUserDatabase::UpdateUser(const std::string& name, const CTrackerUser& record, bool durable)
{
    if (!FitsIndex(name))
        return false;
    const std::string key = AsciiLower(name);
    uint32_t first = 0;
    // Without a map entry, first stays 0 and the walk covers the whole index, so an update can
    // still find a name the map lacks.
    m_map.Lookup(key, first);
    const std::string indexPath = PathOf(kIndexFile);
    CDatabaseFile index;
    if (!OpenFile(index, indexPath, CDatabaseFile::Mode::Existing))
        return false;
    UserIndexEntry entry;
    uint32_t position;
    if (!FindEntry(index, first, name, entry, position))
        return false;
    // The new copy goes first; the entry is repointed only once it is there.
    const UserIndexEntry previous = entry;
    // AppendRecord writes the new offset into entry.offset. The old copy stays in the data file
    // but is no longer referenced.
    if (!AppendRecord(record, name, entry.offset, durable))
        return false;
    entry.time = static_cast<uint32_t>(ClockNow());
    if (!WriteEntry(index, position, entry, indexPath))
        return false;
    if (durable && !SyncFile(index, indexPath)) {
        // Writing the saved entry back points the name at its previous record again.
        WriteEntry(index, position, previous, indexPath);  // the previous record stays in force
        return false;
    }
    m_map[key] = position;
    return true;
}

void CUserDatabase::StoreUsers(std::vector<UserWrite>& writes, bool durable)
{
    // Every stored flag is cleared first, so each early return leaves all writes reported as not
    // stored.
    for (UserWrite& write : writes)
        write.stored = false;
    const std::string indexPath = PathOf(kIndexFile);
    const std::string dataPath = PathOf(kDataFile);
    CDatabaseFile index;
    CDatabaseFile data;
    if (!OpenFile(index, indexPath, CDatabaseFile::Mode::CreateIfMissing) ||
        !OpenFile(data, dataPath, CDatabaseFile::Mode::CreateIfMissing))
        return;
    const int64_t indexSize = index.Size();
    const int64_t dataSize = data.Size();
    if (indexSize < 0 || dataSize < 0) {
        thePeerLog.WriteForWork(kLines, LOG_ERROR, "Could not read %s: %s",
                                indexSize < 0 ? indexPath.c_str() : dataPath.c_str(), std::strerror(errno));
        return;
    }

    // Where each record goes and which entry points at it; a new name's entry
    // follows the index's whole entries (a short one left by an interrupted
    // write is overwritten).
    struct Planned {
        size_t write;
        UserIndexEntry entry;
        UserIndexEntry previous;
        uint32_t position;
        bool added;
    };
    std::vector<Planned> plan;
    std::vector<uint8_t> records;
    uint32_t nextNumber = static_cast<uint32_t>(static_cast<uint64_t>(indexSize) / UserIndexEntry::kSize);
    const uint32_t now = static_cast<uint32_t>(ClockNow());
    for (size_t i = 0; i < writes.size(); ++i) {
        const std::string& name = writes[i].name;
        if (!FitsIndex(name))
            continue;
        const std::vector<uint8_t> bytes = StoreUserRecord(writes[i].record);
        // Each offset is the data file's end plus the bytes already planned; skipped records add
        // nothing. For example, with a data size of 1000 and planned records of 200 and 300 bytes,
        // the offsets are 1000 and 1200.
        const uint64_t offset = static_cast<uint64_t>(dataSize) + records.size();
        if (offset + bytes.size() > kMaxDataFileSize) {
            thePeerLog.WriteForWork(kLines, LOG_ERROR, "User database %s is full: the record of %s was not stored",
                                    dataPath.c_str(), name.c_str());
            continue;
        }
        Planned planned{i, {}, {}, 0, false};
        uint32_t hint;
        // A name with no map entry, or one not found from its hint onward, is planned as a new
        // entry at the next number.
        if (m_map.Lookup(AsciiLower(name), hint) && FindEntry(index, hint, name, planned.entry, planned.position)) {
            planned.previous = planned.entry;
        } else {
            planned.entry.SetName(name);
            planned.entry.number = nextNumber;
            planned.position = nextNumber++;
            planned.added = true;
        }
        planned.entry.offset = static_cast<uint32_t>(offset);
        planned.entry.time = now;
        records.insert(records.end(), bytes.begin(), bytes.end());
        plan.push_back(planned);
    }
    if (plan.empty())
        return;

    // The records go first, so no entry ever points at data that is not there.
    if (!data.WriteAt(static_cast<uint64_t>(dataSize), records.data(), records.size())) {
        thePeerLog.WriteForWork(kLines, LOG_ERROR, "Could not write %s: %s", dataPath.c_str(), std::strerror(errno));
        data.Truncate(static_cast<uint64_t>(dataSize));
        return;
    }
    if (durable && !SyncFile(data, dataPath)) {
        data.Truncate(static_cast<uint64_t>(dataSize));
        return;
    }
    // takeBack restores the previous entries of the first written existing names. It then cuts the
    // index back to its old length, which drops any entries that were added.
    auto takeBack = [&](size_t written) {
        for (size_t k = 0; k < written; ++k)
            if (!plan[k].added)
                WriteEntry(index, plan[k].position, plan[k].previous, indexPath);
        index.Truncate(static_cast<uint64_t>(indexSize));  // the names added are not after all
    };
    // Entries are written in plan order, so a failure at k means only plan[0..k) reached the
    // index.
    for (size_t k = 0; k < plan.size(); ++k)
        if (!WriteEntry(index, plan[k].position, plan[k].entry, indexPath)) {
            takeBack(k);
            return;
        }
    if (durable && !SyncFile(index, indexPath)) {
        takeBack(plan.size());  // the previous records stay in force
        return;
    }
    // The map and the stored flags change only after every entry is written and, when durable,
    // synced.
    for (const Planned& planned : plan) {
        m_map[AsciiLower(writes[planned.write].name)] = planned.position;
        writes[planned.write].stored = true;
    }
}

std::vector<std::string> CUserDatabase::GetNames() const
{
    std::vector<std::string> names;
    names.reserve(m_map.GetCount());
    std::string key;
    uint32_t entry = 0;
    for (auto at = m_map.GetStartPosition(); at;) {
        m_map.GetNextAssoc(at, key, entry);
        // The map keys are lower-cased, so the names come back lower-cased and in the map's own
        // order.
        names.push_back(key);
    }
    return names;
}

void CUserDatabase::BuildIndex(CProgressControl* progress)
{
    CDatabaseFile index;
    // When the index file does not exist, the map is left exactly as it was.
    if (!OpenFile(index, PathOf(kIndexFile), CDatabaseFile::Mode::Existing))
        return;
    m_map.RemoveAll();
    m_map.InitHashTable(kMapBuckets);
    if (progress) {
        int64_t size = index.Size();
        // The range is the number of whole entries, or 0 when the size cannot be read, which
        // matches one StepIt per entry walked.
        progress->SetRange(0, static_cast<uint32_t>(size < 0 ? 0 : size / UserIndexEntry::kSize));
    }
    CIndexWalk walk(index, 0);
    UserIndexEntry entry;
    uint32_t position;
    while (walk.Next(entry, position)) {
        if (progress)
            progress->StepIt();
        // A later entry of the same name replaces an earlier one.
        m_map[AsciiLower(entry.Name())] = position;
    }
}
