// Stand-in for the service control manager on a systemd host. A service is the
// unit file "<name>.service" in the unit directory, controlled through
// systemctl; a package may install a unit of the same name in the system's
// unit directory, which the manager only starts and stops. VELK_UNIT_DIR,
// VELK_PACKAGE_UNIT_DIR and VELK_SYSTEMCTL replace the directories
// ("/etc/systemd/system", "/lib/systemd/system") and the program
// ("systemctl"). Failures come back with a text for the operator.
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
    // TRUE when the service has a unit: its own in the unit directory or a
    // package's.
    bool OpenService(const std::string& name, std::string& error) const;
    // TRUE when the unit directory holds the service's own unit file.
    bool HasOwnUnit(const std::string& name) const;
    // The path of the unit a package installed for the service; "" when none.
    std::string PackageUnit(const std::string& name) const;
    // TRUE when a unit may be written for the service: it has none of its own
    // and no package's, which one in the unit directory would override.
    bool CanCreateService(const std::string& name, std::string& error) const;
    // Writes the unit file (refusing where CanCreateService does), reloads
    // systemd and enables the unit. On failure nothing of it is left behind.
    bool CreateService(const std::string& name, const std::string& unitText, std::string& error) const;
    // Disables the unit, removes its file and reloads systemd.
    bool DeleteService(const std::string& name, std::string& error) const;
    // Removes the service's own unit file and reloads systemd, without
    // disabling the name: a package's unit of that name stays as it was.
    bool DeleteOwnUnit(const std::string& name, std::string& error) const;
    // Asks systemd to start or stop the unit without waiting for it.
    bool StartService(const std::string& name, std::string& error) const;
    bool StopService(const std::string& name, std::string& error) const;
    // The unit's state as systemd tells it. FALSE, with what systemctl said
    // in error, when systemd cannot be asked.
    bool QueryState(const std::string& name, ServiceState& state, std::string& error) const;

private:
    std::string UnitPath(const std::string& name) const;
};

// The program's own path, or "" with the error in error.
std::string OwnProgramPath(std::string& error);
