/*
 * Supplies the fixed data of the game clients' version check. BuildVersionCheckData writes, for
 * the two known platform codes, an archive time as eight bytes, then two NUL-terminated strings.
 * DecideVersionCheck splits the executable version into bytes, then either names the patch
 * archives through Patches or accepts the version. The two functions share no state.
 */
#include "protocols/BnetVersionCheck.h"

#include "platform/AsciiString.h"

#include <algorithm>

namespace {

// Fixed values of the build: the archives' file times and the check seeds. The
// seeds have 29 decimal digits between them, which makes the message 89 bytes long.
constexpr uint64_t kIx86ArchiveTime = 0x01BE5A3F3E4B8000ull;
constexpr uint64_t kPmacArchiveTime = 0x01BE5A3F3E4B8000ull;
constexpr const char* kIx86Formula = "A=3845581634 B=880823580 C=1363937103 4 A=A^S B=B-C C=C+A A=A-B";
constexpr const char* kPmacFormula = "A=2961572385 B=401297612 C=3760216843 4 A=A+S B=B^C C=C-A A=A^B";

// Writes the lowest byte first, so the value goes out as eight bytes little-endian.
void AppendU64(std::vector<uint8_t>& out, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Each string is followed by its NUL terminator.
void AppendString(std::vector<uint8_t>& out, std::string_view s)
{
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
}

// Result 1 with the archive names in the given order, then one empty string that ends the list.
VersionCheckAnswer Patches(std::string versionText, std::initializer_list<const char*> archives)
{
    VersionCheckAnswer a;
    a.result = 1;
    a.versionText = std::move(versionText);
    for (const char* name : archives)
        a.strings.emplace_back(name);
    a.strings.emplace_back();
    return a;
}

}  // namespace

std::vector<uint8_t> BuildVersionCheckData(std::string_view platform)
{
    std::vector<uint8_t> out;
    // The platform is compared without case; any other platform yields an empty payload.
    if (EqualsNoCase(platform, "68XI")) {
        AppendU64(out, kIx86ArchiveTime);
        AppendString(out, "IX86ver1.mpq");
        AppendString(out, kIx86Formula);
    } else if (EqualsNoCase(platform, "CAMP")) {
        AppendU64(out, kPmacArchiveTime);
        AppendString(out, "PMACver4.mpq");
        AppendString(out, kPmacFormula);
    }
    return out;
}

VersionCheckAnswer DecideVersionCheck(std::string_view platform, std::string_view product, uint32_t exeVersion,
                                      bool autoUpdate)
{
    // E.g. 0x01000501 gives major 1, minor 5 and patch kind 1, so "SC 1.05" and, for RATS with
    // updates on, bw5-6.mpq.
    const unsigned major = (exeVersion >> 24) & 0xFF;
    const unsigned minor = (exeVersion >> 8) & 0xFF;
    const unsigned patchKind = exeVersion & 0xFF;

    // The codes are compared exactly here, case included; a PXES client at a minor other than 4 or
    // 5, or without autoUpdate, falls through to acceptance.
    if (platform == "68XI" && product == "PXES" && autoUpdate) {
        std::string text = FormatString("BW %u.%02u", major, minor);
        if (minor == 4)
            return Patches(text, {"bw4-5.mpq"});
        if (minor == 5)
            return Patches(text, {"bw5-6.mpq"});
    }
    if (platform == "68XI" && product == "RATS" && autoUpdate) {
        std::string text = FormatString("SC %u.%02u", major, minor);
        if (minor == 0)
            return Patches(text, {"star105.mpq", "sc5-6.mpq"});
        if (minor == 4)
            return Patches(text, {patchKind == 1 ? "bw4-5.mpq" : "sc4-5.mpq"});
        if (minor == 5)
            return Patches(text, {patchKind == 1 ? "bw5-6.mpq" : "sc5-6.mpq"});
    }
    // Accepted: the product code read backwards starts the text, so RATS at 1.05 gives "STAR
    // 1.05", followed by two empty strings.
    VersionCheckAnswer a;
    a.result = 2;
    std::string reversed(product);
    std::reverse(reversed.begin(), reversed.end());
    a.versionText = FormatString("%s %u.%02u", reversed.c_str(), major, minor);
    a.strings = {"", ""};
    return a;
}
