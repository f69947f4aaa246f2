/*
 * Turns socket error codes into text and seconds since 1970 into 100-nanosecond file times, and
 * reads the change time of a data file. GetSocketErrorText scans a fixed table and falls back to
 * the C library's text. Both UnixTimeToFileTime forms move the time to the 1601 base, scale it and
 * split it through SetFileTime. GetDataFileTime finds the file by name, reads its status from an
 * open descriptor and falls back to the current clock.
 */
#include "foundation/Utilities.h"

#include "foundation/Log.h"
#include "foundation/ServerConfig.h"
#include "platform/Clock.h"
#include "platform/Files.h"

#include <cerrno>
#include <cstring>
#include <iterator>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct ErrorText {
    int code;
    const char* text;
};

const ErrorText kSocketErrors[] = {
    {10004, "WSAEINTR - Interrupted"},
    {10009, "WSAEBADF - Bad file number"},
    {10013, "WSAEACCES - Permission denied"},
    {10014, "WSAEFAULT - Bad address"},
    {10022, "WSAEINVAL - Invalid argument"},
    {10024, "WSAEMFILE - Too many open files"},
    {10035, "WSAEWOULDBLOCK - Socket marked as non-blocking"},
    {10036, "WSAEINPROGRESS - Blocking call in progress"},
    {10037, "WSAEALREADY - Command already completed"},
    {10038, "WSAENOTSOCK - Descriptor is not a socket"},
    {10039, "WSAEDESTADDRREQ - Destination address required"},
    {10040, "WSAEMSGSIZE - Data size too large"},
    {10041, "WSAEPROTOTYPE - Protocol is of wrong type for this socket"},
    {10042, "WSAENOPROTOOPT - Protocol option not supported for this socket type"},
    {10043, "WSAEPROTONOSUPPORT - Protocol is not supported"},
    {10044, "WSAESOCKTNOSUPPORT - Socket type not supported by this address family"},
    {10045, "WSAEOPNOTSUPP - Option not supported"},
    {10046, "WSAEPFNOSUPPORT - Protocol family not supported"},
    {10047, "WSAEAFNOSUPPORT - Address family not supported by this protocol"},
    {10048, "WSAEADDRINUSE - Address is in use"},
    {10049, "WSAEADDRNOTAVAIL - Address not available from local machine"},
    {10050, "WSAENETDOWN - Network subsystem is down"},
    {10051, "WSAENETUNREACH - Network cannot be reached"},
    {10052, "WSAENETRESET - Connection has been dropped"},
    {10053, "WSAECONNABORTED - Software caused connection abort"},
    {10054, "WSAECONNRESET - Connection reset by peer"},
    {10055, "WSAENOBUFS - No buffer space available"},
    {10056, "WSAEISCONN - Socket is already connected"},
    {10057, "WSAENOTCONN - Socket is not connected"},
    {10058, "WSAESHUTDOWN - Socket has been shut down"},
    {10059, "WSAETOOMANYREFS - Too many references"},
    {10060, "WSAETIMEDOUT - Command timed out"},
    {10061, "WSAECONNREFUSED - Connection refused"},
    {10062, "WSAELOOP - Too many levels of symbolic links"},
    {10063, "WSAENAMETOOLONG - File name too long"},
    {10064, "WSAEHOSTDOWN - Host is down"},
    {10065, "WSAEHOSTUNREACH - No route to host"},
    {10066, "WSAENOTEMPTY - Directory not empty"},
    {10067, "WSAEPROCLIM - Too many processes"},
    {10068, "WSAEUSERS - Too many users"},
    {10069, "WSAEDQUOT - Disk quota exceeded"},
    {10070, "WSAESTALE - Stale file handle"},
    {10071, "WSAEREMOTE - Object is remote"},
    {10091, "WSASYSNOTREADY - Network subsystem not ready"},
    {10092, "WSAVERNOTSUPPORTED - Version not supported"},
    {10093, "WSANOTINITIALISED - WSAStartup() has not been successfully called"},
    {11001, "WSAHOST_NOT_FOUND - Host not found"},
    {11002, "WSATRY_AGAIN - Host not found or SERVERFAIL"},
    {11003, "WSANO_RECOVERY - Non-recoverable error"},
    {11004, "WSANO_DATA - (or WSANO_ADDRESS) - No data record of requested type"},
};
// Ties the table to its count of entries, so an entry lost or added by an edit fails the build.
static_assert(std::size(kSocketErrors) == 50);

constexpr int64_t kFileTimeEpochOffset = 11644473600;  // seconds from 1601 to 1970
// Ten million 100-nanosecond units make one second.
constexpr int64_t kFileTimeUnitsPerSecond = 10'000'000;

void SetFileTime(int64_t units, FILETIME* fileTime)
{
    // The cast to unsigned makes the shift a plain bit split. For example, Unix time 0 gives
    // 116444736000000000 units, which splits into high 0x019DB1DE and low 0xD53E8000.
    uint64_t value = static_cast<uint64_t>(units);
    fileTime->dwLowDateTime = static_cast<uint32_t>(value);
    fileTime->dwHighDateTime = static_cast<uint32_t>(value >> 32);
}

}  // namespace

std::string GetSocketErrorText(int code)
{
    // Zero is answered before the table, which holds no entry for it.
    if (code == 0)
        return "No error occurred!";
    for (const ErrorText& e : kSocketErrors)
        if (e.code == code)
            return e.text;
    // A code outside the table is read as a C library error number. Only this case is logged.
    std::string text = strerror(code);
    WriteLog(LOG_DETAIL, "Error %d: %s", code, text.c_str());
    return text;
}

void UnixTimeToFileTime(time_t seconds, FILETIME* fileTime)
{
    SetFileTime((static_cast<int64_t>(seconds) + kFileTimeEpochOffset) * kFileTimeUnitsPerSecond, fileTime);
}

void UnixTimeToFileTime(const struct timespec& time, FILETIME* fileTime)
{
    // Nanoseconds are added in whole 100-nanosecond units, truncated: 123456789 ns adds 1234567.
    SetFileTime((static_cast<int64_t>(time.tv_sec) + kFileTimeEpochOffset) * kFileTimeUnitsPerSecond + time.tv_nsec / 100,
                fileTime);
}

void GetDataFileTime(const char* name, FILETIME* fileTime)
{
    const std::string& dir = theConfig.m_strDataDirectory;
    // An empty path means no name matched in any case, and it is reported below as ENOENT.
    std::string path = FindFileNoCase(dir, name);
    int fd = path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int error = path.empty() ? ENOENT : errno;
        // The log shows the name as asked, joined to the directory, since no matched path exists
        // when the search failed.
        WriteLog(LOG_ERROR, "Error opening %s: (%d) %s", JoinPath(dir, name).c_str(), error, strerror(error));
        // A caller always gets a time: the current clock when the file cannot be read.
        UnixTimeToFileTime(ClockNow(), fileTime);
        return;
    }
    struct stat st;
    // The status comes from the descriptor just opened, so it belongs to the file that was found.
    // A failure here is not logged.
    if (fstat(fd, &st) != 0) {
        close(fd);
        UnixTimeToFileTime(ClockNow(), fileTime);
        return;
    }
    // The descriptor is closed on both paths before the time is converted.
    close(fd);
    UnixTimeToFileTime(st.st_mtim, fileTime);
}
