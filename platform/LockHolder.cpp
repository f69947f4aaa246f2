#include "platform/LockHolder.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <sys/sysmacros.h>

pid_t LockHolder(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return 0;
    FILE* table = fopen("/proc/locks", "re");
    if (!table)
        return 0;
    // Each line: "1: FLOCK  ADVISORY  WRITE 1234 fe:00:5318876 0 EOF"; a
    // waiter's line has "->" after the number and holds nothing.
    pid_t holder = 0;
    char line[256];
    while (holder == 0 && fgets(line, sizeof line, table)) {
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
        if ((strcmp(kind, "FLOCK") == 0 || strcmp(kind, "POSIX") == 0) && pid > 0 && devMajor == major(st.st_dev) &&
            devMinor == minor(st.st_dev) && inode == st.st_ino)
            holder = static_cast<pid_t>(pid);
    }
    fclose(table);
    return holder;
}
