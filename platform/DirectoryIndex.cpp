#include "platform/DirectoryIndex.h"

#include "platform/AsciiString.h"
#include "platform/Files.h"

#include <dirent.h>
#include <sys/inotify.h>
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

size_t CDirectoryIndex::NoCaseHash::operator()(std::string_view name) const
{
    uint64_t hash = 14695981039346656037ull;  // FNV-1a over the folded bytes
    for (char c : name) {
        hash ^= static_cast<unsigned char>(AsciiLowerChar(c));
        hash *= 1099511628211ull;
    }
    return static_cast<size_t>(hash);
}

bool CDirectoryIndex::NoCaseEqual::operator()(std::string_view a, std::string_view b) const
{
    return EqualsNoCase(a, b);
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
    auto [first, last] = m_names.equal_range(name);
    if (first == last)
        return {};
    for (auto it = first; it != last; ++it)
        if (*it == name)
            return JoinPath(dir, *it);
    return JoinPath(dir, *first);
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
    if (!d) {
        Close();
        return false;
    }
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
    m_names.clear();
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
    auto [first, last] = m_names.equal_range(name);
    for (auto it = first; it != last; ++it)
        if (*it == name)
            return;
    m_names.emplace(name);
}

void CDirectoryIndex::Remove(std::string_view name)
{
    auto [first, last] = m_names.equal_range(name);
    for (auto it = first; it != last; ++it)
        if (*it == name) {
            m_names.erase(it);
            return;
        }
}
