/*
 * Tests CrashReporter by running deliberate faults in forked children that have the reporter
 * installed, then reading the report file it appends to in the test folder. RunCrashingChild sets
 * the folder, name and version, then calls the fault through CrashTestRunFault and returns the
 * wait status. This lets tests check that the child still dies of its own signal. The report
 * checks cover the header, the exception line with a code and name for each signal, the registers
 * and a named call stack. CCrashReportWriter's time and number output is tested directly through a
 * pipe, and ReportPathFor through a table of program paths.
 */
#include "foundation/CrashReportWriter.h"
#include "foundation/CrashReporter.h"
#include "foundation/Version.h"
#include "tests/support/TestDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <pthread.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's own handlers come after ours and end the process their way.
constexpr bool kSanitized = true;
#else
// Under a sanitizer, the tests only check that the child did not exit cleanly, because the
// sanitizer's handlers decide how it ends.
constexpr bool kSanitized = false;
#endif

// The faults below are global functions so that the report can name them (only
// exported symbols have names at run time).
void CrashTestWriteToProtectedPage()
{
    // A PROT_NONE page makes any access fault with SIGSEGV.
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
}

void CrashTestDivideByZero()
{
    int zero = 0;
    // In assembly, so the undefined-behaviour sanitizer does not step in first.
    asm volatile("xorl %%edx, %%edx\n\tmovl $1, %%eax\n\tidivl %0" : : "r"(zero) : "eax", "edx");
}

void CrashTestIllegalInstruction()
{
    __builtin_trap();
}

void CrashTestAbort()
{
    abort();
}

// volatile keeps the compiler from knowing the limit, so the recursion cannot be folded away and
// runs until the stack is gone, which the report names STACK_OVERFLOW.
volatile int g_crashTestDepthLimit = 1 << 30;  // far beyond any stack

int CrashTestRecurse(int depth)
{
    // The 512-byte volatile frame, and adding frame[0] after the call, keep each frame real and
    // the call from becoming a tail call.
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (depth >= g_crashTestDepthLimit)
        return frame[0];
    return CrashTestRecurse(depth + 1) + frame[0];
}

void CrashTestOverflowStack()
{
    CrashTestRecurse(0);
}

void CrashTestThrowUncaught()
{
    throw std::runtime_error("boom");
}

// The test framework catches whatever a test throws, so the exception is thrown
// on a thread of its own, where nothing catches it.
void CrashTestThrowUncaughtOnThread()
{
    // An exception that leaves the thread's function calls std::terminate, which aborts with
    // SIGABRT. Joining keeps the child waiting until then.
    pthread_t thread;
    pthread_create(
        &thread, nullptr,
        [](void*) -> void* {
            CrashTestThrowUncaught();
            return nullptr;
        },
        nullptr);
    pthread_join(thread, nullptr);
}

// Calls the fault and then does something, so the call is no tail call and
// this frame stays on the stack for the report to name.
__attribute__((noinline)) void CrashTestRunFault(void (*fault)())
{
    fault();
    asm volatile("" ::: "memory");
}

namespace {

class CrashReporterTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_dir = FreshTestDir();
        m_report = m_dir + "/velk_tests.RPT";
    }

    void TearDown() override { std::filesystem::remove_all(m_dir); }

    // Runs fault in a child with the reporter installed; returns its wait status.
    int RunCrashingChild(void (*fault)(), const char* name = kProductTitle)
    {
        // Flushing before fork keeps buffered output from being copied into the child and written
        // twice.
        fflush(nullptr);
        pid_t child = fork();
        if (child == 0) {
            // Everything is set up before the fault. _exit(0) is reached only when the fault
            // returns, which the tests count as a failure.
            CrashReporter::Install();
            CrashReporter::SetReportDirectory(m_dir.c_str());
            CrashReporter::SetApplicationName(name);
            CrashReporter::SetApplicationVersion(kServiceVersionText);
            CrashTestRunFault(fault);
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return status;
    }

    std::string Report() const
    {
        // m_report assumes the test program is named velk_tests, since ReportPathFor joins the
        // folder, the program's name and ".RPT".
        std::ifstream in(m_report);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static size_t Count(const std::string& text, const std::string& what)
    {
        size_t n = 0;
        // Searching again from one past each match also counts overlapping occurrences.
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }

    std::string m_dir;
    std::string m_report;
};

TEST_F(CrashReporterTest, AccessViolationReportHasHeaderRegistersAndNamedCallStack)
{
    int status = RunCrashingChild(CrashTestWriteToProtectedPage);
    if (!kSanitized) {
        // The code is the signal number in eight hex digits: 0000000B is 11, SIGSEGV. The later
        // cases follow the same rule with 8, 4 and 6.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the process must still die of its signal";
        EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    } else {
        EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::string report = Report();
    EXPECT_EQ(report.rfind("//=====================================================\n// Exception caught on ", 0), 0u)
        << report;
    EXPECT_NE(report.find("\n// Application started on "), std::string::npos);
    EXPECT_NE(report.find("\n// Computername: "), std::string::npos);
    EXPECT_NE(report.find("\n// Application : Velk (Velk Game Server)\n"), std::string::npos);
    EXPECT_NE(report.find("\n// Application Version: 0.7b36 (Build 738) NT-Service Built Sep 29 1999 23:40:48.\n\n"),
              std::string::npos);
    EXPECT_NE(report.find("\nException code: 0000000B ACCESS_VIOLATION at "), std::string::npos) << report;
    EXPECT_NE(report.find(" (SIGSEGV)\n"), std::string::npos);
    EXPECT_NE(report.find("\nFault address:  "), std::string::npos);
    EXPECT_NE(report.find("velk_tests\n"), std::string::npos) << "the fault lies in the program itself";
    for (const char* reg : {"\nRegisters:\n", "\nRAX:", "\nR15:", "\nCS:RIP:", "\nRSP:", "  RBP:", "\nFlags:"})
        EXPECT_NE(report.find(reg), std::string::npos) << reg;
    size_t stack = report.find("\nCall stack:\n");
    ASSERT_NE(stack, std::string::npos);
    // The fault must come before its caller, and the handler's own frame (OnFatalSignal) must not
    // appear.
    size_t faulting = report.find("CrashTestWriteToProtectedPage", stack);
    EXPECT_NE(faulting, std::string::npos) << report;
    size_t caller = report.find("CrashTestRunFault", stack);
    ASSERT_NE(caller, std::string::npos) << report;
    EXPECT_GT(caller, faulting) << "the callers follow the fault, named too";
    EXPECT_EQ(report.find("OnFatalSignal", stack), std::string::npos) << "the stack starts at the fault";
}

TEST_F(CrashReporterTest, TwoCrashesAppendTwoReports)
{
    RunCrashingChild(CrashTestWriteToProtectedPage);
    RunCrashingChild(CrashTestWriteToProtectedPage);
    std::string report = Report();
    // The separator opens each report, so two crashes show it twice in one appended file.
    EXPECT_EQ(Count(report, "//=====================================================\n"), 2u);
    EXPECT_EQ(Count(report, "Exception code: 0000000B ACCESS_VIOLATION"), 2u);
}

TEST_F(CrashReporterTest, EachSignalIsNamed)
{
    struct Case {
        void (*fault)();
        int signal;
        const char* line;
    };
    const Case cases[] = {
        {CrashTestDivideByZero, SIGFPE, "Exception code: 00000008 INT_DIVIDE_BY_ZERO (SIGFPE)\n"},
        {CrashTestIllegalInstruction, SIGILL, "Exception code: 00000004 ILLEGAL_INSTRUCTION (SIGILL)\n"},
        {CrashTestAbort, SIGABRT, "Exception code: 00000006 Aborted (SIGABRT)\n"},
        {CrashTestOverflowStack, SIGSEGV, "Exception code: 0000000B STACK_OVERFLOW at "},
    };
    for (const Case& c : cases) {
        // The file is removed first, so each case reads only its own report.
        std::remove(m_report.c_str());
        int status = RunCrashingChild(c.fault);
        if (!kSanitized) {
            ASSERT_TRUE(WIFSIGNALED(status)) << c.line;
            EXPECT_EQ(WTERMSIG(status), c.signal) << c.line;
        } else {
            EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.line;
        }
        std::string report = Report();
        EXPECT_NE(report.find(c.line), std::string::npos) << report;
        EXPECT_EQ(Count(report, "// Exception caught on "), 1u) << c.line;
        EXPECT_NE(report.find("\nCall stack:\n"), std::string::npos) << c.line;
    }
}

TEST_F(CrashReporterTest, UncaughtExceptionIsReportedOnceWithItsText)
{
    int status = RunCrashingChild(CrashTestThrowUncaughtOnThread);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    std::string report = Report();
    EXPECT_NE(report.find("Exception code: 00000006 Uncaught exception std::runtime_error: boom (SIGABRT)\n"),
              std::string::npos)
        << report;
    EXPECT_EQ(Count(report, "// Exception caught on "), 1u) << "the abort that follows is not reported again";
    EXPECT_NE(report.find("CrashTestThrowUncaught", report.find("\nCall stack:\n")), std::string::npos) << report;
}

TEST_F(CrashReporterTest, NameAndVersionAreCutTo259Characters)
{
    // 300 characters go in; exactly 259 must come out.
    std::string longName(300, 'N');
    RunCrashingChild(CrashTestAbort, longName.c_str());
    EXPECT_NE(Report().find("// Application : " + std::string(259, 'N') + "\n"), std::string::npos);
}

TEST(CrashReportPath, ExtensionIsReplacedAndNeverThePrograms)
{
    struct Case {
        const char* program;
        const char* directory;
        const char* report;
    };
    // Only the last extension of the file name is replaced: the dot in "velk.d" is kept, ".hidden"
    // gets ".RPT" added, and ".RPT" gets another. An empty directory means the program's own
    // folder, and a trailing slash is not doubled.
    const Case cases[] = {
        {"/opt/velk/velksvc", "", "/opt/velk/velksvc.RPT"},
        {"/opt/velk/Velk.exe", "", "/opt/velk/Velk.RPT"},
        {"/opt/velk.d/velksvc", "", "/opt/velk.d/velksvc.RPT"},
        {"/opt/velk/.hidden", "", "/opt/velk/.hidden.RPT"},
        {"/opt/velk/velk.RPT", "", "/opt/velk/velk.RPT.RPT"},
        {"velksvc", "", "velksvc.RPT"},
        {"/opt/velk/velksvc", "/var/crash", "/var/crash/velksvc.RPT"},
        {"/opt/velk/velksvc", "/var/crash/", "/var/crash/velksvc.RPT"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CrashReporter::ReportPathFor(c.program, c.directory), c.report) << c.program;
}

TEST(CrashReportWriter, TimeMatchesTheCLibrarysForm)
{
    // The times include zero, a negative time and one beyond the signed 32-bit range.
    const time_t times[] = {0, 938648448, 951782400, 4107542400, 1709251199, -86400};
    for (time_t t : times) {
        char expected[64];
        struct tm utc;
        gmtime_r(&t, &utc);
        asctime_r(&utc, expected);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        {
            CCrashReportWriter w(fds[1]);
            // The offset is added to the time, so t - 3600 with 3600 must print t in asctime's UTC
            // form, ending in its newline.
            w.Time(t - 3600, 3600);
        }
        close(fds[1]);
        char got[64] = {};
        // Room is left for the terminating zero that EXPECT_STREQ needs.
        ssize_t n = read(fds[0], got, sizeof got - 1);
        close(fds[0]);
        ASSERT_GT(n, 0);
        EXPECT_STREQ(got, expected) << t;
    }
}

TEST(CrashReportWriter, NumbersAndLongTextsAreWrittenWhole)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string longText(3000, 'x');
    {
        CCrashReportWriter w(fds[1]);
        // A width of 8 zero-pads 0xB to "0000000B", while a width of 1 still writes every digit.
        // Decimal must handle the largest 64-bit value.
        w.Hex(0xB, 8).Text(" ").Hex(0xDEADBEEFCAFEULL, 1).Text(" ").Decimal(18446744073709551615ULL);
        w.Text(" ").Text(longText.c_str());
    }
    close(fds[1]);
    std::string got;
    char buf[4096];
    ssize_t n;
    // The text is read until end of file, because 3000 characters may arrive in several reads.
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        got.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    EXPECT_EQ(got, "0000000B DEADBEEFCAFE 18446744073709551615 " + longText);
}

}  // namespace
