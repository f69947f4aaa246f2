// The server's one source of time. Every component asks here, never the system
// directly, so tests can freeze or jump the clock.
#pragma once
#include <cstdint>
#include <ctime>

// Seconds since 1970.
time_t ClockNow();
// Milliseconds of a monotonic clock, truncated to 32 bits, as the Windows call.
uint32_t GetTickCount();

// Test control: freeze the clock at a time, move it forward, or return to real time.
void ClockFreeze(time_t now);
void ClockAdvance(time_t seconds);
void ClockReset();
