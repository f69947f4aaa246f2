/*
 * Logs a caught fault as two error lines: the given line, then the exception text and the
 * symbolised stack in one entry.
 */
#include "foundation/Faults.h"

#include "foundation/Log.h"

#include <cerrno>
#include <cstdlib>
#include <execinfo.h>
#include <string>

const char kFaultLine[] = "Caught unhandled excpetion.";

void LogFault(const char* line, const char* what)
{
    WriteLog(LOG_ERROR, "%s", line);
    void* frames[48];
    int count = backtrace(frames, 48);
    char** names = count > 0 ? backtrace_symbols(frames, count) : nullptr;
    if (!names) {
        WriteLog(LOG_ERROR, "Error getting Exceptioninfo : %d", errno);
        return;
    }
    std::string text;
    if (what) {
        text += what;
        text += '\n';
    }
    for (int i = 0; i < count; ++i) {
        text += names[i];
        if (i + 1 < count)
            text += '\n';
    }
    // backtrace_symbols returns one malloc block holding every name, so a single free releases
    // them all.
    free(names);
    WriteLog(LOG_ERROR, "%s", text.c_str());
}
