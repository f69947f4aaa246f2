// The byte layout of every stored and transmitted record: little-endian integers,
// length-prefixed texts and element counts. The reader checks every length and
// count against the bytes that remain before it allocates, and throws
// ArchiveError on short or malformed input.
#pragma once
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

class ArchiveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ArchiveWriter {
public:
    void WriteU8(uint8_t v);
    void WriteU16(uint16_t v);
    void WriteU32(uint32_t v);
    void WriteI32(int32_t v) { WriteU32(static_cast<uint32_t>(v)); }
    void WriteU64(uint64_t v);
    void WriteDouble(double v);
    void WriteBytes(const void* data, size_t n);
    // Length (u8 below 255; 0xFF + u16 below 0xFFFE; else 0xFF, 0xFFFF, u32), then the bytes.
    void WriteString(const std::string& s);
    // u16 below 0xFFFF, else 0xFFFF + u32.
    void WriteCount(uint32_t n);

    const std::vector<uint8_t>& Bytes() const { return m_bytes; }
    std::vector<uint8_t> Take() { return std::move(m_bytes); }

private:
    std::vector<uint8_t> m_bytes;
};

class ArchiveReader {
public:
    explicit ArchiveReader(std::span<const uint8_t> data) : m_data(data) {}

    uint8_t ReadU8();
    uint16_t ReadU16();
    uint32_t ReadU32();
    int32_t ReadI32() { return static_cast<int32_t>(ReadU32()); }
    uint64_t ReadU64();
    double ReadDouble();
    void ReadBytes(void* out, size_t n);
    std::string ReadString();
    // A count of elements, each of which needs at least minElementBytes bytes;
    // a count that the remaining bytes cannot hold throws.
    uint32_t ReadCount(size_t minElementBytes = 1);

    size_t Remaining() const { return m_data.size() - m_pos; }
    size_t Position() const { return m_pos; }
    bool AtEnd() const { return m_pos == m_data.size(); }

private:
    void Need(size_t n) const;

    std::span<const uint8_t> m_data;
    size_t m_pos = 0;
};
