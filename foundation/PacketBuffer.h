// PacketBuffer: one outgoing message of the binary client protocols in a
// 4096-byte block: a 16-bit header word (for game clients the byte 0xFF, then
// the message id), the total length as a little-endian u16 that counts the 4
// header bytes, then the fields. Fields are appended with the bounds-checked
// CBufferedConnection::AppendToPacket and AppendStringToPacket.
#pragma once
#include <cstddef>
#include <cstdint>

class PacketBuffer {
public:
    static constexpr size_t kSize = 4096;
    static constexpr size_t kHeaderSize = 4;

    // Writes the header word's two bytes and sets the length to the header.
    void Begin(uint8_t first, uint8_t second);

    uint16_t GetLength() const;
    void SetLength(uint16_t length);

    uint8_t* Data() { return m_data; }
    const uint8_t* Data() const { return m_data; }

private:
    uint8_t m_data[kSize] = {};
};
