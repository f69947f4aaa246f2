#include "service/ServiceUnit.h"

#include "platform/Files.h"
#include "platform/RegistryStore.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace {

constexpr const char* kProductKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Velk";
// Far above the socket cap: the server raises its limit to the hard one and
// keeps a reserve of its own below it.
constexpr unsigned kOpenFiles = 65536;
// A failed server is started again after a pause, so that a start that
// fails at once does not run through its tries (and the numbered logs) in a
// second; after kStartLimitBurst starts within kStartLimitSeconds the unit
// stays failed.
constexpr unsigned kRestartSeconds = 5;
constexpr unsigned kStartLimitSeconds = 60;
constexpr unsigned kStartLimitBurst = 5;
// The operator's settings of the service (ports, hosts): VELK_* lines.
constexpr const char* kEnvironmentFile = "/etc/default/velk";

// A word for a unit file: quoted, with the characters systemd treats
// specially escaped. FALSE when it holds a line break or another control character.
bool Quote(const std::string& value, std::string& quoted)
{
    quoted = "\"";
    for (char c : value) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
        if (c == '"' || c == '\\')
            quoted += '\\';
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return true;
}

bool IsPlainAccountName(const std::string& account)
{
    if (account.empty())
        return false;
    for (char c : account)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.')
            return false;
    return true;
}

bool IsUnder(const std::string& path, std::initializer_list<const char*> folders)
{
    for (const char* folder : folders) {
        size_t n = strlen(folder);
        if (path.compare(0, n, folder) == 0 && (path.size() == n || path[n] == '/'))
            return true;
    }
    return false;
}

bool IsUnderHome(const std::string& path)
{
    return IsUnder(path, {"/home", "/root", "/run/user"});
}

// A private /tmp would hide a store or directory kept in the shared one.
bool IsUnderTemporary(const std::string& path)
{
    return IsUnder(path, {"/tmp", "/var/tmp"});
}

std::string Folder(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string MakeUnitText(const UnitSettings& s)
{
    std::string program;
    std::string store;
    if (!Quote(s.programPath, program) || !Quote("VELK_REGISTRY=" + s.storePath, store))
        return "";
    if (!s.account.empty() && !IsPlainAccountName(s.account))
        return "";
    bool home = IsUnderHome(s.storePath);
    bool temporary = IsUnderTemporary(s.storePath);
    std::string writable;
    for (const std::string& dir : s.writableDirectories) {
        std::string quoted;
        // '-': a folder that does not exist yet does not keep the service from starting.
        if (!Quote("-" + dir, quoted))
            return "";
        writable += "ReadWritePaths=" + quoted + "\n";
        home = home || IsUnderHome(dir);
        temporary = temporary || IsUnderTemporary(dir);
    }
    std::string text = "[Unit]\nDescription=" + s.description +
                       "\nWants=network-online.target\nAfter=network-online.target\n"
                       "StartLimitIntervalSec=" + std::to_string(kStartLimitSeconds) + "s\n"
                       "StartLimitBurst=" + std::to_string(kStartLimitBurst) + "\n\n"
                       "[Service]\nType=notify\nExecStart=" + program + "\nEnvironment=" + store + "\n";
    if (!s.writableDirectories.empty()) {
        std::string crash;
        if (!Quote("VELK_CRASH_DIR=" + s.writableDirectories.front(), crash))
            return "";
        text += "Environment=" + crash + "\n";
    }
    text += "EnvironmentFile=-" + std::string(kEnvironmentFile) + "\n";
    if (!s.account.empty())
        text += "User=" + s.account + "\n";
    text += "Restart=on-failure\n"
            "RestartSec=" + std::to_string(kRestartSeconds) + "s\n"
            "LimitNOFILE=" + std::to_string(kOpenFiles) + "\n"
            "UMask=0077\n"
            "NoNewPrivileges=yes\n"
            "CapabilityBoundingSet=\n"
            "ProtectSystem=strict\n" + writable +
            "ProtectHome=" + (home ? "read-only" : "yes") + "\n"
            "PrivateTmp=" + (temporary ? "no" : "yes") + "\n"
            "PrivateDevices=yes\n"
            "PrivateMounts=yes\n"
            "ProtectKernelTunables=yes\n"
            "ProtectKernelModules=yes\n"
            "ProtectKernelLogs=yes\n"
            "ProtectControlGroups=yes\n"
            "ProtectClock=yes\n"
            "ProtectHostname=yes\n"
            "ProtectProc=invisible\n"
            "ProcSubset=pid\n"
            // Netlink: the server finds its own address among the interfaces.
            "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX AF_NETLINK\n"
            "RestrictNamespaces=yes\n"
            "RestrictRealtime=yes\n"
            "RestrictSUIDSGID=yes\n"
            "LockPersonality=yes\n"
            "MemoryDenyWriteExecute=yes\n"
            "RemoveIPC=yes\n"
            "SystemCallArchitectures=native\n"
            "SystemCallFilter=@system-service\n"
            "SystemCallErrorNumber=EPERM\n";
    return text + "\n[Install]\nWantedBy=multi-user.target\n";
}

std::vector<std::string> ServiceDirectories(const std::string& storePath)
{
    std::vector<std::string> dirs = {Folder(storePath)};
    const RegistryDocument& store = ReadRegistryStore();
    for (const char* name : {"Data Directory", "Player Directory", "Log Directory", "Report Directory"}) {
        const RegistryValue* value = store.FindValue(kProductKey, name);
        if (!value || (value->type != REG_SZ && value->type != REG_EXPAND_SZ))
            continue;
        std::string text(value->data.begin(), value->data.end());
        text = CutTrailingSeparator(text.substr(0, text.find('\0')));
        if (!text.empty() && text[0] == '/' && std::find(dirs.begin(), dirs.end(), text) == dirs.end())
            dirs.push_back(text);
    }
    return dirs;
}

namespace {

// Whether the mode bits of st grant the account all of owner, group or
// others, whichever class it falls in.
bool Allowed(uid_t uid, const std::vector<gid_t>& groups, const struct stat& st, mode_t owner, mode_t group,
             mode_t other)
{
    if (st.st_uid == uid)
        return (st.st_mode & owner) == owner;
    if (std::find(groups.begin(), groups.end(), st.st_gid) != groups.end())
        return (st.st_mode & group) == group;
    return (st.st_mode & other) == other;
}

// TRUE when the account may enter every folder above path.
bool CanReach(uid_t uid, const std::vector<gid_t>& groups, const std::string& path, std::string& error)
{
    struct stat st;
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        std::string dir = path.substr(0, slash);
        if (stat(dir.c_str(), &st) != 0) {
            error = dir + ": " + strerror(errno);
            return false;
        }
        if (!Allowed(uid, groups, st, S_IXUSR, S_IXGRP, S_IXOTH)) {
            error = "the folder " + dir + " cannot be entered";
            return false;
        }
    }
    return true;
}

}  // namespace

bool AccountCanRead(uid_t uid, const std::vector<gid_t>& groups, const std::string& path, std::string& error)
{
    if (!CanReach(uid, groups, path, error))
        return false;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        error = path + ": " + strerror(errno);
        return false;
    }
    if (!Allowed(uid, groups, st, S_IRUSR, S_IRGRP, S_IROTH)) {
        error = path + " cannot be read";
        return false;
    }
    return true;
}

bool AccountCanWriteFolder(uid_t uid, const std::vector<gid_t>& groups, const std::string& dir, std::string& error)
{
    if (!CanReach(uid, groups, dir, error))
        return false;
    struct stat st;
    struct statvfs fs;
    int failure = 0;
    if (stat(dir.c_str(), &st) != 0)
        failure = errno;
    else if (!S_ISDIR(st.st_mode))
        failure = ENOTDIR;
    else if (!Allowed(uid, groups, st, S_IWUSR | S_IXUSR, S_IWGRP | S_IXGRP, S_IWOTH | S_IXOTH))
        failure = EACCES;
    else if (statvfs(dir.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY))
        failure = EROFS;
    if (failure != 0)
        error = strerror(failure);
    return failure == 0;
}
