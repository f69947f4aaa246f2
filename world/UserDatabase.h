// CUserDatabase: the accounts of a server that belongs to the network, in two
// files of the data directory: "userdb.idx", an array of 48-byte entries (name,
// offset of the current record, entry number, reserved, time of the last
// write), and "userdb.dat", the records one after another. Records are never
// rewritten in place: an update appends a new copy and repoints the entry, and
// a compaction copies the live records into fresh files. A map from the
// lower-cased name to the entry number is only a hint: every lookup confirms
// the name in the entry it reads.
//
// Promises: a record is written before an entry points at it; no record is
// appended that would take the data file past 4 GiB; a compaction puts its new
// files in place by checked renames, keeps the previous files as
// "userdb.idb"/"userdb.dab", and one interrupted between its renames is
// finished by FinishInterruptedCompaction. Names are 1 to 32 bytes without NUL,
// as the index holds them; others are never stored or found.
#pragma once
#include "foundation/HashMaps.h"
#include "records/TrackerUser.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A progress bar that the window build hands to the long operations; the
// service build passes none.
class CProgressControl {
public:
    virtual ~CProgressControl() = default;
    virtual void SetRange(uint32_t lower, uint32_t upper) = 0;
    virtual void StepIt() = 0;
};

class CUserDatabase {
public:
    // Entries older than this are dropped by a compaction (90 days).
    static constexpr uint32_t kCompactAge = 7776000;
    static constexpr uint32_t kMapBuckets = 23673;

    // Reads "Database Index"; the map starts empty.
    explicit CUserDatabase(std::string directory);
    CUserDatabase(const CUserDatabase&) = delete;
    CUserDatabase& operator=(const CUserDatabase&) = delete;

    // TRUE when added; FALSE when the name exists already or nothing was stored.
    // Durable: the record is synced before the entry is written, and the entry
    // after, so TRUE means both survive a crash; when a sync fails the entry
    // is taken back and the result is FALSE.
    bool AddUser(const std::string& name, const CTrackerUser& record, bool durable = false);
    // TRUE when the map knows the name and the index holds it from the map's
    // entry on; the record, when given, is loaded (check its valid flag).
    bool FindUser(const std::string& name, CTrackerUser* record);
    // Appends the record and repoints the name's entry, found from the map's
    // entry on, or from the first entry when the map lacks the name.
    // FALSE when no entry has the name or nothing was stored; the entry then
    // still points at the previous record. Durable as for AddUser.
    bool UpdateUser(const std::string& name, const CTrackerUser& record, bool durable = false);
    // One record for StoreUsers, and whether it was stored.
    struct UserWrite {
        std::string name;
        CTrackerUser record;
        bool stored = false;
    };
    // Updates the record of each name the map knows and adds the others, all
    // together: the records are appended first (and, when durable, synced
    // once for all), then the entries are written (and synced once). A record
    // that does not fit leaves its name as it was; when a write or a sync
    // fails, every entry of the batch is taken back and none is stored. Names
    // must not repeat within a batch (case ignored).
    void StoreUsers(std::vector<UserWrite>& writes, bool durable);
    // Rebuilds the map from the index; a missing index leaves the map as it was.
    void BuildIndex(CProgressControl* progress);
    // Copies the live records into "userdb.id1"/"userdb.da1" of the target
    // directory (none: the database's own, and the new files then replace the
    // current ones). FALSE when that could not be done; the database's files
    // and map are then as before.
    bool Compact(CProgressControl* progress, const std::string* targetDirectory = nullptr);
    // Completes a compaction that stopped between its renames; TRUE when one
    // was completed. Start-up runs it before the index is built.
    bool FinishInterruptedCompaction();

    // Every name of the name index (as the index keys them), in no order.
    std::vector<std::string> GetNames() const;

    const std::string& GetDirectory() const { return m_directory; }
    // The registry value "Database Index" as read at construction (0 when absent).
    uint32_t GetDatabaseIndex() const { return m_databaseIndex; }

private:
    std::string PathOf(const char* name) const;
    std::string PathIn(const std::string& directory, const char* name) const;
    // Appends the record to the data file (and syncs it when durable); its
    // offset, or FALSE when not written.
    bool AppendRecord(const CTrackerUser& record, const std::string& name, uint32_t& offset, bool durable);
    bool CopyLiveRecords(CProgressControl* progress, const std::string& directory, CMapStringToDWord& map);
    bool PutCompactionInPlace();
    // The renames that complete an interrupted compaction; empty when none is.
    std::vector<std::pair<std::string, std::string>> UnfinishedRenames() const;

    std::string m_directory;
    uint32_t m_databaseIndex = 0;
    CMapStringToDWord m_map;
};

// The one user database, created at start-up on the data directory; NULL
// before and after.
extern CUserDatabase* theUserDatabase;
