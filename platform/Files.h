// Path and file helpers: joining with '/', case-insensitive lookup of names as
// on Windows, and atomic replacement of data files.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// dir + '/' + name; an empty dir gives name alone.
std::string JoinPath(std::string_view dir, std::string_view name);
// A directory setting loses one trailing '/' or '\'.
std::string CutTrailingSeparator(std::string_view dir);
// TRUE for a name that stays inside its directory: not empty, not "." or "..",
// and without '/', '\' or NUL.
bool IsPlainFileName(std::string_view name);
// The path of the file called name in dir: an exact match first, then a match
// without regard to ASCII case. Empty when there is none or the name is not plain.
std::string FindFileNoCase(std::string_view dir, std::string_view name);

// Writes the bytes to a temporary file beside path, fsyncs it, renames it over
// path and fsyncs the directory, so no reader ever sees a half-written file and
// a TRUE result survives a crash. FALSE with errno set on failure; path is then
// untouched, unless only the directory's fsync failed (the new file is in
// place but may not survive a crash). The new file keeps the owner, group and
// mode of the file it replaces (as far as the process may set them); a file
// new to its folder gets mode, and when root the folder's owner and group.
bool WriteFileAtomic(const std::string& path, const void* data, size_t size, unsigned mode = 0644);
bool WriteFileAtomic(const std::string& path, const std::vector<uint8_t>& bytes, unsigned mode = 0644);

// One file of WriteFilesAtomic: where, what, and how it went.
struct AtomicWrite {
    std::string path;
    std::span<const uint8_t> bytes;
    unsigned mode = 0644;  // of a file new to its folder; a replaced one keeps its own
    // 0 once the file is in place and would survive a crash; otherwise the
    // errno of the step that failed.
    int error = 0;
};
// Replaces each file as WriteFileAtomic does, all of them together: every
// temporary file is written, then all are synced at once, renamed in the
// order given, and each directory is synced once. So a batch costs about one
// sync, not one per file, and each file is as safe as with WriteFileAtomic: a
// failed write leaves its path untouched, unless only its directory's sync
// failed. A path must not occur twice in one batch.
void WriteFilesAtomic(std::span<AtomicWrite> writes);

// Keeps the bytes of a damaged file beside it, under a name that did not exist
// yet: path + ".bad", else ".bad.1", ".bad.2", ... up to kMaxCopiesAside names.
// A copy is never written over another file; when one of those names already
// holds exactly these bytes, it is the copy and nothing is written. The copy is
// synced, as its directory, before the call returns, so the file at path may
// be replaced afterwards. The copy's path; empty with errno set when none
// could be made (EEXIST when every name is taken).
constexpr int kMaxCopiesAside = 1000;
std::string KeepCopyAside(const std::string& path, std::span<const uint8_t> bytes);

// The temporary files of WriteFileAtomic are named "." + the file's name +
// ".velktmp" + six characters: a name that no account can have, since account
// names never begin with '.'. TRUE for such a name.
bool IsTemporaryFileName(std::string_view name);
// Removes the temporary files that interrupted atomic writes left in dir; the
// paths of those removed.
std::vector<std::string> RemoveLeftoverTemporaryFiles(const std::string& dir);
// For tests: called by every atomic replace once the temporary file is written
// and synced, before it is renamed over the path. A non-zero result (ENOSPC
// for a full disk) fails the write with that errno as a failed write would.
// NULL (the default): nothing is called.
using AtomicWriteFault = int (*)(const std::string& path);
void SetAtomicWriteFault(AtomicWriteFault fault);
// For tests that end the process part-way through a write: the steps of an
// atomic replace, in their order. Written and Synced come once per file,
// after its temporary file is written and synced; Renamed once per file,
// after it is renamed over its path; DirectorySynced once per directory
// (with the directory's path), after that directory is synced.
enum class AtomicWriteStep { Written, Synced, Renamed, DirectorySynced };
using AtomicWriteObserver = void (*)(AtomicWriteStep step, const std::string& path);
// NULL (the default): nothing is called.
void SetAtomicWriteObserver(AtomicWriteObserver observer);
// Reads a whole regular file of at most maxBytes. FALSE with errno set when it
// cannot be read, is larger or is no regular file (a pipe is not waited on).
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out, size_t maxBytes);
// How reading a stored data file went.
enum class StoredFileRead {
    Read,
    Missing,     // nothing at the path
    Link,        // a symbolic link at the path, dangling or not: not followed
    Unreadable,  // there, but not readable as a regular file of at most maxBytes
};
// Reads a data file that the server reads and later replaces (an account, a
// ladder, the teams) as ReadWholeFile does, but never through a symbolic link
// at path: a run as root would otherwise read what the link's maker may not,
// and store it again in a file of that maker's. out is untouched unless Read.
StoredFileRead ReadStoredFile(const std::string& path, std::vector<uint8_t>& out, size_t maxBytes);
// Opens a file the server sends to clients (a terms text, a game file, a
// banner) for reading. A folder is refused with EISDIR and anything else that
// is no regular file (a pipe is not waited on) with EINVAL. A run as root
// follows a symbolic link at path only to a file that everyone may read
// (else EACCES), so that the folder's owner cannot have it send what only
// root may read. The descriptor, or -1 with errno set.
int OpenServedFile(const std::string& path);
// Why opening path failed with error, for a message: "it is a symbolic link"
// when the open refused the link that stands at path (ELOOP of O_NOFOLLOW),
// otherwise the system's text of error.
std::string OpenErrorText(const std::string& path, int error);
// 0 when this process may list the folder dir and create and remove files in
// it (by its effective ids and rights, on a file system mounted for writing);
// else the system's error: ENOENT, EACCES, EROFS, ENOTDIR (no folder), ...
// An empty dir is the current folder.
int FolderAccessError(const std::string& dir);
