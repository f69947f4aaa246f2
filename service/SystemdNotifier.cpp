/*
 * Reads NOTIFY_SOCKET once, at construction, into the address; Notify sends each notice as one
 * datagram there. A missing or unusable variable leaves the length zero, which Notify takes as
 * delivered.
 */
#include "service/SystemdNotifier.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

CSystemdNotifier::CSystemdNotifier()
{
    const char* path = getenv("NOTIFY_SOCKET");
    if (!path || (path[0] != '/' && path[0] != '@'))
        return;
    size_t length = strlen(path);
    if (length >= sizeof m_address.sun_path)
        return;
    m_address.sun_family = AF_UNIX;
    memcpy(m_address.sun_path, path, length);
    if (path[0] == '@')
        m_address.sun_path[0] = '\0';  // an abstract socket name
    // The length covers only the name's bytes, with no closing zero, which an abstract name needs.
    m_addressLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
    m_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

CSystemdNotifier::~CSystemdNotifier()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool CSystemdNotifier::Notify(const char* state) const
{
    if (m_addressLength == 0)
        return true;
    // Restored afterwards so that a call from a signal handler leaves errno unchanged.
    int savedErrno = errno;
    bool sent = m_fd >= 0 && sendto(m_fd, state, strlen(state), MSG_NOSIGNAL,
                                     reinterpret_cast<const sockaddr*>(&m_address), m_addressLength) >= 0;
    errno = savedErrno;
    return sent;
}
