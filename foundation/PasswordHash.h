// The game clients' password hash: a variant of SHA-1 with its own message
// expansion and zero-fill padding, reproduced bit for bit, and the login proof
// over the two tokens of a logon and a stored password hash. Digests are 20
// bytes: the five result words in order, each little-endian.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t kPasswordHashSize = 20;

// The digest of length bytes of data (length 0 gives the initial values).
void HashPassword(const void* data, size_t length, uint8_t digest[kPasswordHashSize]);
// The digest over token1 and token2 (each little-endian) followed by length
// bytes of hash; a logon passes the 20-byte stored password hash.
void HashLoginProof(const uint8_t* hash, size_t length, uint8_t digest[kPasswordHashSize],
                    uint32_t token1, uint32_t token2);
// TRUE when all 20 bytes are equal; takes the same time wherever they differ.
bool EqualDigests(const uint8_t a[kPasswordHashSize], const uint8_t b[kPasswordHashSize]);
