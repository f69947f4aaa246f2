/*
 * Encodes and decodes the frame of the main-server link. ScanFrame reads the 8-byte little-endian
 * header at the front of received bytes and reports whether the whole payload has arrived.
 * BuildFrame writes the same header in front of a payload. PayloadText reads a NUL-ended name out
 * of a payload. GetU32 and PutU32 are the one byte-order codec both directions share.
 */
#include "interserver/MainServerFrame.h"

#include <algorithm>
#include <string_view>

namespace {
uint32_t GetU32(const uint8_t* p)
{
    // The top byte is widened to uint32_t before the shift by 24, so a byte of 0x80 or more cannot
    // overflow a promoted int.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void PutU32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
}  // namespace

FrameScan ScanFrame(std::span<const uint8_t> bytes, FrameHeader* header)
{
    if (bytes.size() < kFrameHeaderSize)
        return FrameScan::NeedMore;
    header->type = GetU32(bytes.data());
    header->length = GetU32(bytes.data() + 4);
    if (header->length > kMaxFramePayload)
        return FrameScan::TooLong;
    // The subtraction cannot wrap because the size was checked against the header first. For
    // example, 20 bytes with length 12 gives Complete, and with length 13 gives NeedMore.
    return bytes.size() - kFrameHeaderSize >= header->length ? FrameScan::Complete : FrameScan::NeedMore;
}

std::vector<uint8_t> BuildFrame(uint32_t type, std::span<const uint8_t> payload)
{
    if (payload.size() > kMaxFramePayload)
        return {};
    std::vector<uint8_t> frame;
    frame.reserve(kFrameHeaderSize + payload.size());
    PutU32(frame, type);
    PutU32(frame, static_cast<uint32_t>(payload.size()));
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

std::string_view PayloadText(std::span<const uint8_t> payload)
{
    const auto end = std::find(payload.begin(), payload.end(), uint8_t{0});
    return {reinterpret_cast<const char*>(payload.data()), static_cast<size_t>(end - payload.begin())};
}
