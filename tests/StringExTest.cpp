/*
 * Checks the string and utility helpers against fixed tables of inputs and expected outputs. The
 * first group covers field extraction from a delimited record, the delimiter shared by all
 * CStringEx objects, and substring and builder helpers. The second group checks socket error
 * texts, FILETIME conversion, finding a data file's time regardless of case, and a tree node's
 * default item. The UtilitiesTest cases share PumpTest's log, so each one can assert how many
 * lines a call logged. Tests that change global state (the delimiter, the data directory) set it
 * back before they end.
 */
#include "foundation/ServerConfig.h"
#include "foundation/StringEx.h"
#include "foundation/TreeObject.h"
#include "foundation/Utilities.h"
#include "platform/Clock.h"
#include "platform/NetErrors.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/TestDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>

namespace {

// Joins the two 32-bit halves into one 64-bit tick count, with the high half shifted up 32 bits,
// so one number can be compared.
uint64_t Value(const FILETIME& ft)
{
    return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

TEST(StringEx, FieldsOfADelimitedRecord)
{
    // Each row is a record, an inclusive field range and the expected joined result. A last index
    // of -1 means the rest of the record.
    const struct {
        const char* text;
        int first, last;
        const char* fields;
    } table[] = {
        {"a|b|c", 1, 1, "b"},
        {"a|b|c", 0, -1, "a|b|c"},
        {"a|b|c", 1, -1, "b|c"},
        {"a|b|c", 0, 0, "a"},
        {"a|b|c", 2, 2, "c"},
        {"a|b|c", 1, 4, "b|c||"},  // two missing fields at the end
        {"a|b|c", 2, 3, "c|"},
        {"a|b|c", 3, 3, ""},
        {"a|b|c", 5, 6, "|"},      // beyond the end: the missing fields only
        {"a|b|c", -1, 2, ""},
        {"a|b|c", 2, 1, ""},
        {"a||c|", 1, 1, ""},
        {"a||c|", 2, -1, "c|"},
        {"", 0, -1, ""},
        {"", 0, 2, "||"},
        {"|", 1, 1, ""},
    };
    for (const auto& row : table)
        EXPECT_EQ(CStringEx(row.text).GetFields(row.first, row.last), row.fields)
            << row.text << " " << row.first << ".." << row.last;
}

TEST(StringEx, PerCallDelimiterIsPutBack)
{
    // The delimiter is shared by every CStringEx, so this test starts from the default and puts it
    // back at the end.
    ASSERT_EQ(CStringEx::GetDelimiter(), '|');
    EXPECT_EQ(CStringEx("x,y").GetField(1, ','), "y");
    EXPECT_EQ(CStringEx::GetDelimiter(), '|');
    EXPECT_EQ(CStringEx("1 2 3 4").GetFieldRange(1, 2, ' '), "2 3");
    EXPECT_EQ(CStringEx::GetDelimiter(), '|');
    // SetDelimiter changes the shared delimiter, so a call with no delimiter now splits on ';'. An
    // explicit '|' still applies to that one call only.
    CStringEx::SetDelimiter(';');
    EXPECT_EQ(CStringEx("p;q").GetFields(1, 1), "q");
    EXPECT_EQ(CStringEx("a|b").GetField(0, '|'), "a");
    EXPECT_EQ(CStringEx::GetDelimiter(), ';');
    // Restoring '|' keeps later tests, which rely on the default, from splitting on ';'.
    CStringEx::SetDelimiter('|');
}

TEST(StringEx, CopiesAndBuilders)
{
    CStringEx s("abcdef");
    EXPECT_EQ(s.Left(3), "abc");
    EXPECT_EQ(s.Left(10), "abcdef");
    // Out-of-range arguments are clamped rather than rejected: a negative length gives "", a
    // negative start reads from 0, and a start past the end gives "".
    EXPECT_EQ(s.Left(-1), "");
    EXPECT_EQ(s.Mid(4), "ef");
    EXPECT_EQ(s.Mid(6), "");
    EXPECT_EQ(s.Mid(9), "");
    EXPECT_EQ(s.Mid(-2), "abcdef");
    EXPECT_EQ(s.Mid(1, 2), "bc");
    EXPECT_EQ(s.Mid(4, 10), "ef");
    EXPECT_EQ(s.Mid(2, -1), "");
    EXPECT_EQ(CStringEx::FromInt(-42), "-42");
    EXPECT_EQ(CStringEx::FromDouble(0.5), "0.5");
    EXPECT_EQ(CStringEx::FromDouble(1e20), "1e+20");
    EXPECT_EQ(CStringEx::Repeat('-', 4), "----");
    EXPECT_EQ(CStringEx::Repeat('-', 0), "");
}

class UtilitiesTest : public PumpTest {};

TEST_F(UtilitiesTest, SocketErrorTexts)
{
    EXPECT_EQ(GetSocketErrorText(0), "No error occurred!");
    EXPECT_EQ(GetSocketErrorText(10060), "WSAETIMEDOUT - Command timed out");
    EXPECT_EQ(GetSocketErrorText(10004), "WSAEINTR - Interrupted");
    EXPECT_EQ(GetSocketErrorText(10054), "WSAECONNRESET - Connection reset by peer");
    EXPECT_EQ(GetSocketErrorText(11004), "WSANO_DATA - (or WSANO_ADDRESS) - No data record of requested type");
    EXPECT_EQ(m_log.Lines().size(), 0u);
    // Errno 2 is not a Windows Sockets code, so the system's own text is returned and one "Error
    // 2" line is logged. The socket codes above log nothing.
    EXPECT_EQ(GetSocketErrorText(2), "No such file or directory");
    EXPECT_EQ(m_log.Count("Error 2: No such file or directory"), 1);
}

// Every code that a system error turns into has a text of its own after its
// name, never the number's "Unknown error 10013" nor a bare name.
TEST_F(UtilitiesTest, EverySocketErrorOfTheSystemHasItsText)
{
    for (int error = 1; error < 256; ++error) {
        const int code = WsaErrorFromErrno(error);
        // WsaErrorFromErrno returns its input unchanged when it has no mapping, so only the mapped
        // codes are checked here.
        if (code == error)
            continue;  // no Windows Sockets code: the system's own text
        SCOPED_TRACE(strerror(error));
        const std::string text = GetSocketErrorText(code);
        const size_t dash = text.find(" - ");
        // A text passes only if it starts with "WSA" and has a non-empty description after its " -
        // ".
        EXPECT_EQ(text.rfind("WSA", 0), 0u) << text;
        ASSERT_NE(dash, std::string::npos) << text;
        EXPECT_GT(text.size(), dash + 3) << text;
    }
    EXPECT_EQ(m_log.Lines().size(), 0u) << "an unknown code logs its number";

    struct Case {
        int error;
        const char* text;
    };
    for (const Case& c : {Case{EACCES, "WSAEACCES - Permission denied"},  // a port below 1024
                          Case{EPERM, "WSAEACCES - Permission denied"},
                          Case{ECONNRESET, "WSAECONNRESET - Connection reset by peer"},
                          Case{ECONNABORTED, "WSAECONNABORTED - Software caused connection abort"},
                          Case{EHOSTUNREACH, "WSAEHOSTUNREACH - No route to host"},
                          Case{EADDRINUSE, "WSAEADDRINUSE - Address is in use"}})
        EXPECT_EQ(GetSocketErrorText(WsaErrorFromErrno(c.error)), c.text);
}

TEST(FileTime, FromUnixTime)
{
    FILETIME ft;
    UnixTimeToFileTime(0, &ft);
    EXPECT_EQ(Value(ft), 116444736000000000ull);
    // Four billion seconds does not fit a signed 32-bit time, so this checks that the conversion
    // uses 64-bit arithmetic: (4e9 + 11644473600) seconds times 10,000,000 ticks.
    UnixTimeToFileTime(4'000'000'000, &ft);  // past 2038
    EXPECT_EQ(Value(ft), (4'000'000'000ull + 11644473600ull) * 10'000'000ull);
}

TEST_F(UtilitiesTest, DataFileTimeIsFoundWithoutRegardToCase)
{
    std::string dir = FreshTestDir();
    std::string path = dir + "/IX86ver1.mpq";
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    // Sets both the access time and the modification time to 1e9 seconds, so the expected value
    // does not depend on which one is read.
    struct timespec times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    theConfig.m_strDataDirectory = dir;

    FILETIME ft;
    // The lookup uses a different case from the name on disk and must still find the file and log
    // nothing.
    GetDataFileTime("ix86VER1.MPQ", &ft);
    EXPECT_EQ(Value(ft), (1'000'000'000ull + 11644473600ull) * 10'000'000ull);
    EXPECT_EQ(m_log.Lines().size(), 0u);

    // For a missing file the frozen clock supplies the time, here 1.5e9 seconds, and the failed
    // open is logged with errno 2.
    ClockFreeze(1'500'000'000);
    GetDataFileTime("missing.mpq", &ft);
    EXPECT_EQ(Value(ft), (1'500'000'000ull + 11644473600ull) * 10'000'000ull);
    EXPECT_EQ(m_log.Count("Error opening " + dir + "/missing.mpq: (2) No such file or directory"), 1);
    GetDataFileTime("../x", &ft);
    // The second logged line comes from "../x", so that name logs too, one line on top of the
    // missing-file one.
    EXPECT_EQ(m_log.Lines().size(), 2u);

    // The data directory is shared configuration, so it is cleared before the temporary directory
    // is removed.
    theConfig.m_strDataDirectory.clear();
    std::filesystem::remove_all(dir);
}

TEST(TreeObject, ItemIsTheRootUntilSet)
{
    CTreeObject node;
    // A new node reports 0xFFFF0000 until SetTreeItem stores an item.
    EXPECT_EQ(node.GetTreeItem(), 0xFFFF0000u);
    node.SetTreeItem(42);
    EXPECT_EQ(node.GetTreeItem(), 42u);
}

}  // namespace
