// Tells systemd how a Type=notify service stands ("READY=1", "STOPPING=1")
// through the datagram socket that NOTIFY_SOCKET names. Without that variable
// there is nobody to tell and every notice counts as delivered. Notify may be
// called from a signal handler.
#pragma once
#include <sys/socket.h>
#include <sys/un.h>

class CSystemdNotifier {
public:
    CSystemdNotifier();
    ~CSystemdNotifier();
    CSystemdNotifier(const CSystemdNotifier&) = delete;
    CSystemdNotifier& operator=(const CSystemdNotifier&) = delete;

    // FALSE when the notice could not be sent.
    bool Notify(const char* state) const;

private:
    int m_fd = -1;
    sockaddr_un m_address = {};
    socklen_t m_addressLength = 0;
};
