// Which process holds the lock on a file. A whole-file lock (flock) belongs to
// an open file description, which a fork shares: its holder is every process
// that still has that description open, while the kernel's lock table
// (/proc/locks) names only the process that took the lock, which may have
// ended since.
#pragma once
#include <sys/types.h>

// The id of a process that holds a flock or record lock on the file open at
// fd: one whose open file holds the lock (as /proc/PID/fdinfo shows it), else
// the lock's taker from /proc/locks while that process runs; 0 when neither
// is known (no lock, processes this one may not look into, or no /proc).
pid_t LockHolder(int fd);
