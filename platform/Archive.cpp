/*
 * Serializes integers little-endian, doubles by their raw bits, texts and counts with escalating
 * length prefixes. The reader walks a span with a cursor and checks every length against the
 * remaining bytes, throwing ArchiveError instead of reading past the end.
 */
#include "platform/Archive.h"

#include <cstring>

void ArchiveWriter::WriteU8(uint8_t v)
{
    m_bytes.push_back(v);
}

void ArchiveWriter::WriteU16(uint16_t v)
{
    // The low byte goes first, so 0x1234 is written as 0x34 0x12.
    m_bytes.push_back(static_cast<uint8_t>(v));
    m_bytes.push_back(static_cast<uint8_t>(v >> 8));
}

void ArchiveWriter::WriteU32(uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        m_bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void ArchiveWriter::WriteU64(uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        m_bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void ArchiveWriter::WriteDouble(double v)
{
    uint64_t bits;
    static_assert(sizeof bits == sizeof v);
    // Copying the bits keeps the exact double, including NaN and sign, without aliasing casts.
    std::memcpy(&bits, &v, sizeof bits);
    WriteU64(bits);
}

void ArchiveWriter::WriteBytes(const void* data, size_t n)
{
    const auto* p = static_cast<const uint8_t*>(data);
    m_bytes.insert(m_bytes.end(), p, p + n);
}

void ArchiveWriter::WriteString(const std::string& s)
{
    size_t n = s.size();
    // A 300-byte text is written as 0xFF, then 0x2C 0x01, then its bytes, for a 3-byte prefix.
    if (n < 0xFF) {
        WriteU8(static_cast<uint8_t>(n));
    } else if (n < 0xFFFE) {
        WriteU8(0xFF);
        WriteU16(static_cast<uint16_t>(n));
    } else {
        WriteU8(0xFF);
        WriteU16(0xFFFF);
        WriteU32(static_cast<uint32_t>(n));
    }
    WriteBytes(s.data(), n);
}

void ArchiveWriter::WriteCount(uint32_t n)
{
    // A count of 70000 is written as 0xFFFF followed by a u32, six bytes in all.
    if (n < 0xFFFF) {
        WriteU16(static_cast<uint16_t>(n));
    } else {
        WriteU16(0xFFFF);
        WriteU32(n);
    }
}

void ArchiveReader::Need(size_t n) const
{
    // The check runs before any byte is read, so a failed read leaves the cursor where it was.
    if (n > Remaining())
        throw ArchiveError("archive: read past the end of the data");
}

uint8_t ArchiveReader::ReadU8()
{
    Need(1);
    return m_data[m_pos++];
}

uint16_t ArchiveReader::ReadU16()
{
    Need(2);
    // The bytes are promoted to int before the shift, so the high byte is not lost.
    uint16_t v = static_cast<uint16_t>(m_data[m_pos] | (m_data[m_pos + 1] << 8));
    m_pos += 2;
    return v;
}

uint32_t ArchiveReader::ReadU32()
{
    Need(4);
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(m_data[m_pos + i]) << (8 * i);
    m_pos += 4;
    return v;
}

uint64_t ArchiveReader::ReadU64()
{
    Need(8);
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v |= static_cast<uint64_t>(m_data[m_pos + i]) << (8 * i);
    m_pos += 8;
    return v;
}

double ArchiveReader::ReadDouble()
{
    uint64_t bits = ReadU64();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

void ArchiveReader::ReadBytes(void* out, size_t n)
{
    Need(n);
    // A zero-length read skips memcpy, whose pointers must not be null even for zero bytes.
    if (n > 0)
        std::memcpy(out, m_data.data() + m_pos, n);
    m_pos += n;
}

std::string ArchiveReader::ReadString()
{
    size_t n = ReadU8();
    if (n == 0xFF) {
        n = ReadU16();
        if (n == 0xFFFF)
            n = ReadU32();
    }
    // A declared length beyond the data throws here, before the string is allocated.
    Need(n);
    std::string s(reinterpret_cast<const char*>(m_data.data() + m_pos), n);
    m_pos += n;
    return s;
}

uint32_t ArchiveReader::ReadCount(size_t minElementBytes)
{
    uint32_t n = ReadU16();
    if (n == 0xFFFF)
        n = ReadU32();
    // The 64-bit multiply cannot overflow. A count of 10 with 4 bytes per element needs 40 bytes,
    // so it throws when 30 remain.
    if (minElementBytes > 0 && static_cast<uint64_t>(n) * minElementBytes > Remaining())
        throw ArchiveError("archive: element count larger than the data");
    return n;
}
