#include "platform/LockHolder.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The process that took a flock or record lock on the file, from the lock
// table; 0 when it names none.
pid_t LockTaker(const struct stat& file)
{
    FILE* table = fopen("/proc/locks", "re");
    if (!table)
        return 0;
    // Each line: "1: FLOCK  ADVISORY  WRITE 1234 fe:00:5318876 0 EOF"; a
    // waiter's line has "->" after the number and holds nothing.
    pid_t taker = 0;
    char line[256];
    while (taker == 0 && fgets(line, sizeof line, table)) {
        char kind[16];
        char mode[16];
        char access[16];
        long pid = 0;
        unsigned devMajor = 0;
        unsigned devMinor = 0;
        uintmax_t inode = 0;
        if (sscanf(line, "%*d: %15s %15s %15s %ld %x:%x:%ju", kind, mode, access, &pid, &devMajor, &devMinor,
                   &inode) != 7)
            continue;  // a waiter's line, or one of another form
        if ((strcmp(kind, "FLOCK") == 0 || strcmp(kind, "POSIX") == 0) && pid > 0 &&
            devMajor == major(file.st_dev) && devMinor == minor(file.st_dev) && inode == file.st_ino)
            taker = static_cast<pid_t>(pid);
    }
    fclose(table);
    return taker;
}

// TRUE when the open file /proc/PID/fd/NAME holds a lock ("lock:" lines in its fdinfo).
bool HoldsLock(const std::string& process, const char* name)
{
    FILE* info = fopen((process + "/fdinfo/" + name).c_str(), "re");
    if (!info)
        return false;
    bool holds = false;
    char line[256];
    while (!holds && fgets(line, sizeof line, info))
        holds = strncmp(line, "lock:", 5) == 0;
    fclose(info);
    return holds;
}

// TRUE when the process (its /proc folder) has the file open through a
// description that holds a lock.
bool ProcessHolds(const std::string& process, const struct stat& file)
{
    DIR* fds = opendir((process + "/fd").c_str());
    if (!fds)
        return false;  // ended, or not ours to look into
    bool holds = false;
    while (!holds) {
        const dirent* entry = readdir(fds);
        if (!entry)
            break;
        struct stat st;
        if (entry->d_name[0] != '.' && stat((process + "/fd/" + entry->d_name).c_str(), &st) == 0 &&
            SameFile(st, file))
            holds = HoldsLock(process, entry->d_name);
    }
    closedir(fds);
    return holds;
}

bool Runs(pid_t pid)
{
    return kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace

pid_t LockHolder(int fd)
{
    struct stat file;
    if (fstat(fd, &file) != 0)
        return 0;
    const pid_t taker = LockTaker(file);
    if (taker > 0 && ProcessHolds("/proc/" + std::to_string(taker), file))
        return taker;
    DIR* processes = opendir("/proc");
    if (!processes)
        return 0;
    pid_t holder = 0;
    while (holder == 0) {
        const dirent* entry = readdir(processes);
        if (!entry)
            break;
        if (isdigit(static_cast<unsigned char>(entry->d_name[0])) &&
            ProcessHolds(std::string("/proc/") + entry->d_name, file))
            holder = static_cast<pid_t>(atol(entry->d_name));
    }
    closedir(processes);
    if (holder == 0 && taker > 0 && Runs(taker))
        holder = taker;  // a process this one may not look into
    return holder;
}
