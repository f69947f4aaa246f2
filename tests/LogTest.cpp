#include "foundation/Log.h"
#include "foundation/ServerConfig.h"
#include "foundation/Version.h"
#include "platform/Clock.h"
#include "tests/support/TestDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::vector<std::string> g_paneLines;

void CapturePane(const std::string& line)
{
    g_paneLines.push_back(line);
}

// 29.09.99 23:37:17 UTC
constexpr time_t kNow = 938648237;
constexpr const char* kStamp = "29.09.99 23:37:17 ";

class LogTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_dir = FreshTestDir();
        m_path = m_dir + "/velk.log";
        setenv("TZ", "UTC", 1);
        tzset();
        ClockFreeze(kNow);
        theConfig.ResetForTest();
        theLog.Reset();
        g_paneLines.clear();
        SetLogLineHook(&CapturePane);
    }

    void TearDown() override
    {
        SetLogLineHook(nullptr);
        theLog.Reset();
        ClockReset();
        std::filesystem::remove_all(m_dir);
    }

    static std::string Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    static std::string Banner()
    {
        return std::string("\nLogging started.\nVersion ") + GetVersionText() + "\n";
    }

    std::string Rotated(int index) const { return m_path + "." + std::to_string(index); }

    std::string m_dir;
    std::string m_path;
};

TEST_F(LogTest, LinesAboveTheConfiguredLevelGoNowhere)
{
    ASSERT_TRUE(theLog.Open(m_path, false));
    theConfig.m_dwLogLevel = 1;
    WriteLog(LOG_DETAIL, "detail");
    WriteLog(LOG_INFO, "info");
    WriteLog(LOG_ERROR, "error");
    EXPECT_EQ(Read(m_path), std::string(kStamp) + "info\n" + kStamp + "error\n");
    EXPECT_EQ(g_paneLines, (std::vector<std::string>{std::string(kStamp) + "info", std::string(kStamp) + "error"}));

    theConfig.m_dwLogLevel = 4;  // the sheet's highest level lets every line through
    WriteLog(LOG_DETAIL, "detail");
    EXPECT_EQ(g_paneLines.size(), 3u);
}

TEST_F(LogTest, CarriageReturnsBecomeBlanksInTheFile)
{
    ASSERT_TRUE(theLog.Open(m_path, false));
    WriteLog(LOG_ERROR, "first\r\nsecond\rthird %d", 3);
    EXPECT_EQ(Read(m_path), std::string(kStamp) + "first \nsecond third 3\n");
    ASSERT_EQ(g_paneLines.size(), 1u);
    EXPECT_EQ(g_paneLines[0], std::string(kStamp) + "first\r\nsecond\rthird 3");
}

TEST_F(LogTest, OpenWithBannerCountsTheExistingLines)
{
    std::ofstream(m_path) << "a\nb\nc\n";
    theLog.SetMaxLines(50);
    ASSERT_TRUE(theLog.Open(m_path, true));
    EXPECT_EQ(theLog.GetLineCount(), 3u);
    EXPECT_FALSE(theLog.Open(m_path, true));  // already open
    EXPECT_EQ(Read(m_path), "a\nb\nc\n" + Banner());
}

TEST_F(LogTest, PassingTheLineLimitRotatesToANewFileWithoutBanner)
{
    theLog.SetMaxLines(50);
    ASSERT_TRUE(theLog.Open(m_path, true));
    std::string expected = Banner();
    for (int i = 1; i <= 51; ++i) {
        WriteLog(LOG_ERROR, "line %d", i);
        expected += std::string(kStamp) + "line " + std::to_string(i) + "\n";
        if (i == 50) {
            EXPECT_FALSE(std::filesystem::exists(Rotated(1)));
        }
    }
    EXPECT_EQ(Read(Rotated(1)), expected);
    EXPECT_EQ(Read(m_path), "");
    EXPECT_EQ(theLog.GetLineCount(), 0u);
    WriteLog(LOG_ERROR, "next");
    EXPECT_EQ(Read(m_path), std::string(kStamp) + "next\n");
}

TEST_F(LogTest, TenthRotationOfARunReusesIndexOne)
{
    ASSERT_TRUE(theLog.Open(m_path, true));
    for (int i = 1; i <= 10; ++i) {
        WriteLog(LOG_ERROR, "generation %d", i);
        theLog.Rotate();
        EXPECT_EQ(theLog.GetRotationIndex(), static_cast<uint32_t>((i - 1) % 9 + 1));
    }
    EXPECT_EQ(Read(Rotated(1)), std::string(kStamp) + "generation 10\n");
    EXPECT_EQ(Read(Rotated(2)), std::string(kStamp) + "generation 2\n");
    EXPECT_EQ(Read(Rotated(9)), std::string(kStamp) + "generation 9\n");
}

TEST_F(LogTest, ARestartContinuesTheRotationCycle)
{
    ASSERT_TRUE(theLog.Open(m_path, true));
    WriteLog(LOG_ERROR, "run 1 a");
    theLog.Rotate();
    WriteLog(LOG_ERROR, "run 1 b");
    theLog.Shutdown();  // every run ends with a rotation
    EXPECT_FALSE(theLog.IsOpen());
    EXPECT_EQ(Read(m_path), "");
    EXPECT_EQ(Read(Rotated(2)), std::string(kStamp) + "run 1 b\n");

    theLog.Reset();  // as a new process
    ASSERT_TRUE(theLog.Open(m_path, true));
    WriteLog(LOG_ERROR, "run 2");
    theLog.Shutdown();
    EXPECT_EQ(Read(Rotated(2)), std::string(kStamp) + "run 1 b\n");
    EXPECT_EQ(Read(Rotated(3)), Banner() + kStamp + "run 2\n");
}

TEST_F(LogTest, RestartFindsTheNewestRotationAcrossTheWrapAndEqualTimes)
{
    // Written in cycle order 5..9 then 1..3 (3 newest); 2 and 3 share a time.
    struct Case { std::vector<std::pair<int, time_t>> files; uint32_t next; };
    for (const Case& c : std::vector<Case>{
             {{{5, 100}, {6, 110}, {7, 120}, {8, 130}, {9, 140}, {1, 150}, {2, 160}, {3, 160}}, 4},
             {{{8, 200}, {9, 200}}, 1},
             {{{9, 300}, {1, 300}}, 2},
             {{{4, 50}}, 5}}) {
        theLog.Reset();
        for (int i = 1; i <= 9; ++i)
            std::filesystem::remove(Rotated(i));
        for (auto [index, seconds] : c.files) {
            std::ofstream(Rotated(index)) << index;
            struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, Rotated(index).c_str(), times, 0), 0);
        }
        ASSERT_TRUE(theLog.Open(m_path, true));
        theLog.Rotate();
        EXPECT_EQ(theLog.GetRotationIndex(), c.next);
    }
}

TEST_F(LogTest, FifteenLinesWaitForTheOpenAndTheRestAreLost)
{
    for (int i = 1; i <= 20; ++i)
        WriteLog(LOG_ERROR, "early %d", i);
    ASSERT_TRUE(theLog.Open(m_path, false));
    WriteLog(LOG_ERROR, "after open");
    std::string expected;
    for (int i = 1; i <= 15; ++i)
        expected += std::string(kStamp) + "early " + std::to_string(i) + "\n";
    expected += std::string(kStamp) + "after open\n";
    EXPECT_EQ(Read(m_path), expected);
    EXPECT_EQ(g_paneLines.size(), 21u);  // the pane saw every line
}

TEST_F(LogTest, ASecondInstanceIsRefusedByTheLogLock)
{
    ASSERT_TRUE(theLog.Open(m_path, true));
    CLogFile second;
    EXPECT_FALSE(second.Open(m_path, true));  // another open file description of this process

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        CLogFile other;
        _exit(other.Open(m_path, true) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    EXPECT_EQ(second.GetOpenError(), EWOULDBLOCK) << "held by another: the one case that means another instance";
    theLog.Close();
    EXPECT_TRUE(second.Open(m_path, true));
    EXPECT_EQ(second.GetOpenError(), 0);
    second.Close();
}

// The lock belongs to the open file, which a fork shares: the process that
// took it may have ended while its child holds it on. The holder named is a
// process that holds it, not the one that took it, nor one that only has the
// file open (as a reader of the log does).
TEST_F(LogTest, TheLockHolderIsAProcessThatHoldsTheLockNow)
{
    int pids[2];
    ASSERT_EQ(pipe(pids), 0);
    const pid_t taker = fork();
    ASSERT_GE(taker, 0);
    if (taker == 0) {
        CLogFile log;
        if (!log.Open(m_path, false))
            _exit(1);
        const pid_t heir = fork();  // inherits the open log
        if (heir == 0) {
            pause();
            _exit(0);
        }
        const bool told = write(pids[1], &heir, sizeof heir) == sizeof heir;
        _exit(told ? 0 : 1);  // the taker ends; its child holds the lock on
    }
    close(pids[1]);
    int status = 0;
    ASSERT_EQ(waitpid(taker, &status, 0), taker);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    pid_t heir = 0;
    ASSERT_EQ(read(pids[0], &heir, sizeof heir), static_cast<ssize_t>(sizeof heir));
    close(pids[0]);

    const int reader = open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
    CLogFile second;
    EXPECT_FALSE(second.Open(m_path, true));
    EXPECT_EQ(second.GetOpenError(), EWOULDBLOCK);
    EXPECT_EQ(second.GetLockHolder(), heir) << "the taker was " << taker;
    close(reader);
    kill(heir, SIGKILL);  // not our child: init reaps it
}

TEST_F(LogTest, AFileThatCannotBeOpenedKeepsTheSystemsError)
{
    CLogFile log;
    EXPECT_FALSE(log.Open(m_path + ".d/velk.log", true));
    EXPECT_EQ(log.GetOpenError(), ENOENT);
    std::filesystem::create_directory(m_path + ".dir");
    EXPECT_FALSE(log.Open(m_path + ".dir", true));
    EXPECT_EQ(log.GetOpenError(), EISDIR);
    EXPECT_FALSE(log.IsOpen());
}

TEST_F(LogTest, ALogThatLostItsFileNeverMovesAnotherInstancesLog)
{
    ASSERT_TRUE(theLog.Open(m_path, true));
    theLog.Close();
    CLogFile other;
    ASSERT_TRUE(other.Open(m_path, true));
    WriteLog(LOG_ERROR, "closed");  // to the backlog
    theLog.Rotate();
    EXPECT_FALSE(std::filesystem::exists(Rotated(1)));

    // The file at the path replaced behind an open log: no rotation either.
    CLogFile moved;
    std::string movedPath = m_dir + "/moved.log";
    ASSERT_TRUE(moved.Open(movedPath, true));
    ASSERT_EQ(rename(movedPath.c_str(), (movedPath + ".away").c_str()), 0);
    std::ofstream(movedPath) << "someone else\n";
    moved.Rotate();
    EXPECT_EQ(Read(movedPath), "someone else\n");
    EXPECT_FALSE(std::filesystem::exists(movedPath + ".1"));
    other.Close();
    moved.Close();
}

// A full disk, played by the file size limit: a write that does not fit goes
// as far as it fits, then fails, as on a full disk. No half line stays in the
// file, standard error (the journal) hears of it once, and the first line
// that can be written again is told how many were lost.
TEST_F(LogTest, LinesThatCannotBeWrittenAreLostWholeAndCounted)
{
    const std::string before = std::string(4000, '.') + "\n";  // more than standard error gets: its file is limited too
    std::ofstream(m_path) << before;
    ASSERT_TRUE(theLog.Open(m_path, false));
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limit = saved;
    limit.rlim_cur = before.size() + 30;  // room for half a line
    void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
    testing::internal::CaptureStderr();
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    WriteLog(LOG_ERROR, "the first line that does not fit");
    WriteLog(LOG_ERROR, "the second");
    WriteLog(LOG_ERROR, "the third");
    const std::string during = Read(m_path);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);
    const std::string said = testing::internal::GetCapturedStderr();

    EXPECT_EQ(during, before) << "no half line";
    EXPECT_EQ(said, "Could not write the log " + m_path +
                        ": File too large; its lines are lost until it can be written again.\n");
    EXPECT_EQ(g_paneLines.size(), 3u) << "the window's pane shows them all the same";
    WriteLog(LOG_ERROR, "space again");
    EXPECT_EQ(Read(m_path), before + kStamp + "3 log lines were lost: the log could not be written (File too large).\n" +
                                kStamp + "space again\n");
    EXPECT_EQ(theLog.GetLineCount(), 2u);
}

TEST_F(LogTest, LongMessagesAreCutAtTheBuffer)
{
    ASSERT_TRUE(theLog.Open(m_path, false));
    std::string longText(10000, 'x');
    WriteLog(LOG_ERROR, "%s", longText.c_str());
    EXPECT_EQ(Read(m_path), std::string(kStamp) + std::string(4095, 'x') + "\n");
}

}  // namespace
