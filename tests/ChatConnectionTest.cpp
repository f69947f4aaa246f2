#include "protocols/ChatLineReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// The lines the reader gives for the bytes, and what is left unfinished.
struct Assembled {
    std::vector<std::string> lines;
    std::string rest;
    bool tooLong = false;
};

Assembled Assemble(const std::string& bytes)
{
    CChatLineReader reader;
    Assembled out;
    for (char c : bytes) {
        switch (reader.Feed(static_cast<uint8_t>(c))) {
        case CChatLineReader::Result::Line:
            out.lines.push_back(reader.GetLine());
            reader.ClearLine();
            break;
        case CChatLineReader::Result::TooLong:
            out.tooLong = true;
            return out;
        case CChatLineReader::Result::None:
            break;
        }
    }
    out.rest = reader.GetLine();
    return out;
}

}  // namespace

TEST(ChatLineReader, LineEndsAndDroppedBytes)
{
    const struct {
        const char* what;
        std::string bytes;
        std::vector<std::string> lines;
        std::string rest;
    } cases[] = {
        {"CR LF is one line end", "Bob\r\nhi\r\n", {"Bob", "hi"}, ""},
        {"a lone LF does not end a line", "Bob\nhi\r", {"Bobhi"}, ""},
        {"0x03 ends a line", "Bob\x03pw\x03", {"Bob", "pw"}, ""},
        {"CR NUL of telnet clients", "a\r\0b\r\0"s, {"a", "b"}, ""},
        {"empty lines", "\r\r\n\r", {"", "", ""}, ""},
        {"bytes 0-10 dropped", "a\0\x01\x02\x04\x08\x09\x0A" "b\r"s, {"ab"}, ""},
        {"bytes 11, 12, 14-31 and DEL are kept", "a\x0B\x0C\x0E\x1F\x7Fz\r", {"a\x0B\x0C\x0E\x1F\x7Fz"}, ""},
        {"bytes 0x80-0xFE dropped", "\x80g\xE4r\xFEn\r", {"grn"}, ""},
        {"unfinished line stays", "one\rtwo", {"one"}, "two"},
    };
    for (const auto& c : cases) {
        Assembled got = Assemble(c.bytes);
        EXPECT_EQ(got.lines, c.lines) << c.what;
        EXPECT_EQ(got.rest, c.rest) << c.what;
        EXPECT_FALSE(got.tooLong) << c.what;
    }
}

TEST(ChatLineReader, TelnetCommandsAreSkippedWhole)
{
    const struct {
        const char* what;
        std::string bytes;
        std::vector<std::string> lines;
        std::string rest;
    } cases[] = {
        // The option bytes 3 (suppress go-ahead) and 13 would otherwise end a line,
        // 0x18 (terminal type), 0x1F (window size) and 0x22 (line mode) join it.
        {"IAC DO suppress-go-ahead", "ab\xFF\xFD\x03" "cd\r", {"abcd"}, ""},
        {"IAC WILL/WONT/DONT with printable options",
         "\xFF\xFB\x18\xFF\xFC\x1F\xFF\xFE\x22" "x\xFF\xFB\x0D" "y\r", {"xy"}, ""},
        {"IAC IAC is a data byte 0xFF, dropped", "a\xFF\xFF" "b\r", {"ab"}, ""},
        {"two-byte commands", "a\xFF\xF1\xFF\xF4\xFF\xF9" "b\r", {"ab"}, ""},
        {"subnegotiation up to IAC SE", "a\xFF\xFA\x1F\x00\x50\x0D\x03\xFF\xFF\x41\xFF\xF0" "b\r"s, {"ab"}, ""},
        {"a lone 0xFF before a plain byte", "a\xFF" "b\xFF\r", {"ab"}, ""},
        {"a command split over line parts", "x\xFF", {}, "x"},
        {"a verb at the end waits for its option", "x\xFF\xFD", {}, "x"},
    };
    for (const auto& c : cases) {
        Assembled got = Assemble(c.bytes);
        EXPECT_EQ(got.lines, c.lines) << c.what;
        EXPECT_EQ(got.rest, c.rest) << c.what;
    }
}

TEST(ChatLineReader, LineCap)
{
    const size_t cap = CChatLineReader::kMaxLineLength;
    Assembled atCap = Assemble(std::string(cap, 'x') + "\r");
    ASSERT_EQ(atCap.lines.size(), 1u);
    EXPECT_EQ(atCap.lines[0].size(), cap);
    EXPECT_FALSE(atCap.tooLong);

    // Dropped bytes and telnet commands do not count toward the cap.
    Assembled padded = Assemble(std::string(cap, 'x') + "\n\x80\xFF\xFD\x01\r");
    EXPECT_EQ(padded.lines.size(), 1u);
    EXPECT_FALSE(padded.tooLong);

    EXPECT_TRUE(Assemble(std::string(cap + 1, 'x') + "\r").tooLong);

    CChatLineReader reader;
    for (size_t i = 0; i < cap; ++i)
        ASSERT_EQ(reader.Feed('x'), CChatLineReader::Result::None);
    EXPECT_EQ(reader.Feed('x'), CChatLineReader::Result::TooLong);
    EXPECT_EQ(reader.GetLine().size(), cap);
}
