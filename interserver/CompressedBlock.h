// The compressed block that carries many records in one interserver message
// (the login cycle, the database update, the ladder ranking): a u32 compressed
// size, a u32 plain size, a u32 record count, then the zlib data, all
// little-endian and making up the whole payload.
//
// Promises: the reader allocates nothing before the sizes have been checked:
// the compressed size must be the payload less its 12-byte head, and the plain
// size may pass neither kMaxPlainSize nor what zlib can make of the compressed
// bytes (kMaxRatio to one, plus a little). The data must inflate to exactly
// the plain size. A block that fails any check is refused with the reason.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

constexpr size_t kBlockHeaderSize = 12;

struct CompressedBlock {
    uint32_t compressedSize = 0;
    uint32_t count = 0;            // as the sender states it; the reader bounds it
    std::vector<uint8_t> plain;    // the inflated records
};

// The payload for the plain bytes and their record count; empty when zlib fails.
std::vector<uint8_t> EncodeCompressedBlock(std::span<const uint8_t> plain, uint32_t count);

// Reads a payload into block. FALSE, with the reason in error and block's
// plain bytes empty, when it fails a check or does not inflate as stated.
bool DecodeCompressedBlock(std::span<const uint8_t> payload, CompressedBlock& block, std::string& error);

// TRUE when the payload has a whole head that states no compressed or no
// plain bytes.
bool StatesNoBytes(std::span<const uint8_t> payload);

// zlib inflates at most about 1032 bytes from one compressed byte.
constexpr size_t kMaxRatio = 1032;
constexpr size_t kMaxPlainSize = size_t{32} << 20;
