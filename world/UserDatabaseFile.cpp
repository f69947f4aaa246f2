/*
 * Implements the on-disk pieces of the user database: the 48-byte little-endian encoding of an
 * index entry, a file handle with complete positioned reads and writes, a walker that reads the
 * index entry by entry, and the reading and writing of one record. CIndexWalk takes its entries
 * from CDatabaseFile::ReadAt. ReadUserRecord reads the record at an entry's offset through a
 * growing window until CTrackerUser::Load accepts it.
 */
#include "world/UserDatabaseFile.h"

#include "platform/Archive.h"
#include "platform/AsciiString.h"
#include "platform/FileOwner.h"
#include "records/TrackerUser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// A record is first read through a window of this size, which holds any usual
// one; a larger record grows the window up to kMaxRecordSize.
constexpr size_t kRecordWindow = 4096;
constexpr size_t kMaxRecordSize = 16 * 1024 * 1024;

// Little-endian: byte i holds bits 8i to 8i+7, so 0x01020304 is written as 04 03 02 01.
void PutU32(uint8_t* out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t GetU32(const uint8_t* in)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(in[i]) << (8 * i);
    return v;
}

}  // namespace

std::string_view UserIndexEntry::Name() const
{
    // A name filling the whole field has no NUL; strnlen stops at kNameSize, so the view never
    // runs past the field.
    return {name, strnlen(name, kNameSize)};
}

void UserIndexEntry::SetName(std::string_view text)
{
    std::memset(name, 0, kNameSize);
    // Longer text is cut to kNameSize bytes; shorter text is NUL-padded by the memset, which Name
    // relies on.
    std::memcpy(name, text.data(), std::min(text.size(), kNameSize));
}

bool UserIndexEntry::NameIs(std::string_view text) const
{
    return EqualsNoCase(Name(), text);
}

// Layout: the name bytes first, then offset, number, reserved and time as 32-bit values at bytes
// 32, 36, 40 and 44.
void UserIndexEntry::Encode(uint8_t out[kSize]) const
{
    std::memcpy(out, name, kNameSize);
    PutU32(out + 32, offset);
    PutU32(out + 36, number);
    PutU32(out + 40, reserved);
    PutU32(out + 44, time);
}

UserIndexEntry UserIndexEntry::Decode(const uint8_t in[kSize])
{
    UserIndexEntry entry;
    std::memcpy(entry.name, in, kNameSize);
    entry.offset = GetU32(in + 32);
    entry.number = GetU32(in + 36);
    entry.reserved = GetU32(in + 40);
    entry.time = GetU32(in + 44);
    return entry;
}

bool CDatabaseFile::Open(const std::string& path, Mode mode)
{
    Close();
    // Never through a symbolic link: a root run must not write where a link points.
    int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW;
    if (mode == Mode::CreateEmpty)
        flags |= O_TRUNC;
    // Existing opens without creating; the other modes go through OpenCreating with permission
    // 0600, and CreateEmpty also truncates.
    m_fd = mode == Mode::Existing ? ::open(path.c_str(), flags) : OpenCreating(path.c_str(), flags, 0600);
    return m_fd >= 0;
}

void CDatabaseFile::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

int64_t CDatabaseFile::Size() const
{
    struct stat st;
    if (::fstat(m_fd, &st) != 0)
        return -1;
    return st.st_size;
}

// Loops over short reads and EINTR; returns the bytes read, fewer than n only at end of file, or
// -1 on error.
int64_t CDatabaseFile::ReadAt(uint64_t offset, void* out, size_t n) const
{
    auto* p = static_cast<uint8_t*>(out);
    size_t done = 0;
    while (done < n) {
        ssize_t got = ::pread(m_fd, p + done, n - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    return static_cast<int64_t>(done);
}

bool CDatabaseFile::WriteAt(uint64_t offset, const void* data, size_t n)
{
    const auto* p = static_cast<const uint8_t*>(data);
    size_t done = 0;
    // Retries until all n bytes are written; an error other than EINTR fails the whole call,
    // possibly with part of the data already in the file.
    while (done < n) {
        ssize_t put = ::pwrite(m_fd, p + done, n - done, static_cast<off_t>(offset + done));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(put);
    }
    return true;
}

bool CDatabaseFile::Truncate(uint64_t length)
{
    return ::ftruncate(m_fd, static_cast<off_t>(length)) == 0;
}

bool CDatabaseFile::Sync()
{
    return ::fsync(m_fd) == 0;
}

bool CIndexWalk::Next(UserIndexEntry& entry, uint32_t& position)
{
    if (m_blockPos + UserIndexEntry::kSize > m_block.size()) {
        // A block that came back shorter than asked for ended at the end of the index.
        if (m_block.size() < m_blockEntries * UserIndexEntry::kSize)
            return false;
        // A lookup usually stops at its first entry: one entry is read first, then blocks.
        m_blockEntries = m_block.empty() ? 1 : kEntriesPerBlock;
        m_block.resize(m_blockEntries * UserIndexEntry::kSize);
        // The position is computed in 64 bits, so entry numbers past 89478485 (2^32 / 48) do not
        // wrap.
        int64_t got = m_index.ReadAt(uint64_t{m_next} * UserIndexEntry::kSize, m_block.data(), m_block.size());
        // Fewer bytes than one entry end the walk; a trailing partial entry is never decoded.
        if (got < static_cast<int64_t>(UserIndexEntry::kSize))
            return false;
        // Trimming to the bytes read makes the next refill see a short block and stop. For
        // example, 100 bytes give two entries, then 96 + 48 > 100 ends the walk.
        m_block.resize(static_cast<size_t>(got));
        m_blockPos = 0;
    }
    entry = UserIndexEntry::Decode(m_block.data() + m_blockPos);
    m_blockPos += UserIndexEntry::kSize;
    position = m_next++;
    return true;
}

bool ReadUserRecord(const CDatabaseFile& data, uint64_t offset, CTrackerUser& record)
{
    int64_t size = data.Size();
    // With an offset at or past the end, or a size that cannot be read, Load still runs on an
    // empty reader, and its result is returned.
    if (size < 0 || offset >= static_cast<uint64_t>(size)) {
        ArchiveReader nothing({});
        return record.Load(nothing);
    }
    const uint64_t available = static_cast<uint64_t>(size) - offset;
    std::vector<uint8_t> bytes;
    // The window grows 4096, 16384, 65536 and so on, until Load succeeds, the rest of the file has
    // been read, or the 16 MiB cap is reached.
    for (size_t window = kRecordWindow;; window *= 4) {
        size_t n = static_cast<size_t>(std::min<uint64_t>({window, available, kMaxRecordSize}));
        bytes.resize(n);
        if (data.ReadAt(offset, bytes.data(), n) != static_cast<int64_t>(n)) {
            ArchiveReader nothing({});
            return record.Load(nothing);
        }
        ArchiveReader ar(bytes);
        if (record.Load(ar))
            return true;
        // The record may go on behind the window.
        if (n == available || n == kMaxRecordSize)
            return false;
    }
}

std::vector<uint8_t> StoreUserRecord(const CTrackerUser& record)
{
    ArchiveWriter ar;
    record.Store(ar);
    return ar.Take();
}
