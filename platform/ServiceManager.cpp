/*
 * Manages systemd services through unit files and runs of systemctl. Each operation builds a unit
 * path or an argument list from the service name plus ".service" and runs systemctl through
 * RunProgram. A non-zero exit becomes an operator message: the text LastLine picks from what
 * systemctl printed. Creation writes the unit file atomically, reloads systemd and enables the
 * unit; if either systemctl step fails, it removes the file and reloads again. Deletion disables
 * the unit before it removes the file, so a failed disable leaves the file in place. The
 * directories and the program are read from the environment on every call, so a changed variable
 * takes effect at the next operation.
 */
#include "platform/ServiceManager.h"

#include "platform/Files.h"
#include "platform/Process.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string UnitDirectory()
{
    const char* dir = getenv("VELK_UNIT_DIR");
    // An empty variable counts as unset, so VELK_UNIT_DIR="" still gives the default directory.
    return dir && *dir ? dir : "/etc/systemd/system";
}

// Where packages install their units.
std::string PackageUnitDirectory()
{
    const char* dir = getenv("VELK_PACKAGE_UNIT_DIR");
    return dir && *dir ? dir : "/lib/systemd/system";
}

std::string SystemctlProgram()
{
    const char* program = getenv("VELK_SYSTEMCTL");
    return program && *program ? program : "systemctl";
}

// Runs systemctl with the arguments; output gets what it printed (standard
// output and error). TRUE when it exited with 0.
bool Systemctl(const std::vector<std::string>& arguments, std::string& output)
{
    // The program comes first, then the caller's arguments unchanged: {"enable", "x.service"} runs
    // "systemctl enable x.service".
    std::vector<std::string> argv = {SystemctlProgram()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ProgramResult result = RunProgram(argv);
    output = result.output;
    // A program that could not be started counts as a failure, whatever exitCode holds.
    return result.started && result.exitCode == 0;
}

// Output is discarded on success. Every caller here passes a verb as the first argument, and the
// fallback message names it.
bool SystemctlOrError(const std::vector<std::string>& arguments, std::string& error)
{
    std::string output;
    if (Systemctl(arguments, output))
        return true;
    error = LastLine(output);
    // Used when systemctl failed without printing anything: "systemctl daemon-reload failed", for
    // example.
    if (error.empty())
        error = "systemctl " + arguments.front() + " failed";
    return false;
}

}  // namespace

// The unit directory joined with name + ".service". The directory is read from the environment on
// each call.
std::string CServiceManager::UnitPath(const std::string& name) const
{
    return JoinPath(UnitDirectory(), name + ".service");
}

// The checks run in order: existence, then being a directory, then writability. Only the first
// failure is reported, as "dir: message". ENOTDIR is set by hand because stat succeeds on a plain
// file.
bool CServiceManager::Open(std::string& error) const
{
    std::string dir = UnitDirectory();
    struct stat st;
    int failure = 0;
    if (stat(dir.c_str(), &st) != 0)
        failure = errno;
    else if (!S_ISDIR(st.st_mode))
        failure = ENOTDIR;
    else if (access(dir.c_str(), W_OK) != 0)
        failure = errno;
    if (failure != 0)
        error = dir + ": " + strerror(failure);
    return failure == 0;
}

bool CServiceManager::OpenService(const std::string& name, std::string& error) const
{
    // The service's own unit is checked first. A unit of either kind is enough to open the
    // service.
    if (HasOwnUnit(name) || !PackageUnit(name).empty())
        return true;
    error = "The specified service does not exist as an installed service.";
    return false;
}

bool CServiceManager::HasOwnUnit(const std::string& name) const
{
    return access(UnitPath(name).c_str(), F_OK) == 0;
}

std::string CServiceManager::PackageUnit(const std::string& name) const
{
    std::string path = JoinPath(PackageUnitDirectory(), name + ".service");
    return access(path.c_str(), F_OK) == 0 ? path : "";
}

bool CServiceManager::CanCreateService(const std::string& name, std::string& error) const
{
    if (HasOwnUnit(name)) {
        error = "The specified service already exists.";
        return false;
    }
    // A package's unit also blocks creation, because a file of the same name in the unit directory
    // would take its place.
    std::string packaged = PackageUnit(name);
    if (!packaged.empty()) {
        error = "The specified service already exists as " + packaged +
                ", the unit of an installed package, which a unit in " + UnitDirectory() + " would override.";
        return false;
    }
    return true;
}

bool CServiceManager::CreateService(const std::string& name, const std::string& unitText, std::string& error) const
{
    if (!CanCreateService(name, error))
        return false;
    std::string path = UnitPath(name);
    // strerror reads errno directly after the write fails, so WriteFileAtomic's errno must still
    // be set at that point.
    if (!WriteFileAtomic(path, unitText.data(), unitText.size(), 0644)) {
        error = path + ": " + strerror(errno);
        return false;
    }
    // daemon-reload must run before enable so that systemd knows the new file. The && stops at the
    // first failure, and error keeps that step's message.
    if (SystemctlOrError({"daemon-reload"}, error) && SystemctlOrError({"enable", name + ".service"}, error))
        return true;
    // Removing the file and reloading again make systemd forget the unit. This reload's result
    // goes into a scratch string, so error keeps the message of the step that failed.
    unlink(path.c_str());
    std::string ignored;
    Systemctl({"daemon-reload"}, ignored);
    return false;
}

bool CServiceManager::DeleteService(const std::string& name, std::string& error) const
{
    // Disable runs first. If it fails, DeleteOwnUnit does not run and the file stays.
    return SystemctlOrError({"disable", name + ".service"}, error) && DeleteOwnUnit(name, error);
}

bool CServiceManager::DeleteOwnUnit(const std::string& name, std::string& error) const
{
    // When unlink fails, no reload runs and error names the path with the unlink errno.
    if (unlink(UnitPath(name).c_str()) != 0) {
        error = UnitPath(name) + ": " + strerror(errno);
        return false;
    }
    return SystemctlOrError({"daemon-reload"}, error);
}

bool CServiceManager::StartService(const std::string& name, std::string& error) const
{
    // With --no-block, systemctl queues the job and returns without waiting. Success means systemd
    // accepted the request, not that the service is running yet.
    return SystemctlOrError({"start", "--no-block", name + ".service"}, error);
}

bool CServiceManager::StopService(const std::string& name, std::string& error) const
{
    return SystemctlOrError({"stop", "--no-block", name + ".service"}, error);
}

bool CServiceManager::QueryState(const std::string& name, ServiceState& state, std::string& error) const
{
    std::string output;
    // The exit status is ignored, so the printed word alone decides the state.
    Systemctl({"is-active", name + ".service"}, output);  // exits non-zero unless active
    const std::string answer = LastLine(output);
    // Each systemd word maps to one of four states. For example, "reloading" counts as running and
    // "failed" counts as stopped.
    if (answer == "active" || answer == "reloading" || answer == "refreshing")
        state = SERVICE_RUNNING;
    else if (answer == "activating")
        state = SERVICE_START_PENDING;
    else if (answer == "deactivating" || answer == "maintenance")
        state = SERVICE_STOP_PENDING;
    else if (answer == "inactive" || answer == "failed")
        state = SERVICE_STOPPED;
    else {
        // No state word: systemd did not answer ("Failed to connect to bus").
        error = answer.empty() ? "systemctl is-active failed" : answer;
        return false;
    }
    return true;
}

std::string OwnProgramPath(std::string& error)
{
    char path[PATH_MAX];
    // readlink writes no terminating NUL, so the string below is built from the length n.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    // A length that fills the buffer less one byte is treated as possibly cut off. A result of 0
    // also gets the "path too long" message.
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof path - 1)) {
        error = n < 0 ? strerror(errno) : "path too long";
        return "";
    }
    return std::string(path, static_cast<size_t>(n));
}
