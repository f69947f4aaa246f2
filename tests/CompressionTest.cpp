/*
 * Tests the SECComp wrapper over zlib. Compress and Uncompress take an output buffer with an
 * in/out length and return zlib's status code; on success the length becomes the number of bytes
 * written. Sample builds 5000 bytes of a 13-letter repeating pattern, and Compressed packs it with
 * SECComp itself. The tests check round trips, and that failing calls leave the caller's length as
 * it was.
 */
#include "foundation/Compression.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

namespace {

std::vector<uint8_t> Sample()
{
    std::vector<uint8_t> plain;
    for (int i = 0; i < 5000; ++i)
        plain.push_back(static_cast<uint8_t>((i * 7) % 13 + 'a'));
    return plain;
}

std::vector<uint8_t> Compressed(const std::vector<uint8_t>& plain)
{
    std::vector<uint8_t> out(compressBound(plain.size()));
    size_t length = out.size();
    EXPECT_EQ(SECComp().Compress(out.data(), length, plain.data(), plain.size()), Z_OK);
    out.resize(length);
    return out;
}

}  // namespace

TEST(Compression, BuffersRoundTripWithTheirLengths)
{
    for (const std::vector<uint8_t>& plain : {std::vector<uint8_t>{}, std::vector<uint8_t>{42}, Sample()}) {
        std::vector<uint8_t> packed = Compressed(plain);
        // One spare byte, so a successful Uncompress must shrink the length to the real size.
        std::vector<uint8_t> back(plain.size() + 1);
        size_t length = back.size();
        ASSERT_EQ(SECComp().Uncompress(back.data(), length, packed.data(), packed.size()), Z_OK);
        back.resize(length);
        EXPECT_EQ(back, plain);
    }
}

TEST(Compression, FailuresReturnZlibsCodeAndKeepTheCallersLength)
{
    const std::vector<uint8_t> plain = Sample();
    const std::vector<uint8_t> packed = Compressed(plain);
    std::vector<uint8_t> room(plain.size());

    size_t length = 4;
    EXPECT_EQ(SECComp().Compress(room.data(), length, plain.data(), plain.size()), Z_BUF_ERROR);
    EXPECT_EQ(length, 4u);

    length = plain.size() - 1;
    EXPECT_EQ(SECComp().Uncompress(room.data(), length, packed.data(), packed.size()), Z_BUF_ERROR);
    EXPECT_EQ(length, plain.size() - 1);

    std::vector<uint8_t> corrupt = packed;
    corrupt[corrupt.size() / 2] ^= 0xFF;
    // Zeroing the first byte breaks the zlib header, which makes the result Z_DATA_ERROR
    // specifically.
    corrupt[0] = 0x00;
    length = room.size();
    EXPECT_EQ(SECComp().Uncompress(room.data(), length, corrupt.data(), corrupt.size()), Z_DATA_ERROR);
    EXPECT_EQ(length, room.size());

    // A stream cut short is not taken as complete.
    length = room.size();
    // Only the first half of a valid stream is given.
    EXPECT_NE(SECComp().Uncompress(room.data(), length, packed.data(), packed.size() / 2), Z_OK);
    EXPECT_EQ(length, room.size());
}
