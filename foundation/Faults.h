// How the server outlives code that throws: the fault line, the exception's
// text and the call stack at the catch go to the log, and the caller goes on.
#pragma once
#include <exception>

// The line logged for a fault in the server's own handlers.
extern const char kFaultLine[];

// Logs line, then what (when given) and the call stack.
void LogFault(const char* line, const char* what);

// Runs call; a throw is logged with line, and then FALSE is returned.
template <class Call>
bool RunGuarded(const char* line, Call&& call)
{
    try {
        call();
        return true;
    } catch (const std::exception& ex) {
        LogFault(line, ex.what());
    } catch (...) {
        LogFault(line, nullptr);
    }
    return false;
}
