#include "platform/RegistryStore.h"

#include "platform/FileOwner.h"
#include "platform/Files.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Far above any real configuration; a larger file is treated as unreadable.
constexpr size_t kMaxStoreBytes = 16 * 1024 * 1024;

// What identifies one version of the store file: every write replaces the file,
// so a new version has a new inode, and an edit in place changes size or times.
struct FileState {
    int error = 0;  // errno of stat; ENOENT for a missing file
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime = {0, 0};
    struct timespec ctime = {0, 0};

    bool operator==(const FileState& o) const
    {
        return error == o.error && dev == o.dev && ino == o.ino && size == o.size &&
               mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
               ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

FileState FromStat(const struct stat& st)
{
    FileState s;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.mtime = st.st_mtim;
    s.ctime = st.st_ctim;
    return s;
}

FileState StatPath(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        FileState s;
        s.error = errno == ENOTDIR ? ENOENT : errno;
        return s;
    }
    return FromStat(st);
}

struct StoreCache {
    bool filled = false;
    std::string path;
    FileState state;
    RegistryDocument doc;
    std::string problem;  // why this state of the file is unusable; empty when it is not
};

StoreCache& Cache()
{
    static StoreCache cache;
    return cache;
}

// Reads the whole file behind fd. 0 or an errno value.
int ReadFd(int fd, std::string& out)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return errno;
    if (!S_ISREG(st.st_mode))
        return EISDIR;
    out.clear();
    char buf[65536];
    for (;;) {
        ssize_t r = read(fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return errno;
        if (r == 0)
            return 0;
        if (out.size() + static_cast<size_t>(r) > kMaxStoreBytes)
            return EFBIG;
        out.append(buf, static_cast<size_t>(r));
    }
}

RegistryStoreReport g_report = nullptr;

void Report(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Report(const char* format, ...)
{
    char line[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (g_report)
        g_report(line);
    else
        fprintf(stderr, "%s\n", line);
}

void ReportUnusable(StoreCache& c, const std::string& reason)
{
    c.problem = "Registry store " + c.path + " is unusable (" + reason + ")";
    Report("%s; its values are ignored and it is not written until it is repaired.", c.problem.c_str());
}

// Fills the cache from the file now at path; a damaged file leaves it empty.
void Refresh(StoreCache& c, const std::string& path, const FileState& now)
{
    c.filled = true;
    c.path = path;
    c.state = now;
    c.doc = RegistryDocument();
    c.problem.clear();
    if (now.error == ENOENT)
        return;
    if (now.error != 0) {
        ReportUnusable(c, strerror(now.error));
        return;
    }
    // Not blocking: a named pipe in the store's place must not stop the server.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            ReportUnusable(c, strerror(errno));
        return;
    }
    struct stat st;
    if (fstat(fd, &st) == 0)
        c.state = FromStat(st);
    std::string text;
    std::string error;
    int rc = ReadFd(fd, text);
    close(fd);
    if (rc != 0)
        ReportUnusable(c, strerror(rc));
    else if (!c.doc.Parse(text, error))
        ReportUnusable(c, error);
}

bool MakeParentDirectories(const std::string& path)
{
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        std::string dir = path.substr(0, slash);
        if (mkdir(dir.c_str(), 0700) == 0)
            TakeFolderOwner(dir.c_str(), -1);
        else if (errno != EEXIST)
            return false;
    }
    return true;
}

// Opens the store file (creating it empty) and takes its exclusive lock. Every
// write replaces the file, so after waiting for the lock check that it is still
// the file at path; otherwise lock the new one.
int OpenLocked(const std::string& path)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        int fd = OpenCreating(path.c_str(), O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0)
            return -1;
        int rc;
        while ((rc = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        struct stat locked;
        struct stat current;
        if (rc == 0 && fstat(fd, &locked) == 0 && stat(path.c_str(), &current) == 0 &&
            locked.st_dev == current.st_dev && locked.st_ino == current.st_ino)
            return fd;
        int saved = errno;
        close(fd);
        if (rc != 0) {
            errno = saved;
            return -1;
        }
    }
    errno = EAGAIN;
    return -1;
}

void SyncDirectoryOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

}  // namespace

std::string RegistryStorePath()
{
    const char* env = getenv("VELK_REGISTRY");
    if (env && *env)
        return env;
    const char* xdg = getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/')
        return JoinPath(xdg, "velk/velk.reg");
    const char* home = getenv("HOME");
    if (!home || !*home) {
        const struct passwd* pw = getpwuid(getuid());
        home = pw ? pw->pw_dir : ".";
    }
    return JoinPath(home, ".config/velk/velk.reg");
}

void SetRegistryStoreReport(RegistryStoreReport report)
{
    g_report = report;
}

std::string RegistryStoreProblem()
{
    ReadRegistryStore();
    return Cache().problem;
}

const RegistryDocument& ReadRegistryStore()
{
    StoreCache& c = Cache();
    std::string path = RegistryStorePath();
    FileState now = StatPath(path);
    if (!c.filled || c.path != path || !(c.state == now))
        Refresh(c, path, now);
    return c.doc;
}

bool ModifyRegistryStore(const std::function<bool(RegistryDocument&)>& change)
{
    std::string path = RegistryStorePath();
    int fd = MakeParentDirectories(path) ? OpenLocked(path) : -1;
    if (fd < 0) {
        Report("Registry store %s cannot be written (%s).", path.c_str(), OpenErrorText(path, errno).c_str());
        return false;
    }
    std::string text;
    std::string error;
    RegistryDocument doc;
    int rc = ReadFd(fd, text);
    if (rc != 0 || !doc.Parse(text, error)) {
        Report("Registry store %s is unusable (%s); the change is not written.", path.c_str(),
               rc != 0 ? strerror(rc) : error.c_str());
        close(fd);
        return false;
    }
    bool ok = change(doc);
    if (ok) {
        text = doc.Serialize();
        ok = WriteFileAtomic(path, text.data(), text.size(), 0600);
        if (ok) {
            SyncDirectoryOf(path);
            Cache().filled = false;
        }
        else
            Report("Registry store %s could not be written (%s).", path.c_str(), strerror(errno));
    }
    close(fd);
    return ok;
}
