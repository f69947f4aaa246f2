// Stand-in for the service control manager on a systemd host. A service is the
// unit file "<name>.service" in the unit directory, controlled through
// systemctl. VELK_UNIT_DIR and VELK_SYSTEMCTL replace the directory
// ("/etc/systemd/system") and the program ("systemctl"). Failures come back
// with a text for the operator.
#pragma once
#include <string>

// The states a service reports, numbered as the service wrapper counts them.
enum ServiceState : unsigned {
    SERVICE_STOPPED = 1,
    SERVICE_START_PENDING = 2,
    SERVICE_STOP_PENDING = 3,
    SERVICE_RUNNING = 4,
};

class CServiceManager {
public:
    // TRUE when services can be managed here: the unit directory exists and
    // is writable.
    bool Open(std::string& error) const;
    // TRUE when the service's unit file exists.
    bool OpenService(const std::string& name, std::string& error) const;
    // Writes the unit file (refusing one that exists), reloads systemd and
    // enables the unit. On failure nothing of it is left behind.
    bool CreateService(const std::string& name, const std::string& unitText, std::string& error) const;
    // Disables the unit, removes its file and reloads systemd.
    bool DeleteService(const std::string& name, std::string& error) const;
    // Asks systemd to start or stop the unit without waiting for it.
    bool StartService(const std::string& name, std::string& error) const;
    bool StopService(const std::string& name, std::string& error) const;
    ServiceState QueryState(const std::string& name) const;

private:
    std::string UnitPath(const std::string& name) const;
};

// The program's own path, or "" with the error in error.
std::string OwnProgramPath(std::string& error);
