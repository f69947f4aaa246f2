// Little-endian field writers for the payload of a Battle.net reply, and the
// list rule of the replies: whole entries are added while the message stays
// within its 4096 bytes, and the count word is patched to the entries added.
#pragma once
#include "foundation/PacketBuffer.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using BnetBytes = std::vector<uint8_t>;

// The most payload one message holds.
inline constexpr size_t kBnetMaxPayload = PacketBuffer::kSize - PacketBuffer::kHeaderSize;

inline void PutU16(BnetBytes& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

inline void PutU32(BnetBytes& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline void PutZeros(BnetBytes& out, size_t n)
{
    out.insert(out.end(), n, 0);
}

// The text and its NUL.
inline void PutStr(BnetBytes& out, const std::string& text)
{
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

inline void PatchU32(BnetBytes& out, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// Appends the entry when the payload, with reserve bytes still to follow, stays
// within one message; FALSE (nothing appended) otherwise.
inline bool PutEntry(BnetBytes& out, const BnetBytes& entry, size_t reserve = 0)
{
    if (out.size() + entry.size() + reserve > kBnetMaxPayload)
        return false;
    out.insert(out.end(), entry.begin(), entry.end());
    return true;
}
