/*
 * Splits a terminal's byte stream into lines with a small state machine: Feed skips telnet
 * commands by state and passes the remaining bytes to FeedData, which builds the line.
 */
#include "protocols/ChatLineReader.h"

namespace {

// Telnet command bytes.
constexpr uint8_t kIac = 0xFF;
constexpr uint8_t kSubnegotiationEnd = 0xF0;
constexpr uint8_t kSubnegotiationBegin = 0xFA;
constexpr uint8_t kFirstVerb = 0xFB;  // WILL, WONT, DO, DONT: each takes an option byte
constexpr uint8_t kFirstCommand = 0xF0;

constexpr uint8_t kLineEndCr = 13;
constexpr uint8_t kLineEndEtx = 0x03;

}  // namespace

CChatLineReader::Result CChatLineReader::Feed(uint8_t byte)
{
    switch (m_telnet) {
    case Telnet::Data:
        if (byte == kIac) {
            m_telnet = Telnet::Command;
            return Result::None;
        }
        return FeedData(byte);
    case Telnet::Command:
        m_telnet = Telnet::Data;
        // 0xFB-0xFE take one option byte; IAC IAC is skipped as a whole.
        if (byte >= kFirstVerb && byte != kIac)
            m_telnet = Telnet::Option;
        else if (byte == kSubnegotiationBegin)
            m_telnet = Telnet::Subnegotiation;
        else if (byte < kFirstCommand)
            return FeedData(byte);  // not a telnet client: the lone 0xFF is dropped, the byte counts
        return Result::None;
    case Telnet::Option:
        m_telnet = Telnet::Data;
        return Result::None;
    case Telnet::Subnegotiation:
        // Everything up to IAC SE is skipped; IAC followed by any other byte stays in the
        // subnegotiation.
        if (byte == kIac)
            m_telnet = Telnet::SubnegotiationCommand;
        return Result::None;
    case Telnet::SubnegotiationCommand:
        m_telnet = byte == kSubnegotiationEnd ? Telnet::Data : Telnet::Subnegotiation;
        return Result::None;
    }
    return Result::None;
}

CChatLineReader::Result CChatLineReader::FeedData(uint8_t byte)
{
    // CR or 0x03 ends the line even when the line is empty.
    if (byte == kLineEndCr || byte == kLineEndEtx)
        return Result::Line;
    if (byte <= 10 || byte >= 0x80)
        return Result::None;
    // Checked before the append: the 4097th kept byte yields TooLong, and the line keeps its 4096
    // bytes.
    if (m_line.size() >= kMaxLineLength)
        return Result::TooLong;
    m_line.push_back(static_cast<char>(byte));
    return Result::None;
}
