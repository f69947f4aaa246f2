/*
 * Installs handlers for the fatal signals and for std::terminate, and writes one crash report when
 * either fires. Install records everything the report needs ahead of time: the program path,
 * report path, start time, UTC offset, program base and a warmed-up unwinder. The signal handler
 * then uses only fixed buffers and the writer. The first handler to set g_reporting calls
 * WriteReport; every path then hands the signal on to its previous action. Install must run before
 * the setters, because SetReportDirectory builds its path from g_programPath.
 */
#include "foundation/CrashReporter.h"

#include "foundation/CrashReportWriter.h"
#include "platform/Clock.h"
#include "platform/FileOwner.h"

#include <atomic>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <dlfcn.h>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/utsname.h>
#include <ucontext.h>
#include <unistd.h>

namespace {

// CopyBounded keeps at most 259 characters of any text put into these buffers.
constexpr size_t kTextSize = 260;  // 259 characters and the terminator
// Index i here matches g_previous[i]; the same list also forms the handler's mask.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kMaxFrames = 64;

// These are static buffers, so the handler never allocates while it writes.
char g_programPath[PATH_MAX];
char g_reportPath[PATH_MAX];
char g_applicationName[kTextSize];
char g_applicationVersion[kTextSize] = "unknown";
time_t g_startTime;
// The offset is taken once at Install, so the handler needs no time zone code; each report uses
// the offset of the start time.
long g_utcOffset;
const void* g_programBase;  // where the program itself is mapped, to name it by its path
struct sigaction g_previous[std::size(kFatalSignals)];
std::terminate_handler g_previousTerminate;
// Only the first fault or terminate to flip this writes a report; a fault inside the reporter
// skips straight to PassOn.
std::atomic<bool> g_reporting;
alignas(16) char g_alternateStack[64 * 1024];

// A null text gives an empty string; strnlen never reads past 259 bytes.
void CopyBounded(char (&target)[kTextSize], const char* text)
{
    size_t n = text ? strnlen(text, kTextSize - 1) : 0;
    memcpy(target, text ? text : "", n);
    target[n] = '\0';
}

// This returns null only for a signal outside kFatalSignals, so OnTerminate's lookup of SIGABRT
// always finds an entry.
struct sigaction* PreviousAction(int signal)
{
    for (size_t i = 0; i < std::size(kFatalSignals); ++i)
        if (kFatalSignals[i] == signal)
            return &g_previous[i];
    return nullptr;
}

const char* SignalName(int signal)
{
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

// The name of the fault, in the terms of the exception names that reports have
// always used where one fits.
const char* FaultName(int signal, const siginfo_t* info, uint64_t stackPointer)
{
    // A null info (no siginfo) reads as code 0.
    int code = info ? info->si_code : 0;
    switch (signal) {
    case SIGSEGV: {
        // A fault just below the stack pointer is the stack running into its guard.
        auto address = reinterpret_cast<uint64_t>(info ? info->si_addr : nullptr);
        // The window runs from 64 KiB below the stack pointer to 4 KiB above it; with sp
        // 0x70000000, a fault at 0x6FFFF000 is reported as STACK_OVERFLOW. A stack pointer of 0
        // (not x86-64) never matches.
        if (stackPointer != 0 && address + 65536 >= stackPointer && address <= stackPointer + 4096)
            return "STACK_OVERFLOW";
        return "ACCESS_VIOLATION";
    }
    case SIGBUS:
        return code == BUS_ADRALN ? "DATATYPE_MISALIGNMENT" : "IN_PAGE_ERROR";
    case SIGILL:
        return code == ILL_PRVOPC || code == ILL_PRVREG ? "PRIV_INSTRUCTION" : "ILLEGAL_INSTRUCTION";
    case SIGFPE:
        switch (code) {
        case FPE_INTDIV: return "INT_DIVIDE_BY_ZERO";
        case FPE_INTOVF: return "INT_OVERFLOW";
        case FPE_FLTDIV: return "FLT_DIVIDE_BY_ZERO";
        case FPE_FLTOVF: return "FLT_OVERFLOW";
        case FPE_FLTUND: return "FLT_UNDERFLOW";
        case FPE_FLTRES: return "FLT_INEXACT_RESULT";
        case FPE_FLTINV: return "FLT_INVALID_OPERATION";
        case FPE_FLTSUB: return "ARRAY_BOUNDS_EXCEEDED";
        // A code with no case here falls back to this text.
        default: return "Floating point exception";
        }
    case SIGABRT:
        return "Aborted";
    default:
        return "Unknown signal";
    }
}

// The module that holds address and the address's offset in it; the program
// itself is named by its full path.
const char* ModuleOf(const void* address, uint64_t& offset)
{
    Dl_info info;
    // If dladdr fails or gives no base, the offset is 0 and the module name is empty.
    if (dladdr(address, &info) == 0 || !info.dli_fbase) {
        offset = 0;
        return "";
    }
    // For example, address 0x555500001234 in a module based at 0x555500000000 gives offset 0x1234.
    offset = reinterpret_cast<uint64_t>(address) - reinterpret_cast<uint64_t>(info.dli_fbase);
    // g_programBase is the base of the module holding Install, and ModuleOf names that module by
    // g_programPath.
    if (info.dli_fbase == g_programBase)
        return g_programPath;
    return info.dli_fname ? info.dli_fname : "";
}

void WriteRegisters(CCrashReportWriter& w, const ucontext_t* context)
{
#if defined(__x86_64__)
    const greg_t* r = context->uc_mcontext.gregs;
    struct Named {
        const char* name;
        int index;
    };
    static const Named kGeneral[] = {
        {"RAX:", REG_RAX}, {"RBX:", REG_RBX}, {"RCX:", REG_RCX}, {"RDX:", REG_RDX},
        {"RSI:", REG_RSI}, {"RDI:", REG_RDI}, {"R8: ", REG_R8},  {"R9: ", REG_R9},
        {"R10:", REG_R10}, {"R11:", REG_R11}, {"R12:", REG_R12}, {"R13:", REG_R13},
        {"R14:", REG_R14}, {"R15:", REG_R15},
    };
    // The code takes cs from bits 0–15, gs from bits 16–31 and fs from bits 32–47.
    auto segments = static_cast<uint64_t>(r[REG_CSGSFS]);  // cs, gs, fs, padding
    w.Text("\nRegisters:\n");
    for (const Named& reg : kGeneral)
        w.Text(reg.name).Hex(static_cast<uint64_t>(r[reg.index]), 16).Text("\n");
    w.Text("CS:RIP:").Hex(segments & 0xFFFF, 4).Text(":").Hex(static_cast<uint64_t>(r[REG_RIP]), 16).Text("\n");
    w.Text("RSP:").Hex(static_cast<uint64_t>(r[REG_RSP]), 16);
    w.Text("  RBP:").Hex(static_cast<uint64_t>(r[REG_RBP]), 16).Text("\n");
    w.Text("FS:").Hex(segments >> 32 & 0xFFFF, 4).Text("  GS:").Hex(segments >> 16 & 0xFFFF, 4).Text("\n");
    // Only the low 32 bits of the flags register are printed.
    w.Text("Flags:").Hex(static_cast<uint64_t>(r[REG_EFL]) & 0xFFFFFFFF, 8).Text("\n");
#else
    (void)w;
    (void)context;
#endif
}

uint64_t InstructionPointer(const ucontext_t* context)
{
#if defined(__x86_64__)
    return static_cast<uint64_t>(context->uc_mcontext.gregs[REG_RIP]);
#else
    (void)context;
    return 0;
#endif
}

uint64_t StackPointer(const ucontext_t* context)
{
#if defined(__x86_64__)
    return static_cast<uint64_t>(context->uc_mcontext.gregs[REG_RSP]);
#else
    (void)context;
    return 0;
#endif
}

// The call stack from the faulting instruction outwards (from the reporter
// itself when the faulting instruction is not among the frames).
void WriteCallStack(CCrashReportWriter& w, uint64_t faultAddress)
{
    void* frames[kMaxFrames];
    // The unwinder was loaded by the warm-up call in Install, so this call runs without that first
    // load.
    int count = backtrace(frames, kMaxFrames);
    int first = 0;
    // The frames before the faulting instruction belong to the handler and the reporter, so they
    // are skipped; if the instruction is not found, first stays 0.
    for (int i = 0; i < count; ++i)
        if (reinterpret_cast<uint64_t>(frames[i]) == faultAddress) {
            first = i;
            break;
        }
    w.Text("\nCall stack:\n").Text("Address           Function\n");
    for (int i = first; i < count; ++i) {
        auto address = reinterpret_cast<uint64_t>(frames[i]);
        // A return address may lie just past its function (a call that does not
        // return ends it): name the calling instruction instead.
        const char* lookup = static_cast<const char*>(frames[i]) - (i > first ? 1 : 0);
        w.Hex(address, 16).Text("  ");
        Dl_info info;
        if (dladdr(lookup, &info) != 0 && info.dli_sname && info.dli_saddr) {
            // The offset is taken from the printed address, not from the lookup address, so it
            // matches the address column.
            w.Text(info.dli_sname).Text("+").Hex(address - reinterpret_cast<uint64_t>(info.dli_saddr), 1);
        } else {
            uint64_t offset;
            const char* module = ModuleOf(lookup, offset);
            // Adding the 1 back makes the module offset refer to the printed address.
            w.Hex(offset + (i > first ? 1 : 0), 16).Text(" ").Text(module);
        }
        w.Text("\n");
    }
    w.Text("\n");
}

// Appends one report. exceptionText names an uncaught exception; null for a signal.
void WriteReport(int signal, const siginfo_t* info, const ucontext_t* context, const char* exceptionText)
{
    // If the open fails, nothing is written, and the caller still passes the signal on.
    int fd = OpenCreating(g_reportPath, O_WRONLY | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    {
        // The inner scope ends the writer first, so its destructor flushes before fsync and close.
        CCrashReportWriter w(fd);
        w.Text("//=====================================================\n");
        w.Text("// Exception caught on ").Time(ClockNow(), g_utcOffset);
        w.Text("// Application started on ").Time(g_startTime, g_utcOffset);
        struct utsname host;
        w.Text("// Computername: ").Text(uname(&host) == 0 ? host.nodename : "").Text("\n");
        w.Text("// Application : ").Text(g_applicationName).Text("\n");
        w.Text("// Application Version: ").Text(g_applicationVersion).Text("\n\n");

        uint64_t faultAddress = InstructionPointer(context);
        // The signal number is printed in 8 hex digits; SIGSEGV, 11, prints as 0000000B.
        w.Text("Exception code: ").Hex(static_cast<uint64_t>(signal), 8).Text(" ");
        if (exceptionText) {
            w.Text(exceptionText);
        } else {
            w.Text(FaultName(signal, info, StackPointer(context)));
            // si_addr is read only on the signal path, where info comes from the kernel.
            if (signal == SIGSEGV || signal == SIGBUS)
                w.Text(" at ").Hex(reinterpret_cast<uint64_t>(info->si_addr), 16);
        }
        w.Text(" (").Text(SignalName(signal)).Text(")\n");

        uint64_t offset;
        const char* module = ModuleOf(reinterpret_cast<const void*>(faultAddress), offset);
        w.Text("Fault address:  ").Hex(faultAddress, 16).Text(" ").Hex(offset, 16).Text(" ").Text(module).Text("\n");
        WriteRegisters(w, context);
        WriteCallStack(w, faultAddress);
    }
    // fsync gets the report onto disk before the previous action ends the process.
    fsync(fd);
    ::close(fd);
}

// Lets the signal's previous action end the process as it would have without us.
void PassOn(int signal, const siginfo_t* info)
{
    if (struct sigaction* previous = PreviousAction(signal))
        sigaction(signal, previous, nullptr);
    // A fault runs its instruction again on return and meets the previous action;
    // a signal sent by a process (abort, raise, kill) has to be sent again.
    if (info->si_code <= 0)
        raise(signal);
}

void OnFatalSignal(int signal, siginfo_t* info, void* context)
{
    // The calls in the report may change errno, and a returning handler must leave the interrupted
    // code's errno as it was.
    int savedErrno = errno;
    if (!g_reporting.exchange(true))
        WriteReport(signal, info, static_cast<const ucontext_t*>(context), nullptr);
    PassOn(signal, info);
    errno = savedErrno;
}

std::string DescribeCurrentException()
{
    std::exception_ptr current = std::current_exception();
    if (!current)
        return "Terminated without an exception";
    std::string type = "of unknown type";
    // The demangled name is malloc'd by __cxa_demangle; the mangled name is used when demangling
    // fails.
    if (const std::type_info* info = abi::__cxa_current_exception_type()) {
        int status = 0;
        char* name = abi::__cxa_demangle(info->name(), nullptr, nullptr, &status);
        type = name ? name : info->name();
        free(name);
    }
    try {
        // Rethrowing is the only way to reach what() on an exception_ptr.
        std::rethrow_exception(current);
    } catch (const std::exception& e) {
        return "Uncaught exception " + type + ": " + e.what();
    } catch (...) {
        return "Uncaught exception " + type;
    }
}

// This runs outside any signal handler, so allocating here with std::string is allowed.
[[noreturn]] void OnTerminate()
{
    std::string text = DescribeCurrentException();
    if (!g_reporting.exchange(true)) {
        ucontext_t context;
        // getcontext gives this function's own registers; WriteCallStack then finds no faulting
        // frame and starts from the reporter.
        getcontext(&context);
        WriteReport(SIGABRT, nullptr, &context, text.c_str());
    }
    // The abort that follows is reported already.
    sigaction(SIGABRT, PreviousAction(SIGABRT), nullptr);
    // The previous terminate handler may end the process itself; std::abort covers the case where
    // it returns or there is none.
    if (g_previousTerminate)
        g_previousTerminate();
    std::abort();
}

}  // namespace

namespace CrashReporter {

// Examples: "/opt/srv/game.bin" with no directory gives "/opt/srv/game.RPT"; ".hidden" gives
// ".hidden.RPT"; "server" with "/var/crash" gives "/var/crash/server.RPT"; "a.b.c" gives
// "a.b.RPT".
std::string ReportPathFor(const std::string& programPath, const std::string& directory)
{
    size_t slash = programPath.rfind('/');
    std::string name = slash == std::string::npos ? programPath : programPath.substr(slash + 1);
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)  // a leading dot marks a hidden file, not an extension
        name += ".RPT";
    else
        name = name.substr(0, dot + 1) + "RPT";
    std::string path;
    if (!directory.empty())
        path = directory + (directory.back() == '/' ? "" : "/") + name;
    else
        path = slash == std::string::npos ? name : programPath.substr(0, slash + 1) + name;
    return path == programPath ? path + ".RPT" : path;  // a program called "x.RPT"
}

void Install()
{
    // Function-local flag: a repeat call returns at once.
    static bool installed = false;
    if (installed)
        return;  // a second install would take its own handlers for the previous ones
    installed = true;
    // readlink writes no terminator and returns -1 on failure; either way the path ends at n or is
    // left empty.
    ssize_t n = readlink("/proc/self/exe", g_programPath, sizeof g_programPath - 1);
    g_programPath[n > 0 ? n : 0] = '\0';
    // The application name defaults to the program path until SetApplicationName replaces it.
    CopyBounded(g_applicationName, g_programPath);
    const char* directory = getenv("VELK_CRASH_DIR");
    SetReportDirectory(directory ? directory : "");

    g_startTime = ClockNow();
    struct tm local;
    localtime_r(&g_startTime, &local);
    g_utcOffset = local.tm_gmtoff;

    Dl_info self;
    // The address of Install lies in the module being named, so its dli_fbase is that module's
    // base.
    g_programBase = dladdr(reinterpret_cast<const void*>(&Install), &self) != 0 ? self.dli_fbase : nullptr;

    // The first backtrace loads the unwinder, which allocates: do it now, not in the handler.
    void* warmUp[2];
    backtrace(warmUp, 2);

    stack_t stack = {};
    stack.ss_sp = g_alternateStack;
    stack.ss_size = sizeof g_alternateStack;
    // SA_ONSTACK below needs this stack registered, or a stack overflow would leave the handler no
    // room to run.
    sigaltstack(&stack, nullptr);

    struct sigaction action = {};
    action.sa_sigaction = OnFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    // Each fatal signal is blocked while the handler runs, so a second one waits until the report
    // is written.
    for (int signal : kFatalSignals)
        sigaddset(&action.sa_mask, signal);
    for (size_t i = 0; i < std::size(kFatalSignals); ++i)
        sigaction(kFatalSignals[i], &action, &g_previous[i]);
    g_previousTerminate = std::set_terminate(OnTerminate);
}

void SetApplicationName(const char* text)
{
    CopyBounded(g_applicationName, text);
}

void SetApplicationVersion(const char* text)
{
    CopyBounded(g_applicationVersion, text);
}

void SetReportDirectory(const char* directory)
{
    std::string path = ReportPathFor(g_programPath, directory ? directory : "");
    // A path longer than PATH_MAX - 1 is cut to fit.
    size_t n = std::min(path.size(), sizeof g_reportPath - 1);
    memcpy(g_reportPath, path.data(), n);
    g_reportPath[n] = '\0';
}

const char* GetReportPath()
{
    // This points at the static buffer, which a later SetReportDirectory rewrites.
    return g_reportPath;
}

}  // namespace CrashReporter
