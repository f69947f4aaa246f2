#include "platform/Clock.h"

#include <chrono>

namespace {
bool g_frozen = false;
time_t g_frozenNow = 0;
time_t g_offset = 0;  // seconds added to real time by ClockAdvance while not frozen
}

// A process-wide clock that can be frozen or shifted. ClockNow and GetTickCount both read the same
// frozen time or offset.
time_t ClockNow()
{
    if (g_frozen)
        return g_frozenNow;
    return time(nullptr) + g_offset;
}

uint32_t GetTickCount()
{
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    // While frozen, ticks derive from the frozen seconds, so 50 gives 50000.
    if (g_frozen)
        ms = static_cast<long long>(g_frozenNow) * 1000;
    else
        ms += static_cast<long long>(g_offset) * 1000;
    // The truncation to 32 bits wraps every 2^32 milliseconds.
    return static_cast<uint32_t>(ms);
}

void ClockFreeze(time_t now)
{
    g_frozen = true;
    g_frozenNow = now;
}

void ClockAdvance(time_t seconds)
{
    // Advancing while frozen moves only the frozen time, and the offset stays unchanged.
    if (g_frozen)
        g_frozenNow += seconds;
    else
        g_offset += seconds;
}

void ClockReset()
{
    g_frozen = false;
    g_frozenNow = 0;
    g_offset = 0;
}
