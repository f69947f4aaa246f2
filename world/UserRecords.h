// The words that name game results in account records. The record operations
// themselves (result counting, ladder statistics, status strings, ladder data
// and profile texts) are members of CUser, in UserRecords.cpp.
#pragma once
#include <cstdint>

// 0 "UNKNOWN", 1 "WIN", 2 "LOSS", 3 "DRAW", 4 "DISCONNECT", anything else "ERR".
const char* GetResultWord(uint32_t result);
