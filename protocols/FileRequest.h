// The file-transfer request of a game client, its reply header, and the rule
// that says which requested names are served and from where. The request is
// little-endian: u16 total length (name included), u16 protocol version, u32
// (not used), u32 (not used), u32 values A and B, u32 start position, u32
// values C and D, then the NUL-terminated file name. Parsing checks every
// length against the bytes present; the name rule lets no name leave its
// directory and serves only the terms texts, icon and archive files of the data
// directory and the banner files of the banner directory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct FileRequest {
    // The request's declared length: at least the fixed fields and a NUL, at
    // most what a receive buffer holds.
    static constexpr size_t kFixedSize = 32;
    static constexpr size_t kMinLength = kFixedSize + 1;
    static constexpr size_t kMaxLength = 32768;

    uint16_t wLength = 0;
    uint32_t dwValueA = 0;
    uint32_t dwValueB = 0;
    uint32_t dwStartPosition = 0;
    uint32_t dwValueC = 0;
    uint32_t dwValueD = 0;
    std::string strName;
};

enum class FileRequestParse {
    Incomplete,  // more bytes are needed
    Malformed,   // a length out of bounds, or no NUL ending the name within it
    Complete,    // the request fills the first wLength bytes
};

// Reads the request at the front of the bytes.
FileRequestParse ParseFileRequest(const uint8_t* data, size_t size, FileRequest& request);

// The reply header: u32 header length (24 + name + NUL), u32 file size, u32
// values A, B, C and D, then the requested name with its NUL.
std::vector<uint8_t> BuildFileReplyHeader(const FileRequest& request, uint32_t fileSize);

// The name asked for the version-check archive, which is sent without a header.
inline constexpr const char* kHeaderlessFile = "IX86ver1.mpq";

// Where a requested name is served from: the directory setting and the file
// name to look up in it.
struct ServedFile {
    enum Directory { Data, Banner };
    Directory directory = Data;
    std::string strFileName;
};

// FALSE for a name that is refused: empty, holding a path separator, "..", a
// control byte, or not a served file. A name beginning with "ad" (lower case)
// is a banner file of the banner directory ("ad", six hexadecimal digits, a dot
// and a three-character extension); a name beginning with "tos" (any case) and
// ending in ".txt" is the data directory's "tos.txt"; names ending in ".bni" or
// ".mpq" are data-directory files of that name.
bool FindServedFile(const std::string& name, ServedFile& served);
