// Formats the pieces of a crash report into a fixed buffer and writes them to a
// file descriptor with nothing but async-signal-safe calls: the report is written
// from a signal handler, where malloc, stdio and the time zone code may be in the
// middle of their work. A full buffer is written out and refilled, so nothing is cut.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>

class CCrashReportWriter {
public:
    explicit CCrashReportWriter(int fd) : m_fd(fd) {}
    ~CCrashReportWriter() { Flush(); }
    CCrashReportWriter(const CCrashReportWriter&) = delete;
    CCrashReportWriter& operator=(const CCrashReportWriter&) = delete;

    CCrashReportWriter& Text(const char* text);
    // Upper-case hexadecimal, zero-padded to at least digits.
    CCrashReportWriter& Hex(uint64_t value, int digits);
    CCrashReportWriter& Decimal(uint64_t value);
    // The C library's ctime form ("Wed Sep 29 23:40:48 1999\n") of a time shifted
    // by utcOffset seconds, computed by hand.
    CCrashReportWriter& Time(time_t time, long utcOffset);
    // Writes what is buffered.
    void Flush();

private:
    void Put(char c);

    int m_fd;
    size_t m_length = 0;
    char m_buffer[1024];
};
