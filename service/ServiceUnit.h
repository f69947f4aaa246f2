// The systemd unit of the installed service and the checks made before it is
// written. The unit runs the program with the configuration store pinned in
// VELK_REGISTRY and the operator's VELK_* settings from /etc/default/velk when
// that file exists, under the chosen account; it restarts a failed server
// after 5 seconds and leaves it failed after 5 starts within a minute. It
// sandboxes the server as a network daemon: the system read-only, writable
// only the store's folder and the directories the store names, home folders
// hidden unless one of those lies there, no privileges, Internet, local and
// netlink sockets only, and descriptors well beyond the socket cap.
#pragma once
#include <string>
#include <sys/types.h>
#include <vector>

struct UnitSettings {
    std::string description;
    std::string programPath;
    std::string storePath;
    std::string account;  // empty: the service runs as root
    // Absolute folders the service writes to; crash reports go to the first.
    std::vector<std::string> writableDirectories;
};

// The unit file's text; "" when a value cannot stand in a unit file (a line
// break or another control character, or an account that is no plain name).
std::string MakeUnitText(const UnitSettings& settings);

// The folders the server writes to: the store's own (for its atomic
// replaces), then the data, player, log and report directories the store
// names under SOFTWARE\Velk, absolute ones only, each once.
std::vector<std::string> ServiceDirectories(const std::string& storePath);

// TRUE when an account with uid and groups may read the file at path by its
// mode bits alone (the unit takes every capability away, root's too): search
// permission on each folder above it and read permission on it. FALSE with
// the reason in error.
bool AccountCanRead(uid_t uid, const std::vector<gid_t>& groups, const std::string& path, std::string& error);

// TRUE when the account may create and replace files in the folder dir by the
// mode bits alone, on a file system mounted for writing. FALSE with the reason
// in error: the system's error text, or the folder above that cannot be entered.
bool AccountCanWriteFolder(uid_t uid, const std::vector<gid_t>& groups, const std::string& dir, std::string& error);
