// The banner list: ids and extensions from file names, reading "banners.ini",
// file times, and the rotation of a client's cursor.
#include "world/BannerList.h"

#include "platform/Clock.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/TestDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// The frozen clock's time, which a banner whose file is missing takes as its file time.
constexpr time_t kNow = 1200000000;

// FILETIME counts 100-nanosecond ticks, hence the factor of 10^7 per second; the added constant
// moves the start of the count to FILETIME's.
uint64_t FileTimeOf(time_t seconds)
{
    return (static_cast<uint64_t>(seconds) + 11644473600u) * 10000000u;
}

// Joins the two 32-bit halves so that whole times can be compared.
uint64_t Value(const FILETIME& t)
{
    return static_cast<uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime;
}

class BannerListTest : public testing::Test {
protected:
    // Each test gets an empty directory, a clock that stands still at kNow and a capture of the
    // log; TearDown undoes them in reverse order.
    void SetUp() override
    {
        m_dir = FreshTestDir();
        ClockFreeze(kNow);
        m_log.Start();
    }
    void TearDown() override
    {
        m_log.Stop();
        ClockReset();
        std::filesystem::remove_all(m_dir);
    }

    void Write(const std::string& name, const std::string& text) const
    {
        // Binary mode keeps CR bytes as they are, so the CRLF cases reach the parser unchanged.
        std::ofstream(m_dir + "/" + name, std::ios::binary) << text;
    }

    std::string m_dir;
    LogCapture m_log;
};

// Ids are read as hex pairs from the third character on, whatever the first two are; only three
// pairs fit before position 8, so the fourth id byte stays 0.
TEST(BannerTest, IdAndExtensionComeFromTheFileName)
{
    struct Case {
        const char* name;
        std::array<uint8_t, 4> id;
        std::array<uint8_t, 4> extension;
    };
    // The extension is the four characters from position 8, with 0 past the end: "ad1.pcx" is
    // seven long, so its extension is all zero even though it has a dot.
    const Case cases[] = {
        {"ad0a1b2c.pcx", {0x0A, 0x1B, 0x2C, 0}, {'.', 'p', 'c', 'x'}},
        {"adFFee01.gif", {0xFF, 0xEE, 0x01, 0}, {'.', 'g', 'i', 'f'}},
        {"xx0a1b2c.jpeg", {0x0A, 0x1B, 0x2C, 0}, {'.', 'j', 'p', 'e'}},
        // A pair with one digit takes it; the first pair without a digit ends the id.
        {"ad1.pcx", {0x01, 0, 0, 0}, {0, 0, 0, 0}},
        {"ad0a1g2c.pcx", {0x0A, 0x01, 0, 0}, {'.', 'p', 'c', 'x'}},
        {"adzz0102.bmp", {0, 0, 0, 0}, {'.', 'b', 'm', 'p'}},
        // Short names: what is not there reads as 0.
        {"ad", {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"", {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"ad0a1b2c.p", {0x0A, 0x1B, 0x2C, 0}, {'.', 'p', 0, 0}},
    };
    for (const Case& c : cases) {
        CBanner banner(c.name, "url");
        EXPECT_EQ(std::vector<uint8_t>(banner.GetBannerId(), banner.GetBannerId() + 4),
                  std::vector<uint8_t>(c.id.begin(), c.id.end()))
            << c.name;
        EXPECT_EQ(std::vector<uint8_t>(banner.GetExtension(), banner.GetExtension() + 4),
                  std::vector<uint8_t>(c.extension.begin(), c.extension.end()))
            << c.name;
        // A banner that was just made has never been shown.
        EXPECT_EQ(banner.GetShown(), 0u);
    }
}

TEST(BannerTest, BannersIniLines)
{
    struct Case {
        std::string text;
        std::vector<std::string> lines;  // file name and URL of each banner
        const char* problem;             // a damaged list: what is wrong
    };
    // A count line comes first, then a file name and a URL for each banner. Spaces and tabs around
    // the count are allowed, blank lines after the last banner are allowed, and text that is empty
    // or only blank means no banners.
    const Case cases[] = {
        {"2\nad01.pcx\nhttp://a/\nad02.pcx\nhttp://b/\n", {"ad01.pcx", "http://a/", "ad02.pcx", "http://b/"}, nullptr},
        {"1\r\nad01.pcx\r\nhttp://a/\r\n", {"ad01.pcx", "http://a/"}, nullptr},
        {"1\nad01.pcx\nhttp://a/", {"ad01.pcx", "http://a/"}, nullptr},
        {" 1\t\nad01.pcx\n\n\r\n  \n", {"ad01.pcx", ""}, nullptr},  // an empty URL, blank lines after
        {"0\n", {}, nullptr},
        {"", {}, nullptr},
        {"\r\n \n", {}, nullptr},
        // Only one CR before the LF goes.
        {"1\nad01.pcx\r\r\nhttp://a/\n", {"ad01.pcx\r", "http://a/"}, nullptr},
        // The count and the lines must agree.
        {"1\nad01.pcx\nhttp://a/\nad02.pcx\nhttp://b/\n", {}, "lines are left over after its 1 banners"},
        {"0\nad01.pcx\nhttp://a/\n", {}, "lines are left over after its 0 banners"},
        {"5\nad01.pcx\nhttp://a/\nad02.pcx\n", {}, "it counts 5 banners but ends inside banner 2"},
        {"1\nad01.pcx\n", {}, "it counts 1 banners but ends inside banner 1"},
        {"4000000000\nad01.pcx\nhttp://a/\n", {}, "it counts more banners than it could hold"},
        // A count is digits and nothing else.
        {"99999999999999999999999999\nad01.pcx\nhttp://a/\n", {}, "it counts more banners than it could hold"},
        {" 2 banners\nad01.pcx\nhttp://a/\nad02.pcx\nhttp://b/\n", {}, "its first line is not a count"},
        {"-3\n", {}, "its first line is not a count"},
        {"many\nad01.pcx\nhttp://a/\n", {}, "its first line is not a count"},
        {"\n1\nad01.pcx\nhttp://a/\n", {}, "its first line is not a count"},
        {"2\nad01.pcx\nhttp://a/\n\nhttp://b/\n", {}, "banner 2 of 2 has no file name"},
        {"1\nad01.pcx\0junk\nhttp://a/\n"s, {}, "it holds a NUL byte"},
        {std::string(4096, '\0'), {}, "it holds a NUL byte"},
    };
    // A damaged case must yield no entries and exactly its message; a good one is flattened into
    // file name and URL pairs so that it can be compared with the expected lines.
    for (const Case& c : cases) {
        std::string problem;
        const auto entries = ParseBannersIni(c.text, &problem);
        if (c.problem) {
            EXPECT_FALSE(entries) << c.text;
            EXPECT_EQ(problem, c.problem) << c.text;
            continue;
        }
        ASSERT_TRUE(entries) << c.text << ": " << problem;
        std::vector<std::string> lines;
        for (const BannerEntry& e : *entries) {
            lines.push_back(e.fileName);
            lines.push_back(e.url);
        }
        EXPECT_EQ(lines, c.lines) << c.text;
    }
}

TEST_F(BannerListTest, LoadTakesEachBannersFileTimeOrNow)
{
    // The list uses CRLF and names the file in upper case, while the file on disk is in lower
    // case.
    Write("banners.ini", "2\r\nAD0A1B2C.PCX\r\nhttp://one/\r\nad000001.smk\r\nhttp://two/\r\n");
    Write("ad0a1b2c.pcx", "image");  // found without regard to case
    const time_t fileTime = 1000000000;
    const struct timespec times[2] = {{fileTime, 5000000}, {fileTime, 5000000}};
    // Both the access and the modification time get 5,000,000 ns past the second, to show that the
    // fraction is carried over.
    ASSERT_EQ(utimensat(AT_FDCWD, (m_dir + "/ad0a1b2c.pcx").c_str(), times, 0), 0);

    CBannerList list;
    list.Load(m_dir);
    ASSERT_EQ(list.GetCount(), 2u);
    int cursor = -1;
    CBanner* first = list.GetNext(cursor);
    EXPECT_EQ(first->GetFileName(), "AD0A1B2C.PCX");
    EXPECT_EQ(first->GetURL(), "http://one/");
    // 5,000,000 ns is 50,000 ticks of 100 ns on top of the whole seconds.
    EXPECT_EQ(Value(first->GetFileTime()), FileTimeOf(fileTime) + 50000);
    CBanner* second = list.GetNext(cursor);
    EXPECT_EQ(second->GetFileName(), "ad000001.smk");
    EXPECT_EQ(Value(second->GetFileTime()), FileTimeOf(kNow)) << "no such file: the current time";
    EXPECT_EQ(m_log.CountContaining("Could not load"), 0);
}

TEST_F(BannerListTest, AMissingOrUnreadableListKeepsTheBanners)
{
    CBannerList list;
    list.Load(m_dir);
    EXPECT_EQ(list.GetCount(), 0u);
    // The log names the path in lower case whatever the list's actual name is, which is why the
    // counts below keep rising across differently cased files.
    EXPECT_EQ(m_log.Count("Could not load " + m_dir + "/banners.ini"), 1);

    // "Banners.INI" is found although Load looks for "banners.ini".
    Write("Banners.INI", "1\nad01.pcx\nhttp://a/\n");
    list.Load(m_dir);
    ASSERT_EQ(list.GetCount(), 1u);

    std::filesystem::remove(m_dir + "/Banners.INI");
    list.Load(m_dir);
    EXPECT_EQ(list.GetCount(), 1u);
    // The count is 2 because the capture keeps the first failure's message.
    EXPECT_EQ(m_log.Count("Could not load " + m_dir + "/banners.ini"), 2);

    // A directory in its place cannot be read either.
    std::filesystem::create_directory(m_dir + "/banners.ini");
    list.Load(m_dir);
    EXPECT_EQ(list.GetCount(), 1u);
    EXPECT_EQ(m_log.Count("Could not load " + m_dir + "/banners.ini"), 3);

    // A list that reads replaces the banners, even with none.
    std::filesystem::remove(m_dir + "/banners.ini");
    // Once the directory is gone, a list that counts 0 empties the banners, unlike the failed
    // loads above.
    Write("banners.ini", "0\n");
    list.Load(m_dir);
    EXPECT_EQ(list.GetCount(), 0u);
}

// A damaged list shows no banners, is named in the log and kept aside; the
// server never writes it, so loading it again keeps the one copy.
TEST_F(BannerListTest, ADamagedListShowsNoBannersAndIsKeptAside)
{
    CBannerList list;
    Write("banners.ini", "1\nad01.pcx\nhttp://a/\n");
    list.Load(m_dir);
    ASSERT_EQ(list.GetCount(), 1u);

    const std::string damaged = "2\nad01.pcx\nhttp://a/\n";
    Write("banners.ini", damaged);
    // Both loads log the damage, but the aside copy is written only once: it still holds the
    // damaged text, and no numbered second copy appears.
    for (int load = 1; load <= 2; ++load) {
        list.Load(m_dir);
        EXPECT_EQ(list.GetCount(), 0u);
        EXPECT_EQ(m_log.Count("Damaged banner list " + m_dir + "/banners.ini: it counts 2 banners but ends inside "
                              "banner 2; kept as " + m_dir + "/banners.ini.bad; no banners are shown"),
                  load);
    }
    std::ifstream copy(m_dir + "/banners.ini.bad", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}), damaged);
    EXPECT_FALSE(std::filesystem::exists(m_dir + "/banners.ini.bad.1"));
}

TEST_F(BannerListTest, CursorRotatesThroughTheList)
{
    CBannerList empty;
    int cursor = 5;
    // An empty list returns null and leaves the cursor as it was.
    EXPECT_EQ(empty.GetNext(cursor), nullptr);
    EXPECT_EQ(cursor, 5);

    Write("banners.ini", "3\nad01.pcx\na\nad02.pcx\nb\nad03.pcx\nc\n");
    CBannerList list;
    list.Load(m_dir);
    cursor = 0;
    std::vector<std::string> names;
    std::vector<int> cursors;
    // GetNext moves the cursor first and then returns the banner it points at, wrapping after the
    // last one: a cursor of 0 yields ad02, and the third call wraps back to index 0.
    for (int i = 0; i < 4; ++i) {
        names.push_back(list.GetNext(cursor)->GetFileName());
        cursors.push_back(cursor);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"ad02.pcx", "ad03.pcx", "ad01.pcx", "ad02.pcx"}));
    EXPECT_EQ(cursors, (std::vector<int>{1, 2, 0, 1}));

    // A new client starts before the first banner; a cursor past the end starts over.
    cursor = -1;
    EXPECT_EQ(list.GetNext(cursor)->GetFileName(), "ad01.pcx");
    // A cursor past the end is put back to 0.
    cursor = 7;
    CBanner* banner = list.GetNext(cursor);
    EXPECT_EQ(banner->GetFileName(), "ad01.pcx");
    EXPECT_EQ(cursor, 0);
    // ad01 has now been shown three times: once at the wrap in the loop, once from -1 and once
    // from 7.
    EXPECT_EQ(banner->GetShown(), 3u);
    cursor = 1;
    // A cursor of 1 yields ad03, which the loop showed once before, so its count becomes 2.
    EXPECT_EQ(list.GetNext(cursor)->GetShown(), 2u);
}

}  // namespace
