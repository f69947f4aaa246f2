#include "platform/FileOwner.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

void TakeFolderOwner(const char* path, int fd)
{
    if (geteuid() != 0)
        return;
    // The folder's path, cut from path without allocating.
    char folder[PATH_MAX];
    const char* slash = strrchr(path, '/');
    if (!slash) {
        folder[0] = '.';
        folder[1] = '\0';
    } else {
        const size_t length = slash == path ? 1 : static_cast<size_t>(slash - path);
        if (length >= sizeof folder)
            return;
        memcpy(folder, path, length);
        folder[length] = '\0';
    }
    struct stat st;
    if (stat(folder, &st) != 0 || (st.st_uid == 0 && st.st_gid == 0))
        return;
    const int saved = errno;
    if (fd >= 0) {
        if (fchown(fd, st.st_uid, st.st_gid) != 0) {
            // A file system without owners (vfat, say): the file stays root's.
        }
    } else if (lchown(path, st.st_uid, st.st_gid) != 0) {
        // As above.
    }
    errno = saved;
}

int OpenCreating(const char* path, int flags, mode_t mode)
{
    flags = (flags & ~(O_CREAT | O_EXCL)) | O_NOFOLLOW;
    // Two tries are enough unless another process keeps making and removing
    // the file; then the last error stands.
    for (int attempt = 0; attempt < 8; ++attempt) {
        int fd = open(path, flags);
        if (fd >= 0 || errno != ENOENT)
            return fd;
        fd = open(path, flags | O_CREAT | O_EXCL, mode);
        if (fd >= 0) {
            TakeFolderOwner(path, fd);
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

bool TakeOverOwnerAndMode(int fd, const struct stat& old)
{
    const int saved = errno;
    struct stat now;
    if (fstat(fd, &now) == 0 && (now.st_uid != old.st_uid || now.st_gid != old.st_gid)) {
        // Not root: the owner stays the process's, and the group is kept
        // where the process belongs to it.
        if (fchown(fd, old.st_uid, old.st_gid) != 0 && now.st_gid != old.st_gid &&
            fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
            // The process's own group it is, then.
        }
    }
    if (fchmod(fd, old.st_mode & 0777) != 0)
        return false;
    errno = saved;
    return true;
}
