/*
 * Edits the hosts file so that two service names resolve to a chosen address, keeping every line
 * the tool did not write. MakeRedirectLine checks an address and two names and builds one marked
 * line. EditHostsText strips the marked lines and appends the new one. EditHostsFile reads the
 * file, returns early when the text is unchanged, and probes whether it may write.
 * ReplaceHostsText then swaps in a temporary copy, or rewrites the file in place.
 */
#include "connect/HostsFile.h"

#include "platform/AsciiString.h"
#include "platform/Files.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const char* const kHostsMarker = "# added by velkconnect";

namespace {

// Far beyond any real hosts file; a larger file is not read.
constexpr size_t kMaxHostsBytes = 16 * 1024 * 1024;

// A line counts as the tool's only when it ends in a space followed by the marker, after any CR is
// dropped; a line holding only the marker is kept.
bool IsMarked(std::string_view line)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    std::string_view marker(kHostsMarker);
    return line.size() > marker.size() && line.substr(line.size() - marker.size()) == marker &&
           line[line.size() - marker.size() - 1] == ' ';
}

bool IsLabelChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

std::string HostsFilePath()
{
    const char* env = getenv("VELK_HOSTS");
    return env && *env ? env : kSystemHostsFile;
}

bool IsDottedAddress(std::string_view text)
{
    in_addr addr;
    // The length check turns away text too long for an IPv4 address before inet_pton, which with
    // AF_INET takes only four dotted decimal parts.
    return text.size() < INET_ADDRSTRLEN && inet_pton(AF_INET, std::string(text).c_str(), &addr) == 1;
}

bool IsHostName(std::string_view name)
{
    if (name.empty() || name.size() > 253)
        return false;
    size_t start = 0;
    // Walks the labels between dots: "a.b" gives "a" then "b", while "a." ends on an empty label
    // and is refused, as are leading and doubled dots.
    while (start <= name.size()) {
        size_t dot = name.find('.', start);
        std::string_view label = name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        for (char c : label)
            if (!IsLabelChar(c))
                return false;
        if (dot == std::string_view::npos)
            return true;
        start = dot + 1;
    }
    return false;
}

bool MakeRedirectLine(std::string_view address, std::string_view serverListHost,
                      std::string_view registerHost, std::string& line, std::string& error)
{
    if (!IsDottedAddress(address)) {
        error = "\"" + std::string(address) + "\" is not an IPv4 address";
        return false;
    }
    for (std::string_view host : {serverListHost, registerHost})
        if (!IsHostName(host)) {
            error = "\"" + std::string(host) + "\" is not a host name";
            return false;
        }
    // Both names follow the address on one line, so each resolves to it; the marker lets a later
    // edit find and remove the line.
    line = std::string(address) + " " + std::string(serverListHost) + " " + std::string(registerHost) + " " +
           kHostsMarker + "\n";
    return true;
}

std::string EditHostsText(std::string_view text, std::string_view newLine, size_t& removed)
{
    removed = 0;
    std::string out;
    while (!text.empty()) {
        size_t end = text.find('\n');
        // Each line keeps its own line feed, so kept lines are copied byte for byte; a last line
        // without one is copied without one.
        size_t take = end == std::string_view::npos ? text.size() : end + 1;
        std::string_view line = text.substr(0, take);
        text.remove_prefix(take);
        std::string_view bare = line.back() == '\n' ? line.substr(0, line.size() - 1) : line;
        if (IsMarked(bare))
            ++removed;
        else
            out += line;
    }
    if (!newLine.empty()) {
        // A kept last line such as "x" with no line feed gets one first, so the new line starts on
        // a line of its own.
        if (!out.empty() && out.back() != '\n')
            out += '\n';
        out += newLine;
    }
    return out;
}

namespace {

bool WriteAllAt(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        // pwrite at the running offset writes from the file's start whatever the descriptor's
        // position, and a short write resumes where it stopped; EINTR retries, while a zero write
        // fails.
        ssize_t n = pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Replaces the file at target with text through a new file beside it that
// carries the old owner, group and mode, renamed over it. A file that cannot
// be renamed over (a bind mount, as in containers) is rewritten in place.
bool ReplaceHostsText(const std::string& target, const struct stat* old, const std::string& text,
                      std::string& error)
{
    // mkstemp replaces the X characters with a unique name and creates the file beside the target,
    // so the rename stays within one file system.
    std::string temp = target + ".velkconnect-XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd >= 0) {
        // Copies the old mode bits, or 0644 for a new file. A failed fchown is accepted when owner
        // and group already match this process. The data is synced before the rename.
        bool ok = fchmod(fd, old ? old->st_mode & 07777 : 0644) == 0 &&
                  (!old || fchown(fd, old->st_uid, old->st_gid) == 0 ||
                   (old->st_uid == geteuid() && old->st_gid == getegid())) &&
                  WriteAllAt(fd, text) && fsync(fd) == 0;
        ok = close(fd) == 0 && ok;
        if (ok && rename(temp.c_str(), target.c_str()) == 0)
            return true;
        // For an existing file these errors fall through to the in-place write below; any other
        // error, or any error with no old file, ends here.
        int failure = errno;
        unlink(temp.c_str());
        if (!old || (failure != EBUSY && failure != EXDEV && failure != EPERM && failure != EACCES &&
                     failure != EROFS)) {
            error = target + " cannot be written (" + strerror(failure) + ")";
            return false;
        }
    }
    else if (!old) {
        error = target + " cannot be created (" + strerror(errno) + ")";
        return false;
    }
    // The folder takes no new file or the file cannot be renamed over: write it in place.
    fd = open(target.c_str(), O_WRONLY | O_CLOEXEC);
    // The new text overwrites the start and the file is truncated to its length, so a shorter text
    // leaves no old bytes; errno is kept before close can change it.
    bool ok = fd >= 0 && WriteAllAt(fd, text) && ftruncate(fd, static_cast<off_t>(text.size())) == 0 &&
              fsync(fd) == 0;
    int failure = errno;
    if (fd >= 0)
        ok = close(fd) == 0 && ok;
    if (!ok)
        error = target + " cannot be written (" + strerror(failure) + ")";
    return ok;
}

}  // namespace

bool EditHostsFile(const std::string& path, std::string_view newLine, std::string& error, bool* denied)
{
    if (denied)
        *denied = false;
    std::vector<uint8_t> bytes;
    struct stat st;
    bool exists = stat(path.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) {
        error = path + ": " + strerror(errno);
        return false;
    }
    // Cleared so that a read failing without setting errno is reported as "too large".
    errno = 0;
    if (exists && !ReadWholeFile(path, bytes, kMaxHostsBytes)) {
        error = path + " cannot be read (" + (errno ? strerror(errno) : "too large") + ")";
        return false;
    }
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    size_t removed = 0;
    std::string edited = EditHostsText(text, newLine, removed);
    // An unchanged text, as when removing from a file without marked lines, writes nothing at all.
    if (edited == text)
        return true;
    // A hosts file that is a link to another is replaced where the link points.
    std::string target = path;
    if (exists) {
        char* real = realpath(path.c_str(), nullptr);
        if (real) {
            target = real;
            free(real);
        }
        // A file its owner has made read-only stays as it is, whoever runs the tool.
        if ((st.st_mode & 0222) == 0) {
            error = path + " is read-only";
            return false;
        }
        // The open only probes whether this user may write; a refusal sets denied so the caller
        // can tell missing rights apart from other failures. The descriptor is closed at once.
        int fd = open(target.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            if (denied)
                *denied = errno == EACCES || errno == EPERM;
            error = path + (errno == EROFS ? " is on a read-only file system" : " cannot be changed (" +
                                                                                   std::string(strerror(errno)) + ")");
            return false;
        }
        close(fd);
    }
    // With no file, no stat is passed, so the new file gets mode 0644 and no owner change.
    return ReplaceHostsText(target, exists ? &st : nullptr, edited, error);
}
