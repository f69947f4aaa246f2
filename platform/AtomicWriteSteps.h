// The steps of an atomic replace, shared by WriteFilesAtomic and the
// asynchronous writes (AsyncAtomicWrites): each one reports to the test hooks
// (the write fault and the step observer) as WriteFilesAtomic documents, and
// a step that fails removes the temporary file and sets write.error.
#pragma once
#include "platform/Files.h"

#include <string>

// Writes write.bytes to a new temporary file beside write.path; its open
// descriptor (to be synced), or -1 with write.error set and nothing left behind.
int WriteTemporaryFile(AtomicWrite& write, std::string& temporary);
// After the temporary file's sync (syncError 0 or an errno): closes it and
// asks the write fault; TRUE when it may be renamed, else it is removed.
bool CloseSyncedFile(AtomicWrite& write, int fd, const std::string& temporary, int syncError);
// Renames the temporary file over write.path; FALSE (it is removed) when it cannot be.
bool RenameTemporaryFile(AtomicWrite& write, const std::string& temporary);
// The directory a path lies in ("." for a bare name).
std::string DirectoryOfPath(const std::string& path);
// Opens a directory for its sync; -1 with errno set when it cannot be.
int OpenDirectoryForSync(const std::string& dir);
// Tells the observer that the directory has been synced.
void ObserveDirectorySynced(const std::string& dir);
