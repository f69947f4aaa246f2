#include "protocols/FileConnection.h"

#include "foundation/PeerLog.h"
#include "foundation/PreLogonGate.h"
#include "foundation/ServerConfig.h"
#include "foundation/SocketManager.h"
#include "platform/Clock.h"
#include "protocols/GameListener.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/TestDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The game port's listener and the UDP socket that comes with it.
constexpr size_t kServerSockets = 2;

struct RequestFields {
    uint32_t start = 0;
    uint32_t a = 0x41414141, b = 0x42424242, c = 0x43434343, d = 0x44444444;
};

void PutU16(std::string& out, uint16_t v)
{
    out += static_cast<char>(v);
    out += static_cast<char>(v >> 8);
}

void PutU32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>(v >> (8 * i));
}

// A request as a client sends it after its first byte.
std::string Request(const std::string& name, const RequestFields& f = {})
{
    std::string out;
    PutU16(out, static_cast<uint16_t>(32 + name.size() + 1));
    PutU16(out, 0x0100);  // protocol version
    PutU32(out, 0x49583836);
    PutU32(out, 0x53544152);
    PutU32(out, f.a);
    PutU32(out, f.b);
    PutU32(out, f.start);
    PutU32(out, f.c);
    PutU32(out, f.d);
    out += name;
    out += '\0';
    return out;
}

// The reply header the server owes for the request.
std::string Header(const std::string& name, uint32_t size, const RequestFields& f = {})
{
    std::string out;
    PutU32(out, static_cast<uint32_t>(24 + name.size() + 1));
    PutU32(out, size);
    PutU32(out, f.a);
    PutU32(out, f.b);
    PutU32(out, f.c);
    PutU32(out, f.d);
    out += name;
    out += '\0';
    return out;
}

std::string Pattern(size_t size, unsigned seed)
{
    std::string out(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char& ch : out) {
        x = x * 1664525u + 1013904223u;
        ch = static_cast<char>(x >> 24);
    }
    return out;
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

CFileConnection* g_last = nullptr;

CBufferedConnection* MakeRecorded()
{
    return g_last = new CFileConnection;
}

class FileConnectionTest : public PumpTest {
protected:
    void SetUp() override
    {
        PumpTest::SetUp();
        m_dir = FreshTestDir();
        m_data = m_dir + "/data";
        m_banners = m_dir + "/banners";
        std::filesystem::create_directories(m_data);
        std::filesystem::create_directories(m_banners);
        theConfig.m_strDataDirectory = m_data;
        theConfig.m_strBannerDirectory = m_banners;
        theConfig.m_strInternetAddress = "127.0.0.1";
        theGameListener = new CGameListener(0);
        ASSERT_TRUE(theGameListener->IsAlive());
        m_port = LocalPort(*theGameListener);
        g_last = nullptr;
    }
    void TearDown() override
    {
        if (m_recording)
            CGameListener::SetConnectionFactory(0x02, m_previous);
        for (int fd : m_clients)
            CloseClient(fd);
        delete theGameListener;
        PumpTest::TearDown();
        std::filesystem::remove_all(m_dir);
    }
    // The next connections are made by MakeRecorded, so the test can look at them.
    void Record()
    {
        m_previous = CGameListener::SetConnectionFactory(0x02, MakeRecorded);
        m_recording = true;
    }
    // A client that has sent the first byte 0x02 and then the bytes.
    int Open(const std::string& bytes = {})
    {
        int fd = ConnectClient(m_port);
        m_clients.push_back(fd);
        EXPECT_TRUE(SendAll(fd, "\x02" + bytes));
        return fd;
    }
    // Pumps the server and reads what the client gets, until n bytes came
    // (and a few more passes showed nothing behind them), the server closed
    // the connection, or a generous time ran out.
    std::string Receive(int fd, size_t n, bool* closed = nullptr, const std::function<void()>& eachPass = {})
    {
        std::string got;
        bool eof = false;
        int passesAfter = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!eof && passesAfter < 5 && std::chrono::steady_clock::now() < deadline) {
            theSocketManager.Poll();
            if (eachPass)
                eachPass();
            char buf[65536];
            for (;;) {
                ssize_t r = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
                if (r > 0) {
                    got.append(buf, static_cast<size_t>(r));
                    continue;
                }
                eof = r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
                break;
            }
            if (got.size() >= n)
                ++passesAfter;
            else if (!eof)
                theSocketManager.WaitForActivity(-1, 10);
        }
        if (closed)
            *closed = eof;
        return got;
    }
    // Everything the client gets until the server closes; empty when it never does.
    std::string ReceiveUntilClosed(int fd, bool* closed)
    {
        return Receive(fd, SIZE_MAX, closed);
    }
    bool OnlyTheListenerLeft()
    {
        return PumpUntil([] { return theSocketManager.GetCount() == kServerSockets; });
    }

    std::string m_dir, m_data, m_banners;
    uint16_t m_port = 0;
    std::vector<int> m_clients;
    bool m_recording = false;
    CGameListener::ConnectionFactory m_previous = nullptr;
};

TEST_F(FileConnectionTest, ServedFilesArriveWholeBehindAHeaderThatEchoesTheRequest)
{
    const std::string tos = "Terms of service\r\n", icons = Pattern(3000, 1), banner = Pattern(1500, 2),
                      archive = Pattern(777, 3), patch = Pattern(20, 4);
    WriteFile(m_data + "/tos.txt", tos);
    WriteFile(m_data + "/tos_USA.txt", "never sent");
    WriteFile(m_data + "/icons.bni", icons);
    WriteFile(m_data + "/IX86ver1.mpq", archive);
    WriteFile(m_data + "/star105.mpq", patch);
    WriteFile(m_banners + "/ad0a1b2c.pcx", banner);
    const struct {
        std::string name;
        std::string path;  // as logged
        std::string reply;
    } table[] = {
        {"tos.txt", m_data + "/tos.txt", Header("tos.txt", 18) + tos},
        // Any terms text is the data directory's tos.txt, under the name asked for.
        {"tos_USA.txt", m_data + "/tos.txt", Header("tos_USA.txt", 18) + tos},
        {"TOS_deu.TXT", m_data + "/tos.txt", Header("TOS_deu.TXT", 18) + tos},
        {"icons.bni", m_data + "/icons.bni", Header("icons.bni", 3000) + icons},
        // Names are found without regard to case; the header keeps the name asked for.
        {"ICONS.BNI", m_data + "/icons.bni", Header("ICONS.BNI", 3000) + icons},
        {"STAR105.MPQ", m_data + "/star105.mpq", Header("STAR105.MPQ", 20) + patch},
        {"ad0a1b2c.pcx", m_banners + "/ad0a1b2c.pcx", Header("ad0a1b2c.pcx", 1500) + banner},
        // The version-check archive goes without a header; another case of its name gets one.
        {"IX86ver1.mpq", m_data + "/IX86ver1.mpq", archive},
        {"ix86ver1.mpq", m_data + "/IX86ver1.mpq", Header("ix86ver1.mpq", 777) + archive},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        m_log.Clear();
        thePeerLog.Reset();  // each row's lines are written, however many came before
        int fd = Open(Request(row.name));
        EXPECT_EQ(Receive(fd, row.reply.size()), row.reply);
        EXPECT_EQ(m_log.Count("File Connection accepted"), 1);
        EXPECT_EQ(m_log.Count("Filerequest from 127.0.0.1"), 1);
        EXPECT_EQ(m_log.Count("Sending " + row.path + " Size " +
                              std::to_string(std::filesystem::file_size(row.path))),
                  1);
        // The connection stays until the client goes.
        EXPECT_EQ(theSocketManager.GetCount(), kServerSockets + 1);
        CloseClient(fd);
        m_clients.pop_back();
        EXPECT_TRUE(OnlyTheListenerLeft());
    }
}

TEST_F(FileConnectionTest, StartPositionIsHonoured)
{
    const std::string icons = Pattern(5000, 5), archive = Pattern(300, 6);
    WriteFile(m_data + "/icons.bni", icons);
    WriteFile(m_data + "/IX86ver1.mpq", archive);
    const struct {
        std::string name;
        uint32_t start;
        std::string reply;
    } table[] = {
        {"icons.bni", 1, Header("icons.bni", 5000) + icons.substr(1)},
        {"icons.bni", 4096, Header("icons.bni", 5000) + icons.substr(4096)},
        {"icons.bni", 4999, Header("icons.bni", 5000) + icons.substr(4999)},
        // At or past the end: the header alone, which tells the client it has it all.
        {"icons.bni", 5000, Header("icons.bni", 5000)},
        {"icons.bni", 0xFFFFFFFF, Header("icons.bni", 5000)},
        {"IX86ver1.mpq", 100, archive.substr(100)},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name + " from " + std::to_string(row.start));
        RequestFields fields;
        fields.start = row.start;
        int fd = Open(Request(row.name, fields));
        EXPECT_EQ(Receive(fd, row.reply.size()), row.reply);
    }
}

TEST_F(FileConnectionTest, FileLargerThanTheSendQueueArrivesWholeWhileTheQueueStaysSmall)
{
    Record();
    const size_t size = CBufferedConnection::kMaxQueue + 300'000;
    const std::string archive = Pattern(size, 7);
    WriteFile(m_data + "/big.mpq", archive);
    int fd = Open(Request("big.mpq"));
    size_t mostQueued = 0;
    const std::string expected = Header("big.mpq", static_cast<uint32_t>(size)) + archive;
    std::string got = Receive(fd, expected.size(), nullptr, [&] {
        if (g_last)
            mostQueued = std::max(mostQueued, g_last->GetQueueLength());
    });
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    EXPECT_LE(mostQueued, 2 * CFileConnection::kReadStep);
    ASSERT_NE(g_last, nullptr);
    EXPECT_FALSE(g_last->IsSending());
    EXPECT_EQ(g_last->GetQueueLength(), 0u);
    EXPECT_EQ(m_log.CountContaining("No Room"), 0);
}

// A file transfer counts as logged on once its request is read: a download
// that takes longer than the logon deadline is not cut, while a transfer
// whose request never came whole is closed at it.
TEST_F(FileConnectionTest, TheLogonDeadlineNeverCutsADownload)
{
    Record();
    constexpr time_t kAccepted = 2'000'000'000;
    ClockFreeze(kAccepted);
    const std::string archive = Pattern(4'000'000, 8);
    WriteFile(m_data + "/big.mpq", archive);
    const std::string request = Request("big.mpq");
    int downloading = Open(request);
    ASSERT_TRUE(PumpUntil([] { return g_last && g_last->IsSending(); }));
    CFileConnection* download = g_last;
    int unfinished = Open(request.substr(0, 10));
    ASSERT_TRUE(PumpUntil([&] { return g_last != download; }));

    ClockFreeze(kAccepted + CPreLogonGate::kLogonSeconds);
    const size_t expected = Header("big.mpq", static_cast<uint32_t>(archive.size())).size() + archive.size();
    bool unfinishedClosed = false;
    std::string got = Receive(downloading, expected, nullptr, [&] {
        unfinishedClosed = unfinishedClosed || WaitClosed(unfinished, 0);
    });
    EXPECT_EQ(got.size(), expected);
    EXPECT_TRUE(unfinishedClosed || WaitClosed(unfinished));
    EXPECT_EQ(m_log.Count("Connection from 127.0.0.1 not logged on within 120 seconds: closed"), 1);
}

TEST_F(FileConnectionTest, RequestCutAcrossSeveralWritesIsServedOnceWhole)
{
    Record();
    const std::string icons = Pattern(2000, 8);
    WriteFile(m_data + "/icons.bni", icons);
    const std::string request = Request("icons.bni");
    // Cut inside the length word, inside the fixed fields and inside the name.
    const size_t cuts[] = {0, 1, 20, 36, request.size()};
    int fd = Open();
    ASSERT_TRUE(PumpUntil([] { return g_last != nullptr; }));
    for (size_t i = 0; i + 1 < std::size(cuts); ++i) {
        if (cuts[i] == cuts[i + 1])
            continue;
        SendAll(fd, request.substr(cuts[i], cuts[i + 1] - cuts[i]));
        ASSERT_TRUE(PumpUntil([&] { return g_last->GetBytesReceived() == cuts[i + 1]; }));
        if (cuts[i + 1] < request.size()) {
            EXPECT_EQ(g_last->GetBytesSent(), 0u);
            EXPECT_EQ(m_log.CountContaining("Filerequest"), 0);
        }
    }
    const std::string reply = Header("icons.bni", 2000) + icons;
    EXPECT_EQ(Receive(fd, reply.size()), reply);
    EXPECT_EQ(m_log.Count("Filerequest from 127.0.0.1"), 1);
}

TEST_F(FileConnectionTest, RequestsInOneWriteAreServedInTurn)
{
    const std::string tos = "terms", icons = Pattern(200'000, 9);
    WriteFile(m_data + "/tos.txt", tos);
    WriteFile(m_data + "/icons.bni", icons);
    int fd = Open(Request("icons.bni") + Request("tos.txt"));
    const std::string reply = Header("icons.bni", 200'000) + icons + Header("tos.txt", 5) + tos;
    EXPECT_TRUE(Receive(fd, reply.size()) == reply);
    EXPECT_EQ(m_log.Count("Filerequest from 127.0.0.1"), 2);
}

TEST_F(FileConnectionTest, NamesThatAreNotServedFilesAreRefused)
{
    // Every refused name exists, so only the name rule keeps it back.
    std::filesystem::create_directories(m_data + "/sub");
    for (const char* name : {"tos.txt", "icons.bni", "userdb.dat", "tos.exe", "Ad0a1b2c.pcx", "x..mpq", "sub/icons.bni",
                             "readme.bni.txt"})
        WriteFile(m_data + "/" + name, "secret");
    for (const char* name : {"banners.ini", "ad0a1b2c.exe.pcx", "adbanner.pcx", "ad0a1b2.pcx", "ad0a1b2c.pc"})
        WriteFile(m_banners + "/" + name, "secret");
    WriteFile(m_dir + "/outside.mpq", "secret");
    const std::string refused[] = {
        "",                            // no name
        "../outside.mpq",              // leaves the data directory
        "..\\outside.mpq",             // the other separator
        "sub/icons.bni",               // a separator
        "x..mpq",                      // ".." anywhere
        "..",                          //
        "icons.bni\n",                 // a control byte
        "userdb.dat",                  // a data file that is not served
        "velksvc.log",                 //
        "tos.exe",                     // terms texts end in .txt
        "readme.bni.txt",              //
        "Ad0a1b2c.pcx",                // "Ad" is no banner: the data directory, which serves no .pcx
        "banners.ini",                 // the banner list is no banner file
        "adbanner.pcx",                // a banner name holds a hexadecimal id
        "ad0a1b2.pcx",                 //
        "ad0a1b2c.pc",                 //
        "ad0a1b2c.exe.pcx",            //
        "ad/../../data/icons.bni",     //
    };
    for (const std::string& name : refused) {
        SCOPED_TRACE(name);
        m_log.Clear();
        thePeerLog.Reset();  // each row's lines are written, however many came before
        int fd = Open(Request(name));
        bool closed = false;
        EXPECT_EQ(ReceiveUntilClosed(fd, &closed), "");
        EXPECT_TRUE(closed);
        std::string shown = name;
        for (char& ch : shown)
            if (static_cast<unsigned char>(ch) < 0x20)
                ch = ' ';
        EXPECT_EQ(m_log.Count("Filerequest for " + shown + " refused"), 1);
        EXPECT_EQ(m_log.CountContaining("Sending"), 0);
        EXPECT_TRUE(OnlyTheListenerLeft());
    }
}

// Run as root, the server sends through a symbolic link only a file that
// everyone may read: the data folder's owner cannot have it send root's own.
TEST_F(FileConnectionTest, ARootRunSendsThroughALinkOnlyWhatEveryoneMayRead)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the rule is a root run's: this test runs as an account of its own";
    WriteFile(m_dir + "/secret", "root's own");
    WriteFile(m_dir + "/public", "anyone's");
    std::filesystem::permissions(m_dir + "/secret", std::filesystem::perms::owner_read);
    std::filesystem::permissions(m_dir + "/public", std::filesystem::perms::owner_read |
                                                        std::filesystem::perms::group_read |
                                                        std::filesystem::perms::others_read);
    std::filesystem::create_symlink(m_dir + "/secret", m_data + "/secret.mpq");
    std::filesystem::create_symlink(m_dir + "/public", m_data + "/public.mpq");

    bool closed = false;
    EXPECT_EQ(ReceiveUntilClosed(Open(Request("secret.mpq")), &closed), "");
    EXPECT_TRUE(closed);
    EXPECT_EQ(m_log.Count("Can't open file " + m_data + "/secret.mpq:Permission denied"), 1);
    EXPECT_EQ(Receive(Open(Request("public.mpq")), Header("public.mpq", 8).size() + 8),
              Header("public.mpq", 8) + "anyone's");
}

TEST_F(FileConnectionTest, MissingFileClosesWithoutAHeader)
{
    std::filesystem::create_directories(m_data + "/dir.mpq");
    ASSERT_EQ(mkfifo((m_data + "/pipe.mpq").c_str(), 0644), 0);  // opened, it would wait for a writer
    const struct {
        std::string name;
        std::string line;
    } table[] = {
        {"missing.mpq", "Can't open file " + m_data + "/missing.mpq:No such file or directory"},
        {"tos_USA.txt", "Can't open file " + m_data + "/tos.txt:No such file or directory"},
        {"ad0a1b2c.pcx", "Can't open file " + m_banners + "/ad0a1b2c.pcx:No such file or directory"},
        {"dir.mpq", "Can't open file " + m_data + "/dir.mpq:Is a directory"},
        {"pipe.mpq", "Can't open file " + m_data + "/pipe.mpq:Invalid argument"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        m_log.Clear();
        thePeerLog.Reset();  // each row's lines are written, however many came before
        int fd = Open(Request(row.name));
        bool closed = false;
        EXPECT_EQ(ReceiveUntilClosed(fd, &closed), "");
        EXPECT_TRUE(closed);
        EXPECT_EQ(m_log.Count(row.line), 1);
        EXPECT_TRUE(OnlyTheListenerLeft());
    }
    // A missing banner directory is a missing file too.
    theConfig.m_strBannerDirectory = m_dir + "/nowhere";
    int fd = Open(Request("ad0a1b2c.pcx"));
    bool closed = false;
    EXPECT_EQ(ReceiveUntilClosed(fd, &closed), "");
    EXPECT_TRUE(closed);
    EXPECT_EQ(m_log.Count("Can't open file " + m_dir + "/nowhere/ad0a1b2c.pcx:No such file or directory"), 1);
}

TEST_F(FileConnectionTest, MalformedRequestClosesOnlyItsConnection)
{
    const std::string icons = Pattern(100'000, 10);
    WriteFile(m_data + "/icons.bni", icons);
    // A client in the middle of its download.
    int good = Open(Request("icons.bni"));
    const std::string reply = Header("icons.bni", 100'000) + icons;
    std::string first = Receive(good, 1000);
    ASSERT_GE(first.size(), 1000u);

    std::string noNul = Request("icons.bni");
    noNul.back() = 'x';
    std::string big(40'000, 'a');
    big[0] = static_cast<char>(40'000 & 0xFF);
    big[1] = static_cast<char>(40'000 >> 8);
    const struct {
        std::string bytes;
        unsigned length;
    } table[] = {
        {std::string("\x00\x00", 2), 0},
        {std::string("\x20\x00", 2) + std::string(30, '\0'), 32},  // fixed fields, no name
        {noNul, static_cast<unsigned>(noNul.size())},              // the name runs to the end
        {big, 40'000},                                             // more than any request
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.length);
        m_log.Clear();
        int fd = Open(row.bytes);
        bool closed = false;
        EXPECT_EQ(ReceiveUntilClosed(fd, &closed), "");
        EXPECT_TRUE(closed);
        EXPECT_EQ(m_log.Count("Bad filerequest from 127.0.0.1 (length " + std::to_string(row.length) +
                              "). Closing connection"),
                  1);
        EXPECT_EQ(m_log.CountContaining("Filerequest from"), 0);
    }
    EXPECT_TRUE(theGameListener->IsAlive());
    EXPECT_TRUE(first + Receive(good, reply.size() - first.size()) == reply);
}

TEST_F(FileConnectionTest, FileThatShrinksWhileBeingSentClosesTheConnection)
{
    Record();
    const std::string path = m_data + "/big.mpq";
    WriteFile(path, "");
    std::filesystem::resize_file(path, 4'000'000);
    int fd = Open(Request("big.mpq"));
    ASSERT_TRUE(PumpUntil([] { return g_last && g_last->IsSending(); }));
    std::filesystem::resize_file(path, 1000);
    bool closed = false;
    std::string got = ReceiveUntilClosed(fd, &closed);
    EXPECT_TRUE(closed);
    EXPECT_LT(got.size(), 4'000'000u);
    EXPECT_EQ(m_log.Count("Can't read file " + path + ":file ended early"), 1);
    EXPECT_TRUE(OnlyTheListenerLeft());
}

TEST_F(FileConnectionTest, RequestsPilingUpWhileAFileIsSentCloseTheConnection)
{
    Record();
    const std::string path = m_data + "/big.mpq";
    WriteFile(path, "");
    std::filesystem::resize_file(path, 64'000'000);
    // The client asks for more and more but never reads.
    std::string requests;
    while (requests.size() <= FileRequest::kMaxLength)
        requests += Request("big.mpq");
    Open(Request("big.mpq") + requests);
    ASSERT_TRUE(PumpUntil([] { return g_last && g_last->IsSending(); }));
    ASSERT_TRUE(PumpUntil([&] { return m_log.CountContaining("Too many filerequests") == 1; }));
    EXPECT_EQ(m_log.Count("Too many filerequests from 127.0.0.1. Closing connection"), 1);
    EXPECT_EQ(m_log.Count("Filerequest from 127.0.0.1"), 1);
    EXPECT_TRUE(OnlyTheListenerLeft());
}

}  // namespace
