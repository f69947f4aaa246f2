// Small shared helpers: the texts of Windows Sockets error codes, conversion
// of seconds since 1970 to the file-time format the game clients use, and the
// file time of a file in the data directory.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>

// 100-nanosecond units since 1601, in two 32-bit halves.
struct FILETIME {
    uint32_t dwLowDateTime;
    uint32_t dwHighDateTime;
};

// "No error occurred!" for 0, the table's text for a known code, else the
// runtime library's text for the number (logged at level 2 as "Error %d: %s").
std::string GetSocketErrorText(int code);

void UnixTimeToFileTime(time_t seconds, FILETIME* fileTime);
// The same for a file system time stamp, keeping its fraction of a second.
void UnixTimeToFileTime(const struct timespec& time, FILETIME* fileTime);
// The last-change time of the named file of the data directory (found without
// regard to case). A file that cannot be opened is logged and gives the
// current time, as does one whose status cannot be read.
void GetDataFileTime(const char* name, FILETIME* fileTime);
