/*
 * Computes the game clients' password digest. CPasswordHasher gathers input into 64-byte blocks
 * and mixes each full block into five running words; Finish zero-fills and mixes a partial last
 * block, then writes the words out. HashPassword feeds one range, HashLoginProof feeds eight token
 * bytes and then the stored hash, and EqualDigests compares two digests byte by byte.
 */
#include "foundation/PasswordHash.h"

#include <cstring>
#include <span>

namespace {

uint32_t RotateLeft(uint32_t v, unsigned bits)
{
    // Reducing to 0..31 and returning v at 0 avoids a shift by 32, which C++ leaves undefined;
    // RotateLeft(1, 35) gives 8.
    bits &= 31;
    return bits == 0 ? v : (v << bits) | (v >> (32 - bits));
}

// Feeds the concatenation of up to two byte ranges through the hash in 64-byte
// blocks, the last one zero-filled, without copying the input anywhere else.
class CPasswordHasher {
public:
    void Add(std::span<const uint8_t> bytes)
    {
        for (uint8_t b : bytes) {
            // A full block is mixed at once, and ProcessBlock sets m_fill back to 0, so a 70-byte
            // input mixes one block here and leaves 6 bytes for Finish.
            m_block[m_fill++] = b;
            if (m_fill == sizeof m_block)
                ProcessBlock();
        }
    }

    void Finish(uint8_t digest[kPasswordHashSize])
    {
        // A last block that would be all zeros is not mixed: an empty input, or one a multiple of
        // 64 bytes long, gets no padding block.
        if (m_fill > 0) {
            std::memset(m_block + m_fill, 0, sizeof m_block - m_fill);
            ProcessBlock();
        }
        // Word i goes to bytes 4i to 4i+3, low byte first.
        for (size_t i = 0; i < 5; ++i)
            for (size_t j = 0; j < 4; ++j)
                digest[i * 4 + j] = static_cast<uint8_t>(m_h[i] >> (8 * j));
    }

private:
    void ProcessBlock()
    {
        uint32_t w[80];
        // The first 16 words are read from the block little-endian.
        for (size_t t = 0; t < 16; ++t)
            w[t] = uint32_t(m_block[4 * t]) | uint32_t(m_block[4 * t + 1]) << 8 |
                   uint32_t(m_block[4 * t + 2]) << 16 | uint32_t(m_block[4 * t + 3]) << 24;
        // The clients rotate the value 1 by the mixed word, not the word by one bit.
        for (size_t t = 16; t < 80; ++t)
            w[t] = RotateLeft(1, w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16]);

        uint32_t a = m_h[0], b = m_h[1], c = m_h[2], d = m_h[3], e = m_h[4];
        // Eighty steps in four runs of twenty, each run with its own mixing function and constant.
        for (size_t t = 0; t < 80; ++t) {
            uint32_t f, k;
            if (t < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999;
            } else if (t < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1;
            } else if (t < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDC;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6;
            }
            uint32_t temp = RotateLeft(a, 5) + f + e + w[t] + k;
            e = d;
            d = c;
            c = RotateLeft(b, 30);
            b = a;
            a = temp;
        }
        // The block's result is added into the running words, which carry over to the next block.
        m_h[0] += a;
        m_h[1] += b;
        m_h[2] += c;
        m_h[3] += d;
        m_h[4] += e;
        m_fill = 0;
    }

    uint32_t m_h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    uint8_t m_block[64];
    size_t m_fill = 0;
};

}  // namespace

void HashPassword(const void* data, size_t length, uint8_t digest[kPasswordHashSize])
{
    CPasswordHasher hasher;
    hasher.Add({static_cast<const uint8_t*>(data), length});
    hasher.Finish(digest);
}

void HashLoginProof(const uint8_t* hash, size_t length, uint8_t digest[kPasswordHashSize],
                    uint32_t token1, uint32_t token2)
{
    // token1 fills bytes 0..3 and token2 bytes 4..7, low byte first; with a 20-byte hash that
    // makes 28 bytes, one zero-filled block.
    uint8_t tokens[8];
    for (size_t j = 0; j < 4; ++j) {
        tokens[j] = static_cast<uint8_t>(token1 >> (8 * j));
        tokens[4 + j] = static_cast<uint8_t>(token2 >> (8 * j));
    }
    CPasswordHasher hasher;
    hasher.Add(tokens);
    hasher.Add({hash, length});
    hasher.Finish(digest);
}

bool EqualDigests(const uint8_t a[kPasswordHashSize], const uint8_t b[kPasswordHashSize])
{
    // Accumulate every difference so the time does not depend on where the first one is.
    volatile uint8_t diff = 0;
    // Every byte is visited; there is no early exit.
    for (size_t i = 0; i < kPasswordHashSize; ++i)
        diff = diff | (a[i] ^ b[i]);
    return diff == 0;
}
