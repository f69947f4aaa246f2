// The service build's server. CVelkSvc::Run starts the server core in order,
// then loops until CVelkSvc::Stop signals the stop event: wait up to 10 ms on
// the event (ending early when a socket has work), run the housekeeping when
// due, poll the sockets once. Then it shuts
// the core down in order. In a foreground (console) run no status is reported;
// otherwise the state goes to systemd (Type=notify).
#pragma once
#include "service/StopEvent.h"
#include "service/SystemdNotifier.h"

inline constexpr const char* kServiceName = "VelkSvc";
inline constexpr const char* kServiceDisplayName = "Velk Game Server";

class CVelkSvc {
public:
    explicit CVelkSvc(bool foreground);
    ~CVelkSvc();
    CVelkSvc(const CVelkSvc&) = delete;
    CVelkSvc& operator=(const CVelkSvc&) = delete;

    // TRUE when the server ran and stopped on request; FALSE when it could not start.
    bool Run();
    // Safe to call from a signal handler.
    void Stop();
    // TRUE when the server core is up.
    bool ServerInit();

private:
    // Stops listening, closes the client connections, deletes the main-server
    // connection and the user database, ends the configuration's run (ladders)
    // and closes and rotates the log last. Safe at any stage of the start-up.
    void ServerShutdown();
    void ReportStatus(const char* state) const;

    bool m_foreground;
    CStopEvent m_stopEvent;
    CSystemdNotifier m_notifier;
};
