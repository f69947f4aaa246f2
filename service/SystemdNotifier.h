// Tells systemd how a Type=notify service stands ("READY=1", "STOPPING=1")
// through the datagram socket that NOTIFY_SOCKET names. Without that variable
// every notice is dropped. Notify may be called from a signal handler.
#pragma once
#include <sys/socket.h>
#include <sys/un.h>

class CSystemdNotifier {
public:
    CSystemdNotifier();
    ~CSystemdNotifier();
    CSystemdNotifier(const CSystemdNotifier&) = delete;
    CSystemdNotifier& operator=(const CSystemdNotifier&) = delete;

    void Notify(const char* state) const;

private:
    int m_fd = -1;
    sockaddr_un m_address = {};
    socklen_t m_addressLength = 0;
};
