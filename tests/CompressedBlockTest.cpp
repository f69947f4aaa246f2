// The compressed block of the interserver messages: its head, and the checks
// that refuse a block before anything large is allocated or before a wrong
// number of bytes is taken for the records.
#include "interserver/CompressedBlock.h"

#include "tests/support/StreamBytes.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace {

// Packs with zlib's compress into a buffer sized by compressBound. The first test expects
// EncodeCompressedBlock to produce exactly these bytes after its head.
std::vector<uint8_t> Zlib(const std::vector<uint8_t>& plain)
{
    std::vector<uint8_t> out(compressBound(plain.size()));
    uLongf length = out.size();
    EXPECT_EQ(compress(out.data(), &length, plain.data(), plain.size()), Z_OK);
    out.resize(length);
    return out;
}

// A block with a head written by hand around the zlib data.
std::vector<uint8_t> Block(uint32_t compressedSize, uint32_t plainSize, uint32_t count,
                           const std::vector<uint8_t>& data)
{
    StreamBytes bytes;
    // The head fields come in order (compressed size, plain size, record count), followed by the
    // raw data, so a test can write a head that disagrees with its data.
    bytes.U32(compressedSize).U32(plainSize).U32(count).Raw(data.data(), data.size());
    return bytes.Bytes();
}

std::vector<uint8_t> Text(size_t n)
{
    std::vector<uint8_t> plain;
    for (size_t i = 0; i < n; ++i)
        plain.push_back(static_cast<uint8_t>('a' + i * 7 % 23));
    return plain;
}

}  // namespace

TEST(CompressedBlock, EncodesItsHeadAndDecodesToTheSameRecords)
{
    // Empty, one-byte and 20000-byte inputs; even the empty input yields a full head followed by a
    // zlib stream.
    for (const std::vector<uint8_t>& plain : {std::vector<uint8_t>{}, Text(1), Text(20000)}) {
        const std::vector<uint8_t> payload = EncodeCompressedBlock(plain, 7);
        ASSERT_GE(payload.size(), kBlockHeaderSize);
        // The compressed size in the head counts only the bytes after kBlockHeaderSize.
        EXPECT_EQ(payload, Block(static_cast<uint32_t>(payload.size() - kBlockHeaderSize),
                                 static_cast<uint32_t>(plain.size()), 7, Zlib(plain)));
        CompressedBlock block;
        std::string error;
        ASSERT_TRUE(DecodeCompressedBlock(payload, block, error)) << error;
        EXPECT_EQ(block.plain, plain);
        EXPECT_EQ(block.count, 7u);
    }
}

TEST(CompressedBlock, MalformedBlocksAreRefusedWithTheirReason)
{
    const std::vector<uint8_t> plain = Text(3000);
    const std::vector<uint8_t> data = Zlib(plain);
    const uint32_t size = static_cast<uint32_t>(data.size());
    // A megabyte of zeros packs into about a kilobyte.
    const std::vector<uint8_t> zeros = Zlib(std::vector<uint8_t>(1 << 20, 0));
    std::vector<uint8_t> corrupt = data;
    // Flipping a middle byte corrupts the stream, so inflating it fails.
    corrupt[corrupt.size() / 2] ^= 0xFF;
    // 40000 bytes of 0x55 are not zlib data. The case states a matching compressed size, so it is
    // the plain-size limit that refuses it.
    std::vector<uint8_t> bigData(40000, 0x55);

    struct Case {
        const char* what;
        std::vector<uint8_t> payload;
        const char* reason;
    };
    // Each reason is matched as a substring of the error. The bomb case states 100 plain bytes for
    // data that inflates to 1 MiB, and the short-output case states one byte more than the 3000
    // the data holds.
    const Case cases[] = {
        {"shorter than the head", {1, 2, 3, 4, 5}, "shorter than its head"},
        {"compressed size too small", Block(size - 1, 3000, 1, data), "carries"},
        {"compressed size too large", Block(size + 1, 3000, 1, data), "carries"},
        {"plain size no zlib data can reach", Block(size, 0xFFFFFFFF, 1, data), "more than"},
        {"plain size over 32 MiB", Block(40000, (32u << 20) + 1, 1, bigData), "more than"},
        {"decompression bomb", Block(static_cast<uint32_t>(zeros.size()), 100, 1, zeros), "does not inflate"},
        {"short output", Block(size, 3001, 1, data), "inflates to 3000 bytes instead of 3001"},
        {"corrupt data", Block(size, 3000, 1, corrupt), "does not inflate"},
    };
    for (const Case& c : cases) {
        CompressedBlock block;
        // plain is pre-filled so the check below proves that a refused block leaves it empty.
        block.plain = {1};
        std::string error;
        EXPECT_FALSE(DecodeCompressedBlock(c.payload, block, error)) << c.what;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
        EXPECT_TRUE(block.plain.empty()) << c.what;
    }
}

TEST(CompressedBlock, AHeadThatStatesNoBytesIsAnEmptyBlock)
{
    // A head states no bytes when either size is zero. A zero record count with non-zero sizes
    // does not, and three bytes are too short to be a head at all.
    EXPECT_TRUE(StatesNoBytes(Block(0, 10, 1, {})));
    EXPECT_TRUE(StatesNoBytes(Block(10, 0, 1, {})));
    EXPECT_FALSE(StatesNoBytes(Block(1, 1, 0, {})));
    EXPECT_FALSE(StatesNoBytes(std::vector<uint8_t>{0, 0, 0}));
}
