#include "foundation/PasswordHash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

std::string Hex(const uint8_t* bytes, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

std::string HashHex(const std::string& text)
{
    uint8_t digest[kPasswordHashSize];
    HashPassword(text.data(), text.size(), digest);
    return Hex(digest, sizeof digest);
}

}  // namespace

TEST(PasswordHash, KnownDigests)
{
    const struct {
        std::string input;
        const char* digest;
    } cases[] = {
        {"password", "ecc80d1d76e758c0b9da8c25ff106aff8e242916"},
        {"HunterTWO", "23fa529f188801de7a0458283abc8a1dbd143a93"},
        {"huntertwo", "8d761837043274eea68ed4a26856fc99b8a0c599"},
        {std::string(20, 'a'), "2aad7effe592e9144e79817a53fcde2ca3aabf71"},
        // The words 0x7BF57A7A 0xCC1BE999 0xF975DCE6 0x5522FE81 0xAB78C8D6, each little-endian.
        {"abc", "7a7af57b99e91bcce6dc75f981fe2255d6c878ab"},
        // No block at all: the initial values.
        {"", "0123456789abcdeffedcba9876543210f0e1d2c3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HashHex(c.input), c.digest) << '"' << c.input << '"';
}

TEST(PasswordHash, LastBlockIsZeroFilledWithoutLengthOrExtraBlock)
{
    // Zero bytes added by hand change nothing within the last block...
    EXPECT_EQ(HashHex(std::string(65, 'x')), HashHex(std::string(65, 'x') + std::string(63, '\0')));
    EXPECT_EQ(HashHex("abc"), HashHex(std::string("abc") + std::string(61, '\0')));
    // ...but a 64-byte input is one block: a zero-filled second block is a different hash.
    EXPECT_NE(HashHex(std::string(64, 'x')), HashHex(std::string(64, 'x') + std::string(1, '\0')));
    // Long inputs take as many blocks as they need.
    EXPECT_NE(HashHex(std::string(5000, 'x')), HashHex(std::string(4999, 'x')));
}

TEST(PasswordHash, LoginProof)
{
    uint8_t hash[kPasswordHashSize];
    HashPassword("huntertwo", 9, hash);
    uint8_t proof[kPasswordHashSize];
    HashLoginProof(hash, sizeof hash, proof, 0x12345678, 0x9ABCDEF0);
    EXPECT_EQ(Hex(proof, sizeof proof), "3df0cefa10382b8ab02e9ad6f28fe4b93f2b2f78");

    // The proof is the plain hash of the 28-byte input tokens + hash.
    uint8_t input[28] = {0x78, 0x56, 0x34, 0x12, 0xF0, 0xDE, 0xBC, 0x9A};
    std::copy(hash, hash + sizeof hash, input + 8);
    uint8_t direct[kPasswordHashSize];
    HashPassword(input, sizeof input, direct);
    EXPECT_TRUE(EqualDigests(proof, direct));

    uint8_t swapped[kPasswordHashSize];
    HashLoginProof(hash, sizeof hash, swapped, 0x9ABCDEF0, 0x12345678);
    EXPECT_FALSE(EqualDigests(proof, swapped));
}

TEST(PasswordHash, EqualDigestsComparesEveryByte)
{
    uint8_t a[kPasswordHashSize] = {};
    uint8_t b[kPasswordHashSize] = {};
    EXPECT_TRUE(EqualDigests(a, b));
    for (size_t i = 0; i < kPasswordHashSize; ++i) {
        b[i] = 1;
        EXPECT_FALSE(EqualDigests(a, b)) << i;
        b[i] = 0;
    }
}
