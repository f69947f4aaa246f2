/*
 * Wraps zlib's compress and uncompress, passing the room through a uLongf and copying the length
 * back only on Z_OK.
 */
#include "foundation/Compression.h"

#include <zlib.h>

int SECComp::Compress(uint8_t* destination, size_t& destinationLength, const uint8_t* source,
                      size_t sourceLength) const
{
    uLongf length = destinationLength;
    int result = compress(destination, &length, source, sourceLength);
    if (result == Z_OK)
        destinationLength = length;
    return result;
}

int SECComp::Uncompress(uint8_t* destination, size_t& destinationLength, const uint8_t* source,
                        size_t sourceLength) const
{
    uLongf length = destinationLength;
    int result = uncompress(destination, &length, source, sourceLength);
    if (result == Z_OK)
        destinationLength = length;
    return result;
}
