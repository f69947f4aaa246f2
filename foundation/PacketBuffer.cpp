/*
 * The header word sits in bytes 0 and 1, and the length in bytes 2 and 3, low byte first.
 */
#include "foundation/PacketBuffer.h"

void PacketBuffer::Begin(uint8_t first, uint8_t second)
{
    m_data[0] = first;
    m_data[1] = second;
    SetLength(kHeaderSize);
}

uint16_t PacketBuffer::GetLength() const
{
    // Bytes 0x10 then 0x02 read as 0x0210, that is 528.
    return static_cast<uint16_t>(m_data[2] | (m_data[3] << 8));
}

void PacketBuffer::SetLength(uint16_t length)
{
    m_data[2] = static_cast<uint8_t>(length);
    m_data[3] = static_cast<uint8_t>(length >> 8);
}
