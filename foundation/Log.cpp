#include "foundation/Log.h"

#include "foundation/ServerConfig.h"
#include "foundation/Version.h"
#include "platform/AsciiString.h"
#include "platform/Clock.h"
#include "platform/FileOwner.h"
#include "platform/LockHolder.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

CLogFile theLog;

namespace {
LogLineHook g_logLineHook = nullptr;
constexpr size_t kMessageBuffer = 4096;
constexpr uint32_t kRotations = 9;

// The time stamp that begins each line: "29.09.99 23:37:17 ".
std::string Stamp()
{
    time_t now = ClockNow();
    struct tm local;
    localtime_r(&now, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%d.%m.%y %H:%M:%S ", &local);
    return stamp;
}

// Cuts the last n bytes off the file open at fd; FALSE when it cannot.
bool CutOffEnd(int fd, off_t n)
{
    struct stat st;
    return fstat(fd, &st) == 0 && ftruncate(fd, st.st_size - n) == 0;
}

uint32_t CountLines(const std::string& text)
{
    return static_cast<uint32_t>(std::count(text.begin(), text.end(), '\n'));
}

bool Later(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

bool Same(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The index of the most recently written "path.N", 0 when there is none. Files
// rotated within one clock tick share a time; among those the last in cycle
// order is the newest.
uint32_t NewestRotation(const std::string& path)
{
    struct timespec times[kRotations + 1];
    bool present[kRotations + 1] = {};
    uint32_t newest = 0;
    for (uint32_t i = 1; i <= kRotations; ++i) {
        struct stat st;
        if (stat(FormatString("%s.%u", path.c_str(), i).c_str(), &st) != 0)
            continue;
        present[i] = true;
        times[i] = st.st_mtim;
        if (newest == 0 || Later(times[i], times[newest]))
            newest = i;
    }
    if (newest == 0)
        return 0;
    const uint32_t first = newest;
    for (;;) {
        uint32_t next = newest % kRotations + 1;
        if (next == first || !present[next] || !Same(times[next], times[newest]))
            return newest;
        newest = next;
    }
}
}  // namespace

void SetLogLineHook(LogLineHook hook)
{
    g_logLineHook = hook;
}

void WriteLog(uint32_t level, const char* format, ...)
{
    if (level > theConfig.m_dwLogLevel)
        return;
    char message[kMessageBuffer];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);  // cuts a longer message
    va_end(args);

    std::string line = Stamp() + message;
    if (g_logLineHook)
        g_logLineHook(line);
    line += '\n';
    for (char& c : line)
        if (c == '\r')
            c = ' ';
    theLog.Write(line);
}

CLogFile::~CLogFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool CLogFile::OpenFile(const std::string& path)
{
    m_lockHolder = 0;
    int fd = OpenCreating(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        m_openError = errno;
        return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        m_openError = errno;
        if (m_openError == EWOULDBLOCK)
            m_lockHolder = LockHolder(fd);
        ::close(fd);
        return false;
    }
    m_openError = 0;
    m_fd = fd;
    m_open = true;
    return true;
}

bool CLogFile::Open(const std::string& path, bool banner)
{
    if (m_open) {
        m_openError = EBUSY;
        return false;
    }
    if (!OpenFile(path))
        return false;
    m_path = path;
    if (banner) {
        m_lineCount = 0;
        char buf[65536];
        ssize_t n;
        lseek(m_fd, 0, SEEK_SET);
        while ((n = ::read(m_fd, buf, sizeof buf)) > 0)
            for (ssize_t i = 0; i < n; ++i)
                m_lineCount += buf[i] == '\n';
        // Continue the cycle after the newest rotated file, so a restart never
        // overwrites the previous run's log.
        if (uint32_t newest = NewestRotation(path))
            m_rotationIndex = newest;
        WriteLines(FormatString("\nLogging started.\nVersion %s\n", GetVersionText()));
    }
    return m_open;
}

bool CLogFile::Append(const std::string& text, int& error)
{
    size_t written = 0;
    while (written < text.size()) {
        ssize_t w = ::write(m_fd, text.data() + written, text.size() - written);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            error = w < 0 ? errno : ENOSPC;
            // What went of it is cut off again: a line is in the file whole or not at all.
            if (written > 0)
                CutOffEnd(m_fd, static_cast<off_t>(written));
            return false;
        }
        written += static_cast<size_t>(w);
    }
    return true;
}

bool CLogFile::Lose(const std::string& text, int error)
{
    if (m_lostLines == 0)
        fprintf(stderr, "Could not write the log %s: %s; its lines are lost until it can be written again.\n",
                m_path.c_str(), strerror(error));
    m_lostLines += CountLines(text);
    m_lostError = error;
    return false;
}

bool CLogFile::WriteLines(const std::string& text)
{
    int error = 0;
    if (m_lostLines > 0) {
        const std::string notice = FormatString("%s%u log line%s lost: the log could not be written (%s).\n",
                                                Stamp().c_str(), m_lostLines,
                                                m_lostLines == 1 ? " was" : "s were", strerror(m_lostError));
        if (!Append(notice, error))
            return Lose(text, error);
        m_lostLines = 0;
        ++m_lineCount;
    }
    return Append(text, error) || Lose(text, error);
}

void CLogFile::Write(const std::string& line)
{
    if (!m_open) {
        if (m_backlogCount < kMaxBacklogLines) {
            m_backlog += line;
            ++m_backlogCount;
        }
        return;
    }
    if (!m_backlog.empty()) {
        WriteLines(m_backlog);
        m_backlog.clear();
        m_backlogCount = 0;
    }
    if (!WriteLines(line))
        return;
    ++m_lineCount;
    if (m_lineCount > m_maxLines)
        Rotate();
}

void CLogFile::Close()
{
    if (!m_open)
        return;
    ::close(m_fd);
    m_fd = -1;
    m_open = false;
}

bool CLogFile::HoldsPath() const
{
    struct stat held;
    struct stat atPath;
    return m_open && fstat(m_fd, &held) == 0 && stat(m_path.c_str(), &atPath) == 0 &&
           held.st_dev == atPath.st_dev && held.st_ino == atPath.st_ino;
}

void CLogFile::Rotate()
{
    m_lineCount = 0;
    // Only the holder of the lock on the file at the path moves it: a closed log,
    // or one whose file was replaced behind it, must not move another's file.
    if (!HoldsPath())
        return;
    m_rotationIndex = m_rotationIndex + 1 > kRotations ? 1 : m_rotationIndex + 1;
    std::string target = FormatString("%s.%u", m_path.c_str(), m_rotationIndex);
    // Rename while the lock is held, then lock the new file. Should another
    // process take the new file first, go on writing to the moved one rather
    // than lose lines.
    int oldFd = m_fd;
    ::rename(m_path.c_str(), target.c_str());
    m_open = false;
    m_fd = -1;
    if (!OpenFile(m_path)) {
        m_fd = oldFd;  // keep writing to the renamed file rather than losing lines
        m_open = true;
        return;
    }
    ::close(oldFd);
}

void CLogFile::Shutdown()
{
    if (m_open) {
        Rotate();
        Close();
    }
}

void CLogFile::Reset()
{
    Close();
    m_path.clear();
    m_maxLines = 1000;
    m_lineCount = 0;
    m_backlog.clear();
    m_backlogCount = 0;
    m_rotationIndex = 0;
    m_openError = 0;
    m_lockHolder = 0;
    m_lostLines = 0;
    m_lostError = 0;
}
