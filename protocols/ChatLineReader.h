// CChatLineReader: assembles the lines a terminal client types at the chat
// gateway, one byte at a time. A line ends at CR or at the byte 0x03; LF, the
// other bytes below 11 and the bytes 0x80-0xFF are dropped; telnet commands
// (IAC with a verb and its option, IAC SB ... IAC SE, two-byte commands) are
// skipped whole, so no option byte leaks into a line or ends one. A line never
// grows past kMaxLineLength bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

class CChatLineReader {
public:
    static constexpr size_t kMaxLineLength = 4096;

    enum class Result {
        None,     // the byte was taken (or skipped); the line goes on
        Line,     // the byte ended the line, which GetLine holds
        TooLong,  // the byte would have made the line longer than kMaxLineLength
    };

    Result Feed(uint8_t byte);
    const std::string& GetLine() const { return m_line; }
    void ClearLine() { m_line.clear(); }

private:
    enum class Telnet { Data, Command, Option, Subnegotiation, SubnegotiationCommand };

    Result FeedData(uint8_t byte);

    Telnet m_telnet = Telnet::Data;
    std::string m_line;
};
