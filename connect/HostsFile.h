// The system hosts file as the connect tool changes it to send the Westwood
// host names to a chosen server. The tool's own lines carry a marker comment;
// an edit removes them and adds at most one new line, and every other line
// stays as it is, byte for byte. The file is replaced atomically (in place
// where it cannot be renamed over), and a line that would not be a valid
// hosts entry is never written.
#pragma once
#include <string>
#include <string_view>

// The comment that ends every line the tool writes.
extern const char* const kHostsMarker;

// VELK_HOSTS, else /etc/hosts.
std::string HostsFilePath();

// The system's hosts file, the only one the elevated helper changes.
inline constexpr const char* kSystemHostsFile = "/etc/hosts";

// TRUE for a dotted IPv4 address as the resolver reads it.
bool IsDottedAddress(std::string_view text);
// TRUE for a host name that a hosts file can carry: 1 to 253 bytes of labels of
// 1 to 63 letters, digits and '-', not starting or ending in '-', separated by dots.
bool IsHostName(std::string_view name);

// The line that maps the two host names to address, with the marker and a line
// feed. FALSE, with the reason, when address or a name is not valid.
bool MakeRedirectLine(std::string_view address, std::string_view serverListHost,
                      std::string_view registerHost, std::string& line, std::string& error);

// The text without the tool's marked lines, followed by newLine when it is not
// empty. removed counts the lines taken out.
std::string EditHostsText(std::string_view text, std::string_view newLine, size_t& removed);

// Edits the file at path as EditHostsText does; newLine empty only removes. A
// missing file counts as empty and is created only for a new line; the file is
// written only when its text changes, and keeps its owner, group and mode. A
// file without write permission bits or on a read-only file system is refused.
// FALSE, with the reason, when it could not be read or replaced; denied (when
// given) tells whether this user lacks the right to change it.
bool EditHostsFile(const std::string& path, std::string_view newLine, std::string& error, bool* denied = nullptr);
