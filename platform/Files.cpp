#include "platform/Files.h"

#include "platform/AsciiString.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

std::string JoinPath(std::string_view dir, std::string_view name)
{
    if (dir.empty())
        return std::string(name);
    std::string out(dir);
    if (out.back() != '/')
        out += '/';
    out += name;
    return out;
}

std::string CutTrailingSeparator(std::string_view dir)
{
    if (!dir.empty() && (dir.back() == '/' || dir.back() == '\\'))
        dir.remove_suffix(1);
    return std::string(dir);
}

bool IsPlainFileName(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::string FindFileNoCase(std::string_view dir, std::string_view name)
{
    if (!IsPlainFileName(name))
        return {};
    std::string exact = JoinPath(dir, name);
    struct stat st;
    if (stat(exact.c_str(), &st) == 0)
        return exact;
    std::string folder = dir.empty() ? std::string(".") : std::string(dir);
    DIR* d = opendir(folder.c_str());
    if (!d)
        return {};
    std::string found;
    while (dirent* e = readdir(d)) {
        if (EqualsNoCase(e->d_name, name)) {
            found = JoinPath(dir, e->d_name);
            break;
        }
    }
    closedir(d);
    return found;
}

static bool WriteAll(int fd, const uint8_t* p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

namespace {

constexpr std::string_view kTemporaryMarker = ".velktmp";
constexpr size_t kTemporaryRandomChars = 6;  // what mkstemp fills in

AtomicWriteFault g_writeFault = nullptr;

// The directory part of a path ("." for a bare name) and the name.
std::pair<std::string, std::string> SplitPath(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

bool SyncDirectory(const std::string& dir)
{
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = fsync(fd) == 0;
    int error = errno;
    close(fd);
    errno = error;
    return ok;
}

}  // namespace

bool WriteFileAtomic(const std::string& path, const void* data, size_t size, unsigned mode)
{
    const auto [dir, name] = SplitPath(path);
    std::string temp = JoinPath(dir, "." + name + std::string(kTemporaryMarker) + "XXXXXX");
    int fd = mkstemp(temp.data());
    if (fd < 0)
        return false;
    bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, static_cast<const uint8_t*>(data), size) &&
              fsync(fd) == 0;
    int error = ok ? 0 : errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && g_writeFault) {
        error = g_writeFault(path);
        ok = error == 0;
    }
    if (ok && rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        unlink(temp.c_str());
        errno = error;
        return false;
    }
    return SyncDirectory(dir);
}

bool IsTemporaryFileName(std::string_view name)
{
    const size_t tail = kTemporaryMarker.size() + kTemporaryRandomChars;
    if (name.size() < 2 + tail || name.front() != '.')
        return false;
    return name.substr(name.size() - tail, kTemporaryMarker.size()) == kTemporaryMarker;
}

std::vector<std::string> RemoveLeftoverTemporaryFiles(const std::string& dir)
{
    std::vector<std::string> removed;
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d)
        return removed;
    std::vector<std::string> leftovers;
    while (dirent* e = readdir(d))
        if (IsTemporaryFileName(e->d_name))
            leftovers.push_back(JoinPath(dir, e->d_name));
    closedir(d);
    for (const std::string& path : leftovers)
        if (unlink(path.c_str()) == 0)
            removed.push_back(path);
    return removed;
}

void SetAtomicWriteFault(AtomicWriteFault fault)
{
    g_writeFault = fault;
}

bool WriteFileAtomic(const std::string& path, const std::vector<uint8_t>& bytes, unsigned mode)
{
    return WriteFileAtomic(path, bytes.data(), bytes.size(), mode);
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out, size_t maxBytes)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > maxBytes) {
        close(fd);
        return false;
    }
    out.clear();
    uint8_t buf[65536];
    for (;;) {
        ssize_t r = read(fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 || out.size() + static_cast<size_t>(r) > maxBytes) {
            close(fd);
            return false;
        }
        if (r == 0)
            break;
        out.insert(out.end(), buf, buf + r);
    }
    close(fd);
    return true;
}
