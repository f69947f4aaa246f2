/*
 * Parses a game client's file request from raw bytes, builds the reply header that precedes the
 * file, and decides which requested names are served and from which directory. ParseFileRequest
 * checks the declared u16 length against its bounds and against the bytes present before reading
 * any field. It also requires a NUL inside the declared length, so the name never runs past the
 * request. FindServedFile first refuses unsafe names, then sorts the rest into banner or
 * data-directory files.
 */
#include "protocols/FileRequest.h"

#include "platform/AsciiString.h"
#include "platform/Files.h"

#include <cctype>
#include <cstring>
#include <string_view>

namespace {

uint16_t U16At(const uint8_t* p)
{
    // Little-endian: the bytes 0x21, 0x00 give 33.
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t U32At(const uint8_t* p)
{
    // The top byte is widened to uint32_t before its shift, so a byte of 0x80 or more is not
    // shifted into the sign bit of an int.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void PutU32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

bool EndsWithNoCase(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && EqualsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

bool IsBannerName(std::string_view name)
{
    // "ad", six hexadecimal digits, a dot and three alphanumerics make exactly 12 characters, e.g.
    // "ad1a2b3c.png".
    if (name.size() != 12 || name.substr(0, 2) != "ad" || name[8] != '.')
        return false;
    for (size_t i = 2; i < 8; ++i)
        if (!isxdigit(static_cast<unsigned char>(name[i])))
            return false;
    for (size_t i = 9; i < 12; ++i)
        if (!isalnum(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

}  // namespace

FileRequestParse ParseFileRequest(const uint8_t* data, size_t size, FileRequest& request)
{
    if (size < 2)
        return FileRequestParse::Incomplete;
    size_t length = U16At(data);
    if (length < FileRequest::kMinLength || length > FileRequest::kMaxLength)
        return FileRequestParse::Malformed;
    if (size < length)
        return FileRequestParse::Incomplete;
    const char* name = reinterpret_cast<const char*>(data + FileRequest::kFixedSize);
    // The search for the NUL is bounded by the name area. With length 40 that area is 8 bytes; if
    // none of them is NUL, nameLength is 8 and the request is Malformed.
    size_t nameLength = strnlen(name, length - FileRequest::kFixedSize);
    if (nameLength == length - FileRequest::kFixedSize)
        return FileRequestParse::Malformed;
    request.wLength = static_cast<uint16_t>(length);
    // Bytes 2 to 11 (the version and the two unused fields) are skipped.
    request.dwValueA = U32At(data + 12);
    request.dwValueB = U32At(data + 16);
    request.dwStartPosition = U32At(data + 20);
    request.dwValueC = U32At(data + 24);
    request.dwValueD = U32At(data + 28);
    request.strName.assign(name, nameLength);
    return FileRequestParse::Complete;
}

std::vector<uint8_t> BuildFileReplyHeader(const FileRequest& request, uint32_t fileSize)
{
    std::vector<uint8_t> header;
    // 24 covers the six u32 fields; for "tos.txt" the length is 24 + 7 + 1 = 32.
    PutU32(header, static_cast<uint32_t>(24 + request.strName.size() + 1));
    PutU32(header, fileSize);
    PutU32(header, request.dwValueA);
    PutU32(header, request.dwValueB);
    PutU32(header, request.dwValueC);
    PutU32(header, request.dwValueD);
    header.insert(header.end(), request.strName.begin(), request.strName.end());
    header.push_back(0);
    return header;
}

bool FindServedFile(const std::string& name, ServedFile& served)
{
    if (!IsPlainFileName(name) || name.find("..") != std::string::npos)
        return false;
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20)
            return false;
    // This check is case-sensitive. A name starting with "ad" that misses the banner pattern is
    // refused outright and is never tried as a data file, e.g. "adfoo.mpq".
    if (name.compare(0, 2, "ad") == 0) {
        if (!IsBannerName(name))
            return false;
        served.directory = ServedFile::Banner;
        served.strFileName = name;
        return true;
    }
    served.directory = ServedFile::Data;
    // Every "tos…txt" name maps to the one file "tos.txt", so the requested spelling never selects
    // a file.
    if (StartsWithNoCase(name, "tos") && EndsWithNoCase(name, ".txt")) {
        served.strFileName = "tos.txt";
        return true;
    }
    if (EndsWithNoCase(name, ".bni") || EndsWithNoCase(name, ".mpq")) {
        served.strFileName = name;
        return true;
    }
    return false;
}
