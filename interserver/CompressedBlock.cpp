/*
 * Builds and reads the blocks that carry record batches between servers: a 12-byte head of three
 * little-endian u32 values and the zlib data. EncodeCompressedBlock compresses into a buffer sized
 * by compressBound and writes the head only once the real compressed size is known;
 * DecodeCompressedBlock checks the head against the payload before it allocates and inflates.
 */
#include "interserver/CompressedBlock.h"

#include "foundation/Compression.h"
#include "platform/AsciiString.h"

#include <zlib.h>

#include <algorithm>

namespace {

uint32_t GetU32(const uint8_t* p)
{
    // p[3] is widened first: promoted to int, a byte of 128 or more shifted by 24 would reach the
    // sign bit.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void PutU32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

std::vector<uint8_t> EncodeCompressedBlock(std::span<const uint8_t> plain, uint32_t count)
{
    std::vector<uint8_t> payload(kBlockHeaderSize + compressBound(plain.size()));
    // In: the room after the head; out: the bytes zlib wrote, used to trim the payload and fill
    // the head.
    size_t compressedSize = payload.size() - kBlockHeaderSize;
    // zlib wants a source even for no bytes.
    const uint8_t none = 0;
    if (SECComp().Compress(payload.data() + kBlockHeaderSize, compressedSize, plain.empty() ? &none : plain.data(),
                           plain.size()) != Z_OK)
        return {};
    payload.resize(kBlockHeaderSize + compressedSize);
    PutU32(payload.data(), static_cast<uint32_t>(compressedSize));
    PutU32(payload.data() + 4, static_cast<uint32_t>(plain.size()));
    PutU32(payload.data() + 8, count);
    return payload;
}

bool StatesNoBytes(std::span<const uint8_t> payload)
{
    // Tests the head alone without inflating; a payload shorter than the head never counts as
    // stating no bytes.
    return payload.size() >= kBlockHeaderSize && (GetU32(payload.data()) == 0 || GetU32(payload.data() + 4) == 0);
}

bool DecodeCompressedBlock(std::span<const uint8_t> payload, CompressedBlock& block, std::string& error)
{
    // Cleared first so that every refusal below leaves no plain bytes.
    block.plain.clear();
    if (payload.size() < kBlockHeaderSize) {
        error = FormatString("a block of %zu bytes is shorter than its head", payload.size());
        return false;
    }
    block.compressedSize = GetU32(payload.data());
    const uint32_t plainSize = GetU32(payload.data() + 4);
    block.count = GetU32(payload.data() + 8);
    const std::span<const uint8_t> data = payload.subspan(kBlockHeaderSize);
    if (block.compressedSize != data.size()) {
        error = FormatString("the block states %u compressed bytes but carries %zu", block.compressedSize,
                             data.size());
        return false;
    }
    // The bound grows with the compressed bytes: 10 of them allow at most 1032 * 10 + 64 = 10384
    // plain bytes, and no block may state more than 32 MiB.
    const size_t limit = std::min(kMaxPlainSize, kMaxRatio * data.size() + 64);
    if (plainSize > limit) {
        error = FormatString("the block states %u plain bytes, more than %zu compressed bytes can hold", plainSize,
                             data.size());
        return false;
    }
    // One byte more than stated, so that data which inflates to more is told apart.
    std::vector<uint8_t> plain(size_t{plainSize} + 1);
    size_t plainLength = plain.size();
    const int result = SECComp().Uncompress(plain.data(), plainLength, data.data(), data.size());
    // A Z_OK result with another length catches data that inflates short or fills the extra byte.
    if (result != Z_OK || plainLength != plainSize) {
        error = result != Z_OK ? FormatString("the block does not inflate to its %u plain bytes (zlib %d)",
                                              plainSize, result)
                               : FormatString("the block inflates to %zu bytes instead of %u", plainLength,
                                              plainSize);
        return false;
    }
    plain.resize(plainSize);
    block.plain = std::move(plain);
    return true;
}
