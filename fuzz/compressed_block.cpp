// Arbitrary bytes twice: as zlib data inflated into a bounded buffer (whatever
// inflates must deflate and inflate back to the same bytes), and as the
// payload of a compressed block of the interserver messages (a block that is
// taken must encode and decode again to the same records, and its plain bytes
// are read as user records the way the readers do).
#include "foundation/Compression.h"
#include "interserver/CompressedBlock.h"
#include "platform/Archive.h"
#include "records/TrackerUser.h"

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void CheckZlib(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> plain(64 * 1024);
    size_t plainLength = plain.size();
    if (SECComp().Uncompress(plain.data(), plainLength, data, size) != Z_OK)
        return;
    std::vector<uint8_t> packed(compressBound(plainLength));
    size_t packedLength = packed.size();
    if (SECComp().Compress(packed.data(), packedLength, plain.data(), plainLength) != Z_OK)
        abort();
    std::vector<uint8_t> back(plainLength + 1);
    size_t backLength = back.size();
    if (SECComp().Uncompress(back.data(), backLength, packed.data(), packedLength) != Z_OK ||
        backLength != plainLength || memcmp(back.data(), plain.data(), plainLength) != 0)
        abort();
}

void CheckBlock(const uint8_t* data, size_t size)
{
    CompressedBlock block;
    std::string error;
    if (!DecodeCompressedBlock({data, size}, block, error))
        return;
    CompressedBlock again;
    if (!DecodeCompressedBlock(EncodeCompressedBlock(block.plain, block.count), again, error) ||
        again.plain != block.plain || again.count != block.count)
        abort();
    ArchiveReader in(block.plain);
    for (uint32_t i = 0; i < block.count; ++i) {
        CTrackerUser record;
        if (!record.Load(in))
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CheckZlib(data, size);
    CheckBlock(data, size);
    return 0;
}
