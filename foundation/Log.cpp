#include "foundation/Log.h"

#include "foundation/ServerConfig.h"
#include "foundation/Version.h"
#include "platform/AsciiString.h"
#include "platform/Clock.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

CLogFile theLog;

namespace {
LogLineHook g_logLineHook = nullptr;
constexpr size_t kMessageBuffer = 4096;
}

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

    time_t now = ClockNow();
    struct tm local;
    localtime_r(&now, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%d.%m.%y %H:%M:%S", &local);

    std::string line = std::string(stamp) + " " + message;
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
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_open = true;
    return true;
}

bool CLogFile::Open(const std::string& path, bool banner)
{
    if (m_open)
        return false;
    if (!OpenFile(path))
        return false;
    if (banner) {
        m_path = path;
        m_lineCount = 0;
        char buf[65536];
        ssize_t n;
        lseek(m_fd, 0, SEEK_SET);
        while ((n = ::read(m_fd, buf, sizeof buf)) > 0)
            for (ssize_t i = 0; i < n; ++i)
                m_lineCount += buf[i] == '\n';
        // Continue the cycle after the newest rotated file, so a restart never
        // overwrites the previous run's log.
        struct timespec newest = {0, 0};
        for (uint32_t i = 1; i <= 9; ++i) {
            struct stat st;
            if (stat(FormatString("%s.%u", path.c_str(), i).c_str(), &st) != 0)
                continue;
            if (st.st_mtim.tv_sec > newest.tv_sec ||
                (st.st_mtim.tv_sec == newest.tv_sec && st.st_mtim.tv_nsec > newest.tv_nsec)) {
                newest = st.st_mtim;
                m_rotationIndex = i;
            }
        }
        WriteRaw(FormatString("\nLogging started.\nVersion %s\n", GetVersionText()));
    }
    return m_open;
}

void CLogFile::WriteRaw(const std::string& text)
{
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t w = ::write(m_fd, p, left);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        p += w;
        left -= static_cast<size_t>(w);
    }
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
        WriteRaw(m_backlog);
        m_backlog.clear();
        m_backlogCount = 0;
    }
    WriteRaw(line);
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

void CLogFile::Rotate()
{
    m_rotationIndex = m_rotationIndex + 1 > 9 ? 1 : m_rotationIndex + 1;
    if (m_path.empty())
        return;
    std::string target = FormatString("%s.%u", m_path.c_str(), m_rotationIndex);
    m_lineCount = 0;
    if (!m_open) {
        ::rename(m_path.c_str(), target.c_str());
        return;
    }
    // Rename while the lock is held, then lock the new file before letting go of
    // the old one, so no other process can slip in between.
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
}
