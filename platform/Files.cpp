#include "platform/Files.h"

#include "platform/AsciiString.h"
#include "platform/AsyncAtomicWrites.h"
#include "platform/AtomicWriteSteps.h"
#include "platform/FileOwner.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
AtomicWriteObserver g_writeObserver = nullptr;

void Observe(AtomicWriteStep step, const std::string& path)
{
    if (g_writeObserver)
        g_writeObserver(step, path);
}

// The directory part of a path ("." for a bare name) and the name.
std::pair<std::string, std::string> SplitPath(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

bool WriteFileAtomic(const std::string& path, const void* data, size_t size, unsigned mode)
{
    AtomicWrite write{path, {static_cast<const uint8_t*>(data), size}, mode};
    WriteFilesAtomic({&write, 1});
    errno = write.error;
    return write.error == 0;
}

namespace {

// The temporary file of write, beside its path, taking the owner, group and
// mode of like when it is a regular file; otherwise (nothing there, a link, a
// folder) the folder's owner and the mode asked for. Never a set-ID bit.
int WriteTemporaryFileLike(AtomicWrite& write, std::string& temporary, const struct stat* like)
{
    write.error = 0;
    const auto [dir, name] = SplitPath(write.path);
    temporary = JoinPath(dir, "." + name + std::string(kTemporaryMarker) + "XXXXXX");
    int fd = mkstemp(temporary.data());
    if (fd < 0) {
        write.error = errno;
        return -1;
    }
    bool owned;
    if (like && S_ISREG(like->st_mode)) {
        owned = TakeOverOwnerAndMode(fd, *like);
    } else {
        TakeFolderOwner(temporary.c_str(), fd);
        owned = fchmod(fd, write.mode & 0777) == 0;
    }
    if (!owned || !WriteAll(fd, write.bytes.data(), write.bytes.size())) {
        write.error = errno;
        close(fd);
        unlink(temporary.c_str());
        return -1;
    }
    Observe(AtomicWriteStep::Written, write.path);
    return fd;
}

}  // namespace

int WriteTemporaryFile(AtomicWrite& write, std::string& temporary)
{
    // The new file takes the place of the old one with its owner, group and
    // mode. A symbolic link in its place is replaced, never followed: what it
    // points to is neither written nor looked at.
    struct stat old;
    return WriteTemporaryFileLike(write, temporary, lstat(write.path.c_str(), &old) == 0 ? &old : nullptr);
}

bool CloseSyncedFile(AtomicWrite& write, int fd, const std::string& temporary, int syncError)
{
    write.error = syncError;
    if (close(fd) != 0 && write.error == 0)
        write.error = errno;
    if (write.error == 0 && g_writeFault)
        write.error = g_writeFault(write.path);
    if (write.error != 0) {
        unlink(temporary.c_str());
        return false;
    }
    Observe(AtomicWriteStep::Synced, write.path);
    return true;
}

bool RenameTemporaryFile(AtomicWrite& write, const std::string& temporary)
{
    if (rename(temporary.c_str(), write.path.c_str()) != 0) {
        write.error = errno;
        unlink(temporary.c_str());
        return false;
    }
    Observe(AtomicWriteStep::Renamed, write.path);
    return true;
}

std::string DirectoryOfPath(const std::string& path)
{
    return SplitPath(path).first;
}

int OpenDirectoryForSync(const std::string& dir)
{
    return open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

void ObserveDirectorySynced(const std::string& dir)
{
    Observe(AtomicWriteStep::DirectorySynced, dir);
}

void WriteFilesAtomic(std::span<AtomicWrite> writes)
{
    // The steps of the writes that do not wait, waited for here; a single
    // file is synced at once, without setting up the kernel's context.
    CAsyncAtomicWrites batch(writes.size() > 1);
    batch.Start(writes);
    batch.Collect(true);
    // A batch left unfinished (a sync the kernel never reported) stored nothing sure.
    std::vector<AtomicWrite> done;
    const bool finished = batch.TakeFinished(done);
    for (size_t i = 0; i < writes.size(); ++i)
        writes[i].error = finished ? done[i].error : EIO;
}

namespace {

// Moves the synced temporary file to path unless path exists (EEXIST then);
// FALSE with errno set, the temporary file left where it is.
bool RenameNoReplace(const std::string& temporary, const std::string& path)
{
    if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the exclusive rename: a new link never replaces either.
    if (link(temporary.c_str(), path.c_str()) != 0)
        return false;
    unlink(temporary.c_str());
    return true;
}

bool HoldsExactly(const std::string& path, std::span<const uint8_t> bytes)
{
    std::vector<uint8_t> held;
    return ReadWholeFile(path, held, bytes.size()) && std::equal(held.begin(), held.end(), bytes.begin(), bytes.end());
}

}  // namespace

std::string KeepCopyAside(const std::string& path, std::span<const uint8_t> bytes)
{
    AtomicWrite write{path, bytes, 0644};
    // The copy is as guarded as the file its bytes were read from, which for a
    // symbolic link is the file it points to: a root run never hands what it
    // read through a link to the folder's owner.
    struct stat source;
    const struct stat* like = stat(path.c_str(), &source) == 0 ? &source : nullptr;
    std::string temporary;
    int error = EEXIST;
    for (int n = 0; n < kMaxCopiesAside; ++n) {
        const std::string copy = path + ".bad" + (n == 0 ? std::string() : "." + std::to_string(n));
        struct stat st;
        if (lstat(copy.c_str(), &st) == 0) {
            if (HoldsExactly(copy, bytes)) {
                if (!temporary.empty())
                    unlink(temporary.c_str());
                return copy;
            }
            continue;
        }
        if (temporary.empty()) {
            const int fd = WriteTemporaryFileLike(write, temporary, like);
            if (fd < 0 || !CloseSyncedFile(write, fd, temporary, fsync(fd) == 0 ? 0 : errno)) {
                errno = write.error;
                return {};
            }
        }
        if (!RenameNoReplace(temporary, copy)) {
            if (errno == EEXIST)
                continue;  // made meanwhile: the next name
            error = errno;
            break;
        }
        Observe(AtomicWriteStep::Renamed, copy);
        const std::string dir = DirectoryOfPath(copy);
        const int dirFd = OpenDirectoryForSync(dir);
        error = dirFd < 0 ? errno : 0;
        if (dirFd >= 0) {
            if (fsync(dirFd) != 0)
                error = errno;
            close(dirFd);
        }
        if (error != 0) {
            errno = error;
            return {};
        }
        ObserveDirectorySynced(dir);
        return copy;
    }
    if (!temporary.empty())
        unlink(temporary.c_str());
    errno = error;
    return {};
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

void SetAtomicWriteObserver(AtomicWriteObserver observer)
{
    g_writeObserver = observer;
}

bool WriteFileAtomic(const std::string& path, const std::vector<uint8_t>& bytes, unsigned mode)
{
    return WriteFileAtomic(path, bytes.data(), bytes.size(), mode);
}

namespace {

// Reads the whole file open at fd into out, when it is a regular file of at
// most maxBytes, and closes fd. FALSE with errno set otherwise; out is then
// as it was.
bool ReadOpenFile(int fd, std::vector<uint8_t>& out, size_t maxBytes)
{
    std::vector<uint8_t> bytes;
    struct stat st;
    int error = 0;
    if (fstat(fd, &st) != 0)
        error = errno;
    else if (!S_ISREG(st.st_mode))
        error = EINVAL;
    else if (static_cast<uint64_t>(st.st_size) > maxBytes)
        error = EFBIG;
    uint8_t buf[65536];
    while (error == 0) {
        const ssize_t r = read(fd, buf, sizeof buf);
        if (r == 0)
            break;
        if (r < 0 && errno != EINTR)
            error = errno;
        else if (r > 0 && bytes.size() + static_cast<size_t>(r) > maxBytes)
            error = EFBIG;  // it grew meanwhile
        else if (r > 0)
            bytes.insert(bytes.end(), buf, buf + r);
    }
    close(fd);
    if (error != 0) {
        errno = error;
        return false;
    }
    out = std::move(bytes);
    return true;
}

// O_NONBLOCK: a pipe in a file's place is not waited on for a writer, it is
// refused as no regular file.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;

// TRUE when error is an open's refusal (O_NOFOLLOW) of the symbolic link at path.
bool IsRefusedLink(const std::string& path, int error)
{
    struct stat st;
    return error == ELOOP && lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out, size_t maxBytes)
{
    const int fd = open(path.c_str(), kReadFlags);
    return fd >= 0 && ReadOpenFile(fd, out, maxBytes);
}

StoredFileRead ReadStoredFile(const std::string& path, std::vector<uint8_t>& out, size_t maxBytes)
{
    const int fd = open(path.c_str(), kReadFlags | O_NOFOLLOW);
    if (fd >= 0)
        return ReadOpenFile(fd, out, maxBytes) ? StoredFileRead::Read : StoredFileRead::Unreadable;
    const int error = errno;
    StoredFileRead read = StoredFileRead::Unreadable;
    if (IsRefusedLink(path, error))
        read = StoredFileRead::Link;
    else if (error == ENOENT || error == ENOTDIR)
        read = StoredFileRead::Missing;
    errno = error;
    return read;
}

int OpenServedFile(const std::string& path)
{
    const int fd = open(path.c_str(), kReadFlags);
    if (fd < 0)
        return -1;
    struct stat st;
    struct stat link;
    int error = 0;
    if (fstat(fd, &st) != 0)
        error = errno;
    else if (S_ISDIR(st.st_mode))
        error = EISDIR;
    else if (!S_ISREG(st.st_mode))
        error = EINVAL;
    else if (geteuid() == 0 && !(st.st_mode & S_IROTH) && lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
        error = EACCES;
    if (error != 0) {
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

std::string OpenErrorText(const std::string& path, int error)
{
    if (IsRefusedLink(path, error))
        return "it is a symbolic link";
    return strerror(error);
}

int FolderAccessError(const std::string& dir)
{
    const char* path = dir.empty() ? "." : dir.c_str();
    struct stat st;
    if (stat(path, &st) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode))
        return ENOTDIR;
    return faccessat(AT_FDCWD, path, R_OK | W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}
