// Inflates arbitrary bytes into a bounded buffer; whatever inflates must
// deflate and inflate back to the same bytes.
#include "foundation/Compression.h"

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> plain(64 * 1024);
    size_t plainLength = plain.size();
    if (SECComp().Uncompress(plain.data(), plainLength, data, size) != Z_OK)
        return 0;
    std::vector<uint8_t> packed(compressBound(plainLength));
    size_t packedLength = packed.size();
    if (SECComp().Compress(packed.data(), packedLength, plain.data(), plainLength) != Z_OK)
        abort();
    std::vector<uint8_t> back(plainLength + 1);
    size_t backLength = back.size();
    if (SECComp().Uncompress(back.data(), backLength, packed.data(), packedLength) != Z_OK ||
        backLength != plainLength || memcmp(back.data(), plain.data(), plainLength) != 0)
        abort();
    return 0;
}
