// Which process holds the lock on a file. A whole-file lock (flock) names no
// owner through fcntl; the kernel's lock table (/proc/locks) names the
// process that took it, as seen from this process.
#pragma once
#include <sys/types.h>

// The id of the process holding a flock or record lock on the file open at
// fd; 0 when the table names none (no lock, the lock's holder is an open
// file description only, or there is no /proc).
pid_t LockHolder(int fd);
