#include "service/StopEvent.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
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

bool CStopEvent::Wait(int milliseconds) const
{
    // The counter is never read back, so the event stays signalled.
    pollfd entry = {m_fd, POLLIN, 0};
    return ::poll(&entry, 1, milliseconds) > 0 && (entry.revents & POLLIN);
}
