// The crash report writer. When a machine fault (SIGSEGV, SIGBUS, SIGILL, SIGFPE)
// or an abort, an uncaught C++ exception included, ends the process, it appends
// a report to "<program>.RPT": when and where it happened, the application's name
// and version, the signal, the fault address with its module, the registers and
// the call stack with function names (never through a symbolic link at that
// name: then no report is written). Then the signal's previous handling runs,
// so the process still ends as it would have. Process-wide state: Install runs
// first thing in main.
#pragma once
#include <string>

namespace CrashReporter {

// Installs the handlers on an alternate stack (so a stack overflow is reported
// too), notes the start time and fills the report path: the program's path with
// its extension replaced by "RPT", in the directory named by the environment
// variable VELK_CRASH_DIR when it is set.
void Install();

// The name and version text that head each report; cut to 259 characters.
void SetApplicationName(const char* text);
void SetApplicationVersion(const char* text);
// Reports go to this directory instead of the program's.
void SetReportDirectory(const char* directory);

const char* GetReportPath();

// The report file for a program: in directory (the program's own when empty),
// named after the program with its extension replaced by "RPT", or with ".RPT"
// appended when it has none; never the program's own path.
std::string ReportPathFor(const std::string& programPath, const std::string& directory);

}  // namespace CrashReporter
