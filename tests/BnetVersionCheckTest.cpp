/*
 * Unit tests for the version-check helpers, with no server running. BuildVersionCheckData must
 * give an 85-byte block for each accepted platform spelling, holding an archive name and a formula
 * string. DecideVersionCheck is checked against a table of platform, product, packed executable
 * version and auto-update switch, comparing its result code, its list of strings and its version
 * text.
 */
#include "protocols/BnetVersionCheck.h"

#include <gtest/gtest.h>

namespace {

// Packs major into the top byte, a zero second byte, minor in the third and kind in the low byte,
// so Exe(1, 5, 0) is 0x01000500.
uint32_t Exe(unsigned major, unsigned minor, unsigned kind)
{
    return major << 24 | 0x00 << 16 | minor << 8 | kind;
}

}  // namespace

TEST(BnetVersionCheck, DataBlocksHaveTheirFixedLengthAndFormula)
{
    for (const char* platform : {"68XI", "68xi", "CAMP", "camp"}) {
        std::vector<uint8_t> data = BuildVersionCheckData(platform);
        ASSERT_EQ(data.size(), 85u) << platform;
        // The archive name starts at offset 8 and ends at its terminator. The formula starts just
        // past that terminator.
        std::string archive(reinterpret_cast<const char*>(data.data() + 8));
        std::string formula(reinterpret_cast<const char*>(data.data() + 8 + archive.size() + 1));
        // Only the first character tells the two platforms apart, so the lowercase spellings must
        // give the same block as the uppercase ones.
        bool ix86 = platform[0] == '6';
        EXPECT_EQ(archive, ix86 ? "IX86ver1.mpq" : "PMACver4.mpq");
        EXPECT_EQ(formula.substr(0, 2), "A=");
        EXPECT_NE(formula.find(ix86 ? " 4 A=A^S B=B-C C=C+A A=A-B" : " 4 A=A+S B=B^C C=C-A A=A^B"),
                  std::string::npos);
        EXPECT_EQ(data.back(), 0);
    }
    // An unknown platform and a three-character one both give an empty block.
    EXPECT_TRUE(BuildVersionCheckData("XMAC").empty());
    EXPECT_TRUE(BuildVersionCheckData("68X").empty());
}

TEST(BnetVersionCheck, AnswersTheVersionMatrix)
{
    struct Case {
        const char* platform;
        const char* product;
        uint32_t exe;
        bool autoUpdate;
        uint32_t result;
        std::vector<std::string> strings;
        const char* text;
    };
    // Rows that answer 1 carry update archive names plus a trailing empty string. Rows that answer
    // 2 carry two empty strings.
    const Case cases[] = {
        {"68XI", "RATS", Exe(1, 5, 0), false, 2, {"", ""}, "STAR 1.05"},
        {"68XI", "PXES", Exe(1, 4, 1), false, 2, {"", ""}, "SEXP 1.04"},
        {"68XI", "RATS", Exe(1, 0, 0), true, 1, {"star105.mpq", "sc5-6.mpq", ""}, "SC 1.00"},
        {"68XI", "RATS", Exe(1, 4, 1), true, 1, {"bw4-5.mpq", ""}, "SC 1.04"},
        {"68XI", "RATS", Exe(1, 4, 0), true, 1, {"sc4-5.mpq", ""}, "SC 1.04"},
        {"68XI", "RATS", Exe(1, 5, 1), true, 1, {"bw5-6.mpq", ""}, "SC 1.05"},
        {"68XI", "RATS", Exe(1, 5, 2), true, 1, {"sc5-6.mpq", ""}, "SC 1.05"},
        {"68XI", "RATS", Exe(1, 6, 1), true, 2, {"", ""}, "STAR 1.06"},
        {"68XI", "PXES", Exe(1, 4, 0), true, 1, {"bw4-5.mpq", ""}, "BW 1.04"},
        {"68XI", "PXES", Exe(1, 5, 0), true, 1, {"bw5-6.mpq", ""}, "BW 1.05"},
        {"68XI", "PXES", Exe(1, 0, 0), true, 2, {"", ""}, "SEXP 1.00"},
        {"CAMP", "RATS", Exe(1, 4, 0), true, 2, {"", ""}, "STAR 1.04"},
        {"68XI", "LTRD", Exe(2, 1, 0), true, 2, {"", ""}, "DRTL 2.01"},
    };
    for (const Case& c : cases) {
        VersionCheckAnswer a = DecideVersionCheck(c.platform, c.product, c.exe, c.autoUpdate);
        EXPECT_EQ(a.result, c.result) << c.product << " " << std::hex << c.exe;
        EXPECT_EQ(a.strings, c.strings) << c.product << " " << std::hex << c.exe;
        EXPECT_EQ(a.versionText, c.text) << c.product << " " << std::hex << c.exe;
    }
}
