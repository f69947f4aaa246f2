// SECComp compresses and uncompresses one whole buffer with zlib, for the
// record batches that travel between servers. It keeps no state between calls.
#pragma once

#include <cstddef>
#include <cstdint>

class SECComp {
public:
    SECComp() = default;

    // Deflates the whole source at zlib's default level. On entry
    // destinationLength holds the room in destination; on Z_OK it holds the
    // compressed length. Any failure leaves it unchanged and returns zlib's
    // code (Z_BUF_ERROR when the finished stream does not fit).
    int Compress(uint8_t* destination, size_t& destinationLength, const uint8_t* source, size_t sourceLength) const;

    // Inflates one whole stream. On Z_OK destinationLength holds the plain
    // length; otherwise it is unchanged and zlib's code is returned
    // (Z_BUF_ERROR when the room is too small, Z_DATA_ERROR for corrupt data).
    int Uncompress(uint8_t* destination, size_t& destinationLength, const uint8_t* source, size_t sourceLength) const;
};
