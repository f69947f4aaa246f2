// Compaction of the user database and the completion of one that was
// interrupted between its renames.
#include "world/UserDatabase.h"

#include "foundation/Log.h"
#include "platform/AsciiString.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "records/TrackerUser.h"
#include "world/UserDatabaseFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// An entry whose first 31 bytes are all this was never filled in.
constexpr uint8_t kUnfilled = 0xCD;
constexpr size_t kUnfilledBytes = 31;
// The new files are written through buffers of this size.
constexpr size_t kWriteBuffer = 1 << 20;

// Only the first 31 name bytes are tested; the numeric fields are not looked at.
bool IsUnfilled(const UserIndexEntry& entry)
{
    for (size_t i = 0; i < kUnfilledBytes; ++i)
        if (static_cast<uint8_t>(entry.name[i]) != kUnfilled)
            return false;
    return true;
}

// Appends to one new file through a buffer.
class CFileAppender {
public:
    explicit CFileAppender(CDatabaseFile& file) : m_file(file) {}

    // Counts buffered bytes too, so it is the offset the next appended byte will get in the new
    // file; CopyLiveRecords takes record offsets from it.
    uint64_t Size() const { return m_written + m_buffer.size(); }
    bool Append(const void* data, size_t n)
    {
        const auto* p = static_cast<const uint8_t*>(data);
        m_buffer.insert(m_buffer.end(), p, p + n);
        // The buffer is written out once it reaches kWriteBuffer bytes; smaller amounts stay in
        // memory, so the caller must Flush before the file is complete.
        return m_buffer.size() < kWriteBuffer || Flush();
    }
    bool Flush()
    {
        // On a failed write the buffer and m_written stay as they were, so nothing is counted as
        // written.
        if (!m_file.WriteAt(m_written, m_buffer.data(), m_buffer.size()))
            return false;
        m_written += m_buffer.size();
        m_buffer.clear();
        return true;
    }

private:
    CDatabaseFile& m_file;
    // The file is written from offset 0, so this is both the bytes already written and the offset
    // where the buffer goes next.
    uint64_t m_written = 0;
    std::vector<uint8_t> m_buffer;
};

// An error while checking counts as absent; the error_code overload does not throw.
bool Exists(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

bool Rename(const std::string& from, const std::string& to)
{
    if (std::rename(from.c_str(), to.c_str()) == 0)
        return true;
    WriteLog(LOG_ERROR, "Could not rename %s to %s: %s", from.c_str(), to.c_str(), std::strerror(errno));
    return false;
}

// Runs the renames in order. When one fails, those done are undone in reverse
// order and the answer is FALSE.
bool RenameAll(const std::vector<std::pair<std::string, std::string>>& renames)
{
    for (size_t i = 0; i < renames.size(); ++i) {
        if (Rename(renames[i].first, renames[i].second))
            continue;
        // i-- first steps back past the failed rename, so only the renames that succeeded are
        // undone, last first; the undo renames are checked only by their log lines.
        while (i-- > 0)
            Rename(renames[i].second, renames[i].first);
        return false;
    }
    return true;
}

// Makes the renames in the directory durable.
void SyncDirectory(const std::string& directory)
{
    // An empty directory means the current one; a failure to open or sync is ignored, so the
    // renames stand but may not yet be durable.
    int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

bool CUserDatabase::Compact(CProgressControl* progress, const std::string* targetDirectory)
{
    // The new files of an unfinished compaction hold the database: they are
    // put in place before anything could overwrite them.
    if (FinishInterruptedCompaction())
        BuildIndex(nullptr);
    // Files left between renames by a finish that failed would be overwritten by a new copy, so
    // compaction stops instead.
    if (!UnfinishedRenames().empty()) {
        WriteLog(LOG_ERROR, "An earlier compaction of the user database is not finished; not compacted");
        return false;
    }
    // Only the new files go to the target; the live files are always read from m_directory.
    const std::string directory = targetDirectory ? *targetDirectory : m_directory;
    CMapStringToDWord map;
    // The copy fills its own map; m_map is replaced only after the files are in place, so a
    // failure leaves the database's map as it was.
    if (!CopyLiveRecords(progress, directory, map)) {
        // Partly written new files are removed; the results of the removal are not checked.
        std::remove(PathIn(directory, kNewIndexFile).c_str());
        std::remove(PathIn(directory, kNewDataFile).c_str());
        return false;
    }
    // Copied elsewhere: this database's files, and so its map, stay as they are.
    if (targetDirectory)
        return true;
    // When undoing a failed rename also fails, the files can be left in a state UnfinishedRenames
    // recognises; the new files are then kept so that FinishInterruptedCompaction can complete the
    // switch.
    if (!PutCompactionInPlace()) {
        // Unless the files are left between two renames, the new ones are of no use.
        if (UnfinishedRenames().empty()) {
            std::remove(PathOf(kNewIndexFile).c_str());
            std::remove(PathOf(kNewDataFile).c_str());
        }
        return false;
    }
    m_map = std::move(map);
    return true;
}

// Walks every entry of the current index in order, writes each kept entry with a fresh copy of its
// record to the new files, renumbers the entries from 0, and fills map with the lower-cased name
// to the new entry number.
bool CUserDatabase::CopyLiveRecords(CProgressControl* progress, const std::string& directory,
                                    CMapStringToDWord& map)
{
    const std::string newIndexPath = PathIn(directory, kNewIndexFile);
    const std::string newDataPath = PathIn(directory, kNewDataFile);
    CDatabaseFile newIndex;
    CDatabaseFile newData;
    CDatabaseFile index;
    CDatabaseFile data;
    // The new files are truncated on open, while the current ones are created when missing, so an
    // absent database compacts into empty files.
    for (auto [file, path, mode] : {std::tuple{&newIndex, newIndexPath, CDatabaseFile::Mode::CreateEmpty},
                                    std::tuple{&newData, newDataPath, CDatabaseFile::Mode::CreateEmpty},
                                    std::tuple{&index, PathOf(kIndexFile), CDatabaseFile::Mode::CreateIfMissing},
                                    std::tuple{&data, PathOf(kDataFile), CDatabaseFile::Mode::CreateIfMissing}}) {
        if (!file->Open(path, mode)) {
            WriteLog(LOG_ERROR, "Could not open %s: %s", path.c_str(), OpenErrorText(path, errno).c_str());
            return false;
        }
    }

    // Times are 32-bit; the difference decides, so the test holds across the
    // signed wrap of 2038.
    const uint32_t cutoff = static_cast<uint32_t>(ClockNow()) - kCompactAge;
    if (progress) {
        int64_t size = index.Size();
        // The range counts whole entries in the index; a size that cannot be read gives 0.
        progress->SetRange(0, static_cast<uint32_t>(size < 0 ? 0 : size / UserIndexEntry::kSize));
    }
    map.InitHashTable(kMapBuckets);
    CFileAppender indexOut(newIndex);
    CFileAppender dataOut(newData);
    uint32_t counter = 0;
    CIndexWalk walk(index, 0);
    UserIndexEntry entry;
    uint32_t position;
    while (walk.Next(entry, position)) {
        // Unfilled entries and names shorter than 2 bytes are dropped before the progress step, so
        // the bar does not advance for them.
        if (IsUnfilled(entry) || entry.Name().size() < 2)
            continue;
        if (progress)
            progress->StepIt();
        // Example: cutoff is now minus 90 days. An entry written 91 days ago gives time − cutoff =
        // −86400, which is negative, so it is dropped. One written 89 days ago gives +86400 and is
        // kept.
        if (static_cast<int32_t>(entry.time - cutoff) < 0)
            continue;
        CTrackerUser record;
        // A record that cannot be read is dropped together with its entry, so its name disappears
        // from the compacted database.
        if (!ReadUserRecord(data, entry.offset, record)) {
            const std::string name(entry.Name());
            WriteLog(LOG_ERROR, "Dropped the damaged record of %s from the user database", name.c_str());
            continue;
        }
        const std::vector<uint8_t> bytes = StoreUserRecord(record);
        // Checks where this record would end in the new file, so every offset stays within
        // kMaxDataFileSize and fits the 32-bit entry field.
        if (dataOut.Size() + bytes.size() > kMaxDataFileSize) {
            WriteLog(LOG_ERROR, "Compacted user database %s would pass 4 GiB", newDataPath.c_str());
            return false;
        }
        entry.offset = static_cast<uint32_t>(dataOut.Size());
        // Numbers run consecutively from 0 in write order, so each equals the entry's position in
        // the new index, which the map relies on.
        entry.number = counter;
        uint8_t encoded[UserIndexEntry::kSize];
        entry.Encode(encoded);
        // The record is appended before its entry, so an entry only points at data already
        // written.
        if (!dataOut.Append(bytes.data(), bytes.size()) || !indexOut.Append(encoded, sizeof encoded)) {
            WriteLog(LOG_ERROR, "Could not write the compacted user database: %s", std::strerror(errno));
            return false;
        }
        // When a name appears twice, both entries are copied and the map keeps the later number.
        map[AsciiLower(entry.Name())] = counter++;
    }
    // Both buffers are flushed and both files synced before returning, so PutCompactionInPlace
    // installs only complete, synced files.
    if (!dataOut.Flush() || !indexOut.Flush() || !newData.Sync() || !newIndex.Sync()) {
        WriteLog(LOG_ERROR, "Could not write the compacted user database: %s", std::strerror(errno));
        return false;
    }
    return true;
}

bool CUserDatabase::PutCompactionInPlace()
{
    // Earlier backups are removed first; a missing one is no error, and any other failure stops
    // before a rename is made.
    for (const char* name : {kOldIndexFile, kOldDataFile}) {
        const std::string path = PathOf(name);
        if (std::remove(path.c_str()) != 0 && errno != ENOENT) {
            WriteLog(LOG_ERROR, "Could not delete %s: %s", path.c_str(), std::strerror(errno));
            return false;
        }
    }
    // The current files move to the backups before the new ones take their names, so at each step
    // the files present show how far the switch went, as UnfinishedRenames reads them.
    bool done = RenameAll({{PathOf(kIndexFile), PathOf(kOldIndexFile)},
                           {PathOf(kDataFile), PathOf(kOldDataFile)},
                           {PathOf(kNewIndexFile), PathOf(kIndexFile)},
                           {PathOf(kNewDataFile), PathOf(kDataFile)}});
    // The directory is synced whether or not the renames succeeded, so an undo is made durable
    // too.
    SyncDirectory(CutTrailingSeparator(m_directory));
    if (!done)
        WriteLog(LOG_ERROR, "Compaction of the user database not put in place; the database is unchanged");
    return done;
}

// Each case matches a state the four renames leave, after the first, second or third rename; any
// other combination, including a finished switch, yields none.
std::vector<std::pair<std::string, std::string>> CUserDatabase::UnfinishedRenames() const
{
    const bool index = Exists(PathOf(kIndexFile));
    const bool data = Exists(PathOf(kDataFile));
    const bool newIndex = Exists(PathOf(kNewIndexFile));
    const bool newData = Exists(PathOf(kNewDataFile));
    // The renames run index to backup, data to backup, new index in, new data
    // in; the files present tell after which of them a compaction stopped.
    if (!index && data && newIndex && newData && Exists(PathOf(kOldIndexFile)))
        return {{PathOf(kDataFile), PathOf(kOldDataFile)},
                {PathOf(kNewIndexFile), PathOf(kIndexFile)},
                {PathOf(kNewDataFile), PathOf(kDataFile)}};
    // After both current files went to the backups only the new ones remain; the backups are not
    // checked in this case.
    if (!index && !data && newIndex && newData)
        return {{PathOf(kNewIndexFile), PathOf(kIndexFile)}, {PathOf(kNewDataFile), PathOf(kDataFile)}};
    // After the third rename the new index is in place and only the new data file remains to move;
    // the data backup must exist.
    if (index && !data && !newIndex && newData && Exists(PathOf(kOldDataFile)))
        return {{PathOf(kNewDataFile), PathOf(kDataFile)}};
    return {};
}

bool CUserDatabase::FinishInterruptedCompaction()
{
    const auto rest = UnfinishedRenames();
    if (rest.empty())
        return false;
    // A failure undoes the renames made here, so the files stay in a recognisable state and a
    // later call can try again.
    bool done = RenameAll(rest);
    SyncDirectory(CutTrailingSeparator(m_directory));
    if (done)
        WriteLog(LOG_ERROR, "Finished an interrupted compaction of the user database in %s", m_directory.c_str());
    return done;
}
