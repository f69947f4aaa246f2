#include "service/StopEvent.h"

#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

CStopEvent::CStopEvent() : m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CStopEvent::~CStopEvent()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void CStopEvent::Signal()
{
    int savedErrno = errno;  // may run inside a signal handler
    uint64_t one = 1;
    ssize_t written = ::write(m_fd, &one, sizeof one);
    (void)written;  // a full counter is signalled already
    errno = savedErrno;
}

void CStopEvent::Reset()
{
    uint64_t count = 0;
    ssize_t read = ::read(m_fd, &count, sizeof count);
    (void)read;  // nothing to read: not signalled
}
