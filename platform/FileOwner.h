// Who owns what the server writes. A server run by root on the folders of
// the service's account must leave them usable by that account: a file or
// folder the server makes takes the owner and group of the folder it lies
// in, and a file it replaces keeps the owner, group and mode it had. Every
// function here is safe in a signal handler.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

// Running as root, gives what was just made at path (the file open at fd, or
// path itself when fd is -1) the owner and group of the folder it lies in.
// Otherwise, or when the folder cannot be looked at, nothing changes.
void TakeFolderOwner(const char* path, int fd);

// Opens path with flags (O_CREAT and O_EXCL are ignored), creating it with
// mode when it does not exist; a file made here takes the folder's owner.
// A symbolic link at path is never followed, dangling or not: the open fails
// with ELOOP and nothing is made. The descriptor, or -1 with errno set.
int OpenCreating(const char* path, int flags, mode_t mode);

// Gives the file open at fd the owner, group and mode of the file it is
// about to replace (described by old), as far as the process may set them:
// the permission bits always, never the set-user-ID, set-group-ID or sticky
// bit; the owner only as root, the group where the process is one of its
// members. FALSE with errno set only when the mode could not be set.
bool TakeOverOwnerAndMode(int fd, const struct stat& old);
