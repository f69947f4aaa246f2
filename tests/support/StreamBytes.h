// Builds archive bytes by hand, field by field, so tests can state an expected
// stream without going through the archive writer under test.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

class StreamBytes {
public:
    StreamBytes& U8(uint8_t v)
    {
        m_bytes.push_back(v);
        return *this;
    }
    StreamBytes& U16(uint16_t v) { return U8(static_cast<uint8_t>(v)).U8(static_cast<uint8_t>(v >> 8)); }
    StreamBytes& U32(uint32_t v) { return U16(static_cast<uint16_t>(v)).U16(static_cast<uint16_t>(v >> 16)); }
    // A text: u8 length below 255, else 0xFF and a u16 length below 0xFFFE,
    // else 0xFF, 0xFFFF and a u32 length; then the characters.
    StreamBytes& Text(const std::string& s)
    {
        if (s.size() < 0xFF) {
            U8(static_cast<uint8_t>(s.size()));
        } else if (s.size() < 0xFFFE) {
            U8(0xFF).U16(static_cast<uint16_t>(s.size()));
        } else {
            U8(0xFF).U16(0xFFFF).U32(static_cast<uint32_t>(s.size()));
        }
        return Raw(s);
    }
    StreamBytes& Count(uint32_t n) { return n < 0xFFFF ? U16(static_cast<uint16_t>(n)) : U16(0xFFFF).U32(n); }
    StreamBytes& Raw(const std::string& s)
    {
        m_bytes.insert(m_bytes.end(), s.begin(), s.end());
        return *this;
    }
    StreamBytes& Raw(const uint8_t* data, size_t n)
    {
        m_bytes.insert(m_bytes.end(), data, data + n);
        return *this;
    }
    StreamBytes& Fill(uint8_t v, size_t n)
    {
        m_bytes.insert(m_bytes.end(), n, v);
        return *this;
    }

    const std::vector<uint8_t>& Bytes() const { return m_bytes; }
    size_t Size() const { return m_bytes.size(); }

private:
    std::vector<uint8_t> m_bytes;
};
