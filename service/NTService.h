// CNTService turns the server program into a systemd service. It reads the
// command line, installs and removes the service's unit, starts and stops it
// through systemd, checks the service's configuration (-t), and runs the
// service code as a service (reporting its state to systemd), on a console
// (-d) or without one (-f). Events go to syslog. A program derives one class
// that supplies Run, Stop and Check; there is at most one instance per
// process, which the signal handlers reach.
#pragma once
#include "platform/ServiceManager.h"
#include "service/SystemdNotifier.h"

#include <atomic>
#include <csignal>
#include <cstdint>
#include <string>

enum EventType : uint16_t {
    EVENTLOG_ERROR_TYPE = 1,
    EVENTLOG_WARNING_TYPE = 2,
    EVENTLOG_INFORMATION_TYPE = 4,
};

class CNTService {
public:
    CNTService(const char* serviceName, const char* displayName);
    virtual ~CNTService();
    CNTService(const CNTService&) = delete;
    CNTService& operator=(const CNTService&) = delete;

    // The service code: TRUE when it ran and stopped on request.
    virtual bool Run(int argc, char** argv) = 0;
    // Asks the running service code to stop. Called from a signal handler.
    virtual void Stop() = 0;
    // Checks the configuration the service code would start with, without
    // starting it, and says what is wrong: TRUE when it can be used.
    virtual bool Check() = 0;

    // Carries out the options (-i install, -u remove, -s start, -e stop,
    // -t check, -d console run, -f run without console, -l account,
    // -p password) and
    // returns the result of the chosen action or run.
    bool HandleCommandLine(int argc, char** argv);
    // A service run: reports the state to systemd around Run. SIGTERM and
    // SIGINT stop it; SIGHUP does not (see TakeHangUp).
    bool StartControlDispatcher(int argc, char** argv);
    bool Install();
    bool Uninstall();
    bool StopViaManager();
    bool StartViaManager();
    // A run without systemd. SIGTERM, SIGINT and SIGHUP (the terminal or the
    // session closed) stop it, and on a console SIGQUIT too.
    bool RunInForeground(int argc, char** argv, bool faceless);
    // TRUE once for the SIGHUPs a service run received since the last call,
    // so that the running service code can say that it ignored them (a
    // signal handler cannot write the log). FALSE in other runs.
    bool TakeHangUp() { return m_hungUp.exchange(false); }
    void LogEvent(const char* text, EventType type);
    // Reports the state to systemd, except in a foreground run. Not for a
    // signal handler: a report that fails is written to syslog.
    bool SetStatus(ServiceState state, uint32_t waitHint, uint32_t exitCode = 0);
    // The text systemd shows for the service (its status line), except in a
    // foreground run. Not for a signal handler either.
    void SetStatusText(const char* text);

    // The signal that asked the service code to stop (SIGTERM, ...); 0 while none came.
    static int GetStopSignal() { return s_stopSignal; }

    // The unit that Install writes for the program at programPath, pinning
    // the store that VELK_REGISTRY (or the default) names; "" when a value
    // cannot stand in a unit file.
    std::string UnitText(const std::string& programPath) const;

private:
    static void OnConsoleSignal(int);
    static void OnStopSignal(int);
    static void OnHangUpSignal(int);
    void ConsoleSetup();
    // The store the unit would pin (store, as an absolute path) exists, the
    // service's account can read it and write every folder the unit lets it
    // write. FALSE with the reason.
    bool CheckStore(std::string& store, std::string& error) const;
    std::string UnitText(const std::string& programPath, const std::string& storePath) const;
    // Opens the manager and this service (its own unit or a package's),
    // printing why when either fails.
    bool OpenService(const CServiceManager& manager) const;
    // Asks systemd for the service's state; when it cannot be asked, prints
    // "<display name> <failure>: <why>". FALSE then.
    bool QueryState(const CServiceManager& manager, const char* failure, ServiceState& state) const;
    // Sends the stop request and prints the progress until the service has
    // stopped or the bounded wait ends. TRUE when it stopped.
    bool StopAndWait(const CServiceManager& manager);
    // Polls once a second, printing ".", while the state is pending (for
    // SERVICE_STOP_PENDING: while it is not stopped), for 30 seconds at most;
    // state is the last one read. FALSE, with why, when systemd stopped
    // answering.
    bool WaitWhile(const CServiceManager& manager, ServiceState pending, ServiceState& state,
                   std::string& error) const;

    const char* m_serviceName;
    const char* m_displayName;
    bool m_foreground = false;
    bool m_consoleAllocated = false;
    const char* m_account = nullptr;
    CSystemdNotifier m_notifier;
    char m_stoppingText[128];
    std::atomic<bool> m_hungUp{false};

    static CNTService* s_instance;
    static volatile sig_atomic_t s_stopSignal;
};
