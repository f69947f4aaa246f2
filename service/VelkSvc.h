// Folder service/: the service build velksvc: start-up, loop, shutdown and the
// systemd service wrapper. It may use every layer below and wires them.
//
// The service build's server, a CNTService. CVelkSvc::Run starts the server
// core in order, then loops until CVelkSvc::Stop signals the stop event: wait
// up to 10 ms on the event (ending early when a socket has work), run the
// housekeeping when due, poll the sockets once. Then it shuts the core down in
// order. Its state goes to systemd in a service run.
#pragma once
#include "service/NTService.h"
#include "service/StopEvent.h"

#include <ctime>
#include <string>

inline constexpr const char* kServiceName = "VelkSvc";
inline constexpr const char* kServiceDisplayName = "Velk Game Server";

class CVelkSvc : public CNTService {
public:
    CVelkSvc();

    // TRUE when the server ran and stopped on request; FALSE when it could not start.
    bool Run(int argc, char** argv) override;
    // Only signals the stop event (the loop reports the stop once it sees
    // it), so it is safe to call from a signal handler.
    void Stop() override;
    // The checks a start makes before the server core comes up, without
    // starting it: prints what is wrong on standard error (FALSE), else that
    // the configuration can be used.
    bool Check() override;
    // TRUE when the server core is up.
    bool ServerInit();

private:
    // The port variables and the configuration store, as a start needs them;
    // FALSE when one cannot be used, after saying why on standard error.
    bool CheckConfiguration() const;
    // Tells systemd what the running service does ("Serving on port 6112, 3
    // users"): at most once a second, and only when the text changed.
    void ReportServing();

    CStopEvent m_stopEvent;
    time_t m_statusTime = 0;
    std::string m_statusText;
};
