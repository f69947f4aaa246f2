// Reads the fields of a received Battle.net message payload in order. Every
// read is bounded by the payload: a fixed-width field that does not fit marks
// the reader failed, and a string without its NUL ends at the payload's end.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

class BnetPayloadReader {
public:
    BnetPayloadReader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    uint32_t U32()
    {
        const uint8_t* p = Take(4);
        return p ? p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24 : 0;
    }
    // n bytes in place, or NULL (and failed) when fewer remain.
    const uint8_t* Take(size_t n)
    {
        if (!m_ok || Remaining() < n) {
            m_ok = false;
            return nullptr;
        }
        const uint8_t* p = m_data + m_pos;
        m_pos += n;
        return p;
    }
    std::string Str()
    {
        const char* start = reinterpret_cast<const char*>(m_data + m_pos);
        size_t n = strnlen(start, Remaining());
        std::string s(start, n);
        m_pos += n < Remaining() ? n + 1 : n;
        return s;
    }
    // TRUE while a string (possibly empty) is left to read.
    bool HasMore() const { return m_pos < m_size; }
    size_t Remaining() const { return m_size - m_pos; }
    bool Ok() const { return m_ok; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
    bool m_ok = true;
};
