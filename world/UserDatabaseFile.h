// The pieces the user database is made of: one of its files, opened for one
// operation and closed after it, read and written at explicit offsets; the
// 48-byte index entry, encoded field by field; and the walk over the index
// that ends at the first short entry.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CTrackerUser;

// The files of the database: the current index and data, the new ones a
// compaction writes, and the previous ones an in-place compaction keeps.
inline constexpr char kIndexFile[] = "userdb.idx";
inline constexpr char kDataFile[] = "userdb.dat";
inline constexpr char kNewIndexFile[] = "userdb.id1";
inline constexpr char kNewDataFile[] = "userdb.da1";
inline constexpr char kOldIndexFile[] = "userdb.idb";
inline constexpr char kOldDataFile[] = "userdb.dab";

// One index entry: the account name zero-filled after its end (a name of 32
// characters has no terminator), the offset of its current record in the data
// file, its entry number, a reserved word and the time of its last write.
struct UserIndexEntry {
    static constexpr size_t kSize = 48;
    static constexpr size_t kNameSize = 32;

    char name[kNameSize] = {};
    uint32_t offset = 0;
    uint32_t number = 0;
    uint32_t reserved = 0;
    uint32_t time = 0;

    // The name up to its terminator, at most 32 characters.
    std::string_view Name() const;
    void SetName(std::string_view text);
    // TRUE when the name equals text without regard to case.
    bool NameIs(std::string_view text) const;

    void Encode(uint8_t out[kSize]) const;
    static UserIndexEntry Decode(const uint8_t in[kSize]);
};
static_assert(sizeof(UserIndexEntry) == UserIndexEntry::kSize);

class CDatabaseFile {
public:
    CDatabaseFile() = default;
    ~CDatabaseFile() { Close(); }
    CDatabaseFile(const CDatabaseFile&) = delete;
    CDatabaseFile& operator=(const CDatabaseFile&) = delete;

    enum class Mode { Existing, CreateIfMissing, CreateEmpty };
    // FALSE when it cannot be opened; errno tells why (ENOENT: no such file,
    // ELOOP: a symbolic link, which is never followed).
    bool Open(const std::string& path, Mode mode);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }

    // The length, or -1 when it cannot be told.
    int64_t Size() const;
    // Reads up to n bytes at offset; the number read, short only at the end
    // of the file; -1 on an error.
    int64_t ReadAt(uint64_t offset, void* out, size_t n) const;
    // Writes all n bytes at offset; FALSE on an error.
    bool WriteAt(uint64_t offset, const void* data, size_t n);
    bool Truncate(uint64_t length);
    bool Sync();

private:
    int m_fd = -1;
};

// Reads the index from one entry on, a block of entries at a time.
class CIndexWalk {
public:
    CIndexWalk(const CDatabaseFile& index, uint32_t first) : m_index(index), m_next(first) {}

    // The next whole entry and its position; FALSE at the end of the index, at
    // a short last entry or on a read error.
    bool Next(UserIndexEntry& entry, uint32_t& position);

private:
    // Entries read per block after the first.
    static constexpr size_t kEntriesPerBlock = 1024;

    const CDatabaseFile& m_index;
    uint32_t m_next;
    std::vector<uint8_t> m_block;
    size_t m_blockPos = 0;
    size_t m_blockEntries = 0;
};

// Loads the record at offset of the data file into record. FALSE (and the
// record invalid) when it cannot be read or does not read completely.
bool ReadUserRecord(const CDatabaseFile& data, uint64_t offset, CTrackerUser& record);

// The bytes of a record as the data file holds it.
std::vector<uint8_t> StoreUserRecord(const CTrackerUser& record);

// Offsets are 32-bit: the data file never grows past 4 GiB.
constexpr uint64_t kMaxDataFileSize = uint64_t{1} << 32;
