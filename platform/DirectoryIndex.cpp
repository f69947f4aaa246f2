#include "platform/DirectoryIndex.h"

#include "platform/AsciiString.h"
#include "platform/Files.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace {

// Everything that adds or takes away a name, and the end of the directory itself.
constexpr uint32_t kWatchedChanges =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

bool IsHidden(std::string_view name)
{
    return !name.empty() && name.front() == '.';
}

}  // namespace

size_t CDirectoryIndex::Hash(std::string_view name)
{
    uint64_t hash = 14695981039346656037ull;  // FNV-1a over the folded bytes
    for (char c : name) {
        hash ^= static_cast<unsigned char>(AsciiLowerChar(c));
        hash *= 1099511628211ull;
    }
    return static_cast<size_t>(hash ^ (hash >> 32));
}

std::string_view CDirectoryIndex::NameAt(uint32_t slot) const
{
    return std::string_view(m_text.data() + slot - 1);
}

template <class Visit>
void CDirectoryIndex::Probe(std::string_view name, Visit visit) const
{
    if (m_slots.empty())
        return;
    const size_t mask = m_slots.size() - 1;
    for (size_t at = Hash(name) & mask;; at = (at + 1) & mask) {
        const uint32_t slot = m_slots[at];
        if (slot == kFree)
            return;
        if (slot != kRemoved && EqualsNoCase(NameAt(slot), name) && !visit(at))
            return;
    }
}

void CDirectoryIndex::Rehash(size_t count)
{
    size_t size = 16;
    while (size < 2 * count + 2)
        size *= 2;
    std::string text;
    text.reserve(m_text.size());
    std::vector<uint32_t> slots(size, kFree);
    for (uint32_t slot : m_slots) {
        if (slot == kFree || slot == kRemoved)
            continue;
        const std::string_view name = NameAt(slot);
        size_t at = Hash(name) & (size - 1);
        while (slots[at] != kFree)
            at = (at + 1) & (size - 1);
        slots[at] = static_cast<uint32_t>(text.size() + 1);
        text.append(name);
        text.push_back('\0');
    }
    m_text.swap(text);
    m_slots.swap(slots);
    m_removed = 0;
}

CDirectoryIndex::~CDirectoryIndex()
{
    Close();
}

std::string CDirectoryIndex::Find(const std::string& dir, std::string_view name)
{
    if (!IsPlainFileName(name))
        return {};
    if (IsHidden(name) || !Follow(dir))
        return FindFileNoCase(dir, name);
    std::string_view found;
    Probe(name, [&](size_t at) {
        const std::string_view held = NameAt(m_slots[at]);
        if (found.empty() || held == name)
            found = held;
        return held != name;  // an exact match ends the search
    });
    return found.empty() ? std::string() : JoinPath(dir, found);
}

bool CDirectoryIndex::IsFollowing(const std::string& dir)
{
    return Follow(dir);
}

bool CDirectoryIndex::Follow(const std::string& dir)
{
    if (dir != m_dir) {
        Close();
        m_dir = dir;
    }
    if (m_watch >= 0)
        CatchUp();
    // The notice of a directory's end may come after another has taken its
    // path (while something still holds the old one): the path is asked.
    struct stat st;
    if (m_watch >= 0 && (stat(m_dir.empty() ? "." : m_dir.c_str(), &st) != 0 ||
                         static_cast<uint64_t>(st.st_dev) != m_device || static_cast<uint64_t>(st.st_ino) != m_inode))
        Close();
    // The directory went away (or was never there): set it up again when it is.
    return m_watch >= 0 || Build();
}

bool CDirectoryIndex::Build()
{
    Close();
    m_notify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_notify < 0)
        return false;
    const std::string folder = m_dir.empty() ? std::string(".") : m_dir;
    // The watch comes first: a change made while the listing runs arrives as a
    // notice afterwards, and replaying it over the listing gives the same names.
    m_watch = inotify_add_watch(m_notify, folder.c_str(), kWatchedChanges);
    DIR* d = m_watch >= 0 ? opendir(folder.c_str()) : nullptr;
    struct stat st;
    if (!d || fstat(dirfd(d), &st) != 0) {
        if (d)
            closedir(d);
        Close();
        return false;
    }
    m_device = static_cast<uint64_t>(st.st_dev);
    m_inode = static_cast<uint64_t>(st.st_ino);
    while (dirent* e = readdir(d))
        if (!IsHidden(e->d_name))
            Add(e->d_name);
    closedir(d);
    return true;
}

void CDirectoryIndex::Close()
{
    if (m_notify >= 0)
        close(m_notify);
    m_notify = -1;
    m_watch = -1;
    m_text = std::string();
    m_slots = std::vector<uint32_t>();
    m_count = 0;
    m_removed = 0;
}

void CDirectoryIndex::CatchUp()
{
    alignas(inotify_event) char buffer[16384];
    bool lost = false;
    bool overflow = false;
    for (;;) {
        ssize_t n = read(m_notify, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW)
                overflow = true;
            if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT))
                lost = true;
            if (event->len == 0 || event->wd != m_watch)
                continue;
            std::string_view name(event->name);  // NUL-padded to len
            if (IsHidden(name))
                continue;
            if (event->mask & (IN_CREATE | IN_MOVED_TO))
                Add(name);
            else if (event->mask & (IN_DELETE | IN_MOVED_FROM))
                Remove(name);
        }
    }
    // A directory that went or moved is listed afresh, as are notices the
    // kernel could not keep.
    if (lost)
        Close();
    else if (overflow)
        Build();
}

void CDirectoryIndex::Add(std::string_view name)
{
    bool held = false;
    Probe(name, [&](size_t at) {
        held = NameAt(m_slots[at]) == name;
        return !held;
    });
    if (held)
        return;
    // Three slots in four at most are in use, so every probe ends at a free one.
    if (4 * (m_count + m_removed + 1) > 3 * m_slots.size())
        Rehash(m_count + 1);
    const size_t mask = m_slots.size() - 1;
    size_t at = Hash(name) & mask;
    while (m_slots[at] != kFree && m_slots[at] != kRemoved)
        at = (at + 1) & mask;
    if (m_slots[at] == kRemoved)
        --m_removed;
    m_slots[at] = static_cast<uint32_t>(m_text.size() + 1);
    m_text.append(name);
    m_text.push_back('\0');
    ++m_count;
}

void CDirectoryIndex::Remove(std::string_view name)
{
    Probe(name, [&](size_t at) {
        if (NameAt(m_slots[at]) != name)
            return true;
        m_slots[at] = kRemoved;
        --m_count;
        ++m_removed;
        return false;
    });
    // Removed names (and their text) are dropped once they outnumber the held ones.
    if (m_removed > 64 && m_removed > m_count)
        Rehash(m_count);
}
