/*
 * Formats text, hex and decimal numbers and a date into m_buffer and writes it to m_fd with write
 * alone. Put writes out only when the buffer is full, so the last bytes wait for Flush. Each
 * formatter returns the writer, so calls chain.
 */
#include "foundation/CrashReportWriter.h"

#include <cerrno>
#include <unistd.h>

void CCrashReportWriter::Put(char c)
{
    if (m_length == sizeof m_buffer)
        Flush();
    m_buffer[m_length++] = c;
}

void CCrashReportWriter::Flush()
{
    const char* p = m_buffer;
    size_t left = m_length;
    while (left > 0) {
        ssize_t written = ::write(m_fd, p, left);
        // An interrupted write is retried; any other failure or a zero write gives up, and the
        // rest of the buffer is dropped.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            break;  // a report that cannot be written is given up
        p += written;
        left -= static_cast<size_t>(written);
    }
    m_length = 0;
}

CCrashReportWriter& CCrashReportWriter::Text(const char* text)
{
    for (; text && *text; ++text)
        Put(*text);
    return *this;
}

CCrashReportWriter& CCrashReportWriter::Hex(uint64_t value, int digits)
{
    char out[16];
    int n = 0;
    // The do loop makes 0 print as one digit; Hex(0x1F, 4) collects F and 1, then pads to 001F,
    // and a digit count shorter than needed cuts nothing.
    do {
        out[n++] = "0123456789ABCDEF"[value & 0xF];
        value >>= 4;
    } while (value != 0);
    for (int pad = digits - n; pad > 0; --pad)
        Put('0');
    while (n > 0)
        Put(out[--n]);
    return *this;
}

CCrashReportWriter& CCrashReportWriter::Decimal(uint64_t value)
{
    char out[20];
    int n = 0;
    do {
        out[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0)
        Put(out[--n]);
    return *this;
}

namespace {

// Floor division, so times before 1970 fall on the right day.
int64_t FloorDiv(int64_t a, int64_t b)
{
    // FloorDiv(-1, 86400) is -1, not 0, so the second before 1970 falls on 31 December at
    // 23:59:59.
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

void TwoDigits(CCrashReportWriter& w, int64_t value)
{
    char text[3] = {static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10), 0};
    w.Text(text);
}

}  // namespace

CCrashReportWriter& CCrashReportWriter::Time(time_t time, long utcOffset)
{
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // utcOffset is added as seconds before the split into days.
    int64_t t = static_cast<int64_t>(time) + utcOffset;
    int64_t days = FloorDiv(t, 86400);
    int64_t secondOfDay = t - days * 86400;
    // The second modulo keeps the weekday of days before 1970 within 0..6.
    int64_t weekday = ((days + 4) % 7 + 7) % 7;  // 1 January 1970 was a Thursday

    // Civil date from a day count (proleptic Gregorian calendar, eras of 400 years).
    int64_t z = days + 719468;
    int64_t era = FloorDiv(z, 146097);
    int64_t dayOfEra = z - era * 146097;
    int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months count from March (mp 0), so January and February end the counting year and add one to
    // it: day 0 gives mp 10, month 1, day 1 and year 1970.
    int64_t mp = (5 * dayOfYear + 2) / 153;
    int64_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
    int64_t month = mp < 10 ? mp + 3 : mp - 9;
    int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

    Text(kDays[weekday]).Text(" ").Text(kMonths[month - 1]).Text(" ");
    // A one-digit day is padded with a space, as in Thu Jan  1 00:00:00 1970.
    if (day < 10)
        Text(" ");
    Decimal(static_cast<uint64_t>(day)).Text(" ");
    TwoDigits(*this, secondOfDay / 3600);
    Text(":");
    TwoDigits(*this, secondOfDay / 60 % 60);
    Text(":");
    TwoDigits(*this, secondOfDay % 60);
    Text(" ");
    if (year < 0)
        Text("-");
    return Decimal(static_cast<uint64_t>(year < 0 ? -year : year)).Text("\n");
}
