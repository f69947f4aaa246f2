#include "connect/HostsFile.h"

#include "platform/AsciiString.h"
#include "platform/Files.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

const char* const kHostsMarker = "# added by velkconnect";

namespace {

// Far beyond any real hosts file; a larger file is not read.
constexpr size_t kMaxHostsBytes = 16 * 1024 * 1024;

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
    return env && *env ? env : "/etc/hosts";
}

bool IsDottedAddress(std::string_view text)
{
    in_addr addr;
    return text.size() < INET_ADDRSTRLEN && inet_pton(AF_INET, std::string(text).c_str(), &addr) == 1;
}

bool IsHostName(std::string_view name)
{
    if (name.empty() || name.size() > 253)
        return false;
    size_t start = 0;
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
        if (!out.empty() && out.back() != '\n')
            out += '\n';
        out += newLine;
    }
    return out;
}

bool EditHostsFile(const std::string& path, std::string_view newLine, std::string& error)
{
    std::vector<uint8_t> bytes;
    struct stat st;
    bool exists = stat(path.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) {
        error = path + ": " + strerror(errno);
        return false;
    }
    errno = 0;
    if (exists && !ReadWholeFile(path, bytes, kMaxHostsBytes)) {
        error = path + " cannot be read (" + (errno ? strerror(errno) : "too large") + ")";
        return false;
    }
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    size_t removed = 0;
    std::string edited = EditHostsText(text, newLine, removed);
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
    }
    if (!WriteFileAtomic(target, edited.data(), edited.size(), exists ? st.st_mode & 07777 : 0644)) {
        error = path + " cannot be written (" + strerror(errno) + ")";
        return false;
    }
    return true;
}
