/*
 * Implements CNTService: HandleCommandLine picks either one management action or a run of the
 * service code. Management actions (install, remove, start, stop) go through CServiceManager and
 * poll the unit's state for a bounded time, printing progress. A service run reports its state to
 * systemd as notification strings through m_notifier around the derived class's Run. A foreground
 * run skips all reports. Signal handlers reach the one live instance through s_instance and keep
 * the first stop signal in s_stopSignal.
 */
#include "service/NTService.h"

#include "platform/RegistryStore.h"
#include "service/ServiceUnit.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

// Set by the constructor and cleared by the destructor; the handlers do nothing while it is null.
CNTService* CNTService::s_instance = nullptr;
// Only the first stop signal is kept; later ones do not overwrite it.
volatile sig_atomic_t CNTService::s_stopSignal = 0;

namespace {

// WaitWhile sleeps before each query, so its waits add up to kMaxWaitSeconds at most: one sleep
// first, then 29 more polls.
constexpr unsigned kPollSeconds = 1;
constexpr unsigned kMaxWaitSeconds = 30;

// Appends text to buffer without the C library's formatting, so that it can
// run in a signal handler.
void Append(char* buffer, size_t size, const char* text)
{
    // The buffer must already be NUL-terminated, and the result is cut to size - 1 characters. For
    // example, with size 8, "ab" plus "cdefgh" gives "abcdefg".
    size_t used = strlen(buffer);
    while (*text && used + 1 < size)
        buffer[used++] = *text++;
    buffer[used] = '\0';
}

void AppendNumber(char* buffer, size_t size, uint64_t value)
{
    char digits[24];
    // Digits come out least significant first and are reversed below. For example, 305 is produced
    // as "503" and written as "305". The do-while turns 0 into "0", and the largest uint64_t has
    // 20 digits, which fit in 24.
    size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    char text[24];
    for (size_t i = 0; i < n; ++i)
        text[i] = digits[n - 1 - i];
    text[n] = '\0';
    Append(buffer, size, text);
}

// Why a state query failed, for the operator.
std::string Unreachable(const std::string& error)
{
    return "systemd cannot be reached (" + error + ")";
}

void InstallHandler(int signal, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    // SA_RESTART makes system calls interrupted by the signal resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

// The uid and the groups of the account the unit names (root without one).
// FALSE when there is no such account.
bool AccountIds(const char* account, uid_t& uid, std::vector<gid_t>& groups)
{
    // No account means root, with uid 0 and group 0 only.
    if (!account) {
        uid = 0;
        groups = {0};
        return true;
    }
    const struct passwd* pw = getpwnam(account);
    if (!pw)
        return false;
    uid = pw->pw_uid;
    int count = 64;
    groups.assign(static_cast<size_t>(count), 0);
    // getgrouplist returns -1 when the array is too small and sets count to the number it needs,
    // so the array is regrown until all groups fit.
    while (getgrouplist(account, pw->pw_gid, groups.data(), &count) < 0)
        groups.assign(static_cast<size_t>(count), 0);
    // Trims the array to the groups actually found.
    groups.resize(static_cast<size_t>(count));
    return true;
}

}  // namespace

CNTService::CNTService(const char* serviceName, const char* displayName)
    : m_serviceName(serviceName), m_displayName(displayName ? displayName : serviceName)
{
    // The text is built now so that OnConsoleSignal needs only write(); with display name X it
    // reads "Stopping X.\n", cut to 127 characters.
    m_stoppingText[0] = '\0';
    Append(m_stoppingText, sizeof m_stoppingText, "Stopping ");
    Append(m_stoppingText, sizeof m_stoppingText, m_displayName);
    Append(m_stoppingText, sizeof m_stoppingText, ".\n");
    // A second instance would take over the handlers from the first.
    s_instance = this;
}

CNTService::~CNTService()
{
    s_instance = nullptr;
}

bool CNTService::HandleCommandLine(int argc, char** argv)
{
    enum { None, DoInstall, DoRemove, DoStart, DoStop, DoCheck } action = None;
    m_account = nullptr;  // each command line names its own account
    for (int i = 1; i < argc; ++i) {
        // Words without a leading dash are skipped, and only the letter after the dash counts, so
        // "-install" acts as -i. A later action letter replaces an earlier one: "-i -u" removes.
        if (argv[i][0] != '-')
            continue;
        switch (argv[i][1]) {
        case 'i': action = DoInstall; break;
        case 'u': action = DoRemove; break;
        case 's': action = DoStart; break;
        case 'e': action = DoStop; break;
        case 't': action = DoCheck; break;
        case 'd':
            m_foreground = true;
            // -d and -f run at once: any action and options after them are ignored.
            return RunInForeground(argc, argv, false);
        case 'f':
            m_foreground = true;
            return RunInForeground(argc, argv, true);
        case 'l':
        case 'p': {
            // The value is the rest of the argument, or the next argument. A
            // password is accepted and never written anywhere.
            char letter = argv[i][1];
            // "-lsvc" and "-l svc" both give "svc". A trailing "-l" gives null, which means root.
            // The value of -p is consumed so that it is not read as an option.
            const char* value = argv[i][2] ? argv[i] + 2 : (i + 1 < argc ? argv[++i] : nullptr);
            if (letter == 'l')
                m_account = value;
            break;
        }
        default: break;
        }
    }
    switch (action) {
    case DoInstall: return Install();
    case DoRemove: return Uninstall();
    case DoStart: return StartViaManager();
    case DoStop: return StopViaManager();
    case DoCheck: return Check();
    case None: break;
    }
    // With no action named, the program runs as a service.
    return StartControlDispatcher(argc, argv);
}

void CNTService::OnStopSignal(int signal)
{
    if (!s_stopSignal)
        s_stopSignal = signal;
    if (s_instance)
        s_instance->Stop();
}

void CNTService::OnHangUpSignal(int)
{
    if (s_instance)
        s_instance->m_hungUp = true;
}

void CNTService::OnConsoleSignal(int signal)
{
    if (!s_stopSignal)
        s_stopSignal = signal;
    if (!s_instance)
        return;
    // write() is used because printf may not be called from a handler; a short or failed write is
    // ignored.
    ssize_t written = write(STDOUT_FILENO, s_instance->m_stoppingText, strlen(s_instance->m_stoppingText));
    (void)written;
    s_instance->Stop();
}

bool CNTService::StartControlDispatcher(int argc, char** argv)
{
    // systemd stops a service with SIGTERM; SIGINT comes from a person. Many
    // daemons reload on SIGHUP, so it is sent to them for that (logrotate,
    // "systemctl kill -s HUP"): this one goes on serving.
    InstallHandler(SIGTERM, OnStopSignal);
    InstallHandler(SIGINT, OnStopSignal);
    InstallHandler(SIGHUP, OnHangUpSignal);
    bool ran = false;
    // Run is called only once systemd has taken the starting report; otherwise STOPPED is reported
    // with exit code 1.
    if (SetStatus(SERVICE_START_PENDING, 3000))
        ran = Run(argc, argv);
    SetStatus(SERVICE_STOPPED, 3000, ran ? 0 : 1);
    return ran;
}

bool CNTService::RunInForeground(int argc, char** argv, bool faceless)
{
    if (faceless) {
        // Without a console, the end of the session or of the system stops the service.
        for (int signal : {SIGTERM, SIGINT, SIGHUP})
            InstallHandler(signal, OnStopSignal);
    } else {
        // Unbuffered streams make printf output appear at once, in step with the handler's raw
        // write().
        ConsoleSetup();
        printf("Debugging %s.\n", m_displayName);
        // SIGHUP: the terminal was closed.
        for (int signal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP})
            InstallHandler(signal, OnConsoleSignal);
    }
    return Run(argc, argv);
}

bool CNTService::SetStatus(ServiceState state, uint32_t waitHint, uint32_t exitCode)
{
    // A foreground run has no systemd to tell, so the report counts as made.
    if (m_foreground)
        return true;
    // For example, START_PENDING with waitHint 3000 gives
    // "STATUS=Starting\nEXTEND_TIMEOUT_USEC=3000000", and STOPPED with exit code 1 gives
    // "STATUS=Stopped with exit code 1".
    char text[128] = "";
    switch (state) {
    case SERVICE_RUNNING: Append(text, sizeof text, "READY=1"); break;
    case SERVICE_STOP_PENDING: Append(text, sizeof text, "STOPPING=1\nSTATUS=Stopping"); break;
    case SERVICE_START_PENDING: Append(text, sizeof text, "STATUS=Starting"); break;
    case SERVICE_STOPPED:
        Append(text, sizeof text, "STATUS=Stopped");
        if (exitCode != 0) {
            Append(text, sizeof text, " with exit code ");
            AppendNumber(text, sizeof text, exitCode);
        }
        break;
    }
    if (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING) {
        Append(text, sizeof text, "\nEXTEND_TIMEOUT_USEC=");
        // waitHint is in milliseconds and systemd wants microseconds; the 64-bit product cannot
        // overflow.
        AppendNumber(text, sizeof text, uint64_t{waitHint} * 1000);
    }
    if (m_notifier.Notify(text))
        return true;
    LogEvent("SetServiceStatus() failed", EVENTLOG_ERROR_TYPE);
    return false;
}

void CNTService::SetStatusText(const char* text)
{
    if (m_foreground)
        return;
    // The caller's text is cut to 248 characters.
    char notice[256] = "STATUS=";
    Append(notice, sizeof notice, text);
    if (!m_notifier.Notify(notice))
        LogEvent("SetServiceStatus() failed", EVENTLOG_ERROR_TYPE);
}

void CNTService::LogEvent(const char* text, EventType type)
{
    // Any type other than error or warning is logged as information.
    int priority = type == EVENTLOG_ERROR_TYPE     ? LOG_ERR
                   : type == EVENTLOG_WARNING_TYPE ? LOG_WARNING
                                                   : LOG_INFO;
    openlog(m_serviceName, LOG_PID, LOG_DAEMON);
    syslog(priority, "%s", text);
    closelog();
}

void CNTService::ConsoleSetup()
{
    if (m_consoleAllocated)
        return;
    setvbuf(stdout, nullptr, _IONBF, 0);
    setvbuf(stderr, nullptr, _IONBF, 0);
    m_consoleAllocated = true;
}

std::string CNTService::UnitText(const std::string& programPath) const
{
    return UnitText(programPath, RegistryStorePath());
}

std::string CNTService::UnitText(const std::string& programPath, const std::string& storePath) const
{
    UnitSettings settings;
    settings.description = m_displayName;
    settings.programPath = programPath;
    settings.storePath = storePath;
    settings.account = m_account ? m_account : "";
    settings.writableDirectories = ServiceDirectories(settings.storePath);
    return MakeUnitText(settings);
}

bool CNTService::CheckStore(std::string& store, std::string& error) const
{
    // realpath makes the path absolute and resolves links, so the unit pins the real store; it
    // fails when the store is missing.
    store = RegistryStorePath();
    char* real = realpath(store.c_str(), nullptr);
    if (!real) {
        error = errno == ENOENT ? "the configuration store " + store +
                                      " does not exist; configure the server first, or name an existing store "
                                      "in VELK_REGISTRY"
                                : store + ": " + strerror(errno);
        return false;
    }
    store = real;
    // realpath with a null buffer allocates its result, which is released here.
    free(real);
    uid_t uid = 0;
    std::vector<gid_t> groups;
    if (!AccountIds(m_account, uid, groups)) {
        // AccountIds fails only for a named account, so m_account is not null here.
        error = "the account \"" + std::string(m_account) + "\" does not exist";
        return false;
    }
    // "root" is used only in the messages below.
    const std::string account = m_account ? m_account : "root";
    std::string reason;
    if (!AccountCanRead(uid, groups, store, reason)) {
        error = "the configuration store cannot be read by the account " + account + " (" + reason + ")";
        return false;
    }
    // Every folder the unit lets the service write is checked; the first one that fails is
    // reported.
    for (const std::string& dir : ServiceDirectories(store)) {
        if (!AccountCanWriteFolder(uid, groups, dir, reason)) {
            error = "the account " + account + " cannot write the folder " + dir + " (" + reason + ")";
            return false;
        }
    }
    return true;
}

bool CNTService::Install()
{
    ConsoleSetup();
    CServiceManager manager;
    std::string error;
    if (!manager.Open(error)) {
        printf("OpenSCManager failed - %s\n", error.c_str());
        return false;
    }
    if (!manager.CanCreateService(m_serviceName, error)) {
        printf("CreateService failed - %s\n", error.c_str());
        return false;
    }
    // Every check runs before CreateService, so a failed install writes no unit. The unit pins the
    // resolved store that CheckStore returns.
    std::string path = OwnProgramPath(error);
    std::string store;
    if (path.empty() || !CheckStore(store, error)) {
        printf("Unable to install %s - %s\n", m_displayName, error.c_str());
        return false;
    }
    std::string unit = UnitText(path, store);
    if (unit.empty()) {
        printf("Unable to install %s - the program path, the store path or the account cannot stand in a unit "
               "file\n",
               m_displayName);
        return false;
    }
    if (!manager.CreateService(m_serviceName, unit, error)) {
        printf("CreateService failed - %s\n", error.c_str());
        return false;
    }
    printf("%s installed.\n", m_displayName);
    // Running as root draws only a warning; the install still succeeds.
    if (!m_account || strcmp(m_account, "root") == 0)
        printf("Warning: %s will run as root; give it an account of its own with -l.\n", m_displayName);
    LogEvent("Service installed", EVENTLOG_INFORMATION_TYPE);
    return true;
}

bool CNTService::WaitWhile(const CServiceManager& manager, ServiceState pending, ServiceState& state,
                           std::string& error) const
{
    // systemd takes a stop up in its own time: until then the unit still
    // reads as running (or starting, between two restarts).
    auto waiting = [pending](ServiceState now) {
        // A stop waits while the unit is in any state but stopped; a start waits only while it
        // still reads as starting.
        return pending == SERVICE_STOP_PENDING ? now != SERVICE_STOPPED : now == pending;
    };
    // The first sleep gives systemd time to act on the request before the first query.
    sleep(kPollSeconds);
    if (!manager.QueryState(m_serviceName, state, error))
        return false;
    for (unsigned waited = kPollSeconds; waiting(state) && waited < kMaxWaitSeconds; waited += kPollSeconds) {
        printf(".");
        sleep(kPollSeconds);
        if (!manager.QueryState(m_serviceName, state, error))
            return false;
    }
    return true;
}

bool CNTService::OpenService(const CServiceManager& manager) const
{
    std::string error;
    if (!manager.Open(error)) {
        printf("OpenSCManager failed - %s\n", error.c_str());
        return false;
    }
    if (!manager.OpenService(m_serviceName, error)) {
        printf("OpenService failed - %s\n", error.c_str());
        return false;
    }
    return true;
}

bool CNTService::QueryState(const CServiceManager& manager, const char* failure, ServiceState& state) const
{
    std::string error;
    if (manager.QueryState(m_serviceName, state, error))
        return true;
    printf("%s %s: %s\n", m_displayName, failure, Unreachable(error).c_str());
    return false;
}

bool CNTService::StopAndWait(const CServiceManager& manager)
{
    std::string error;
    if (!manager.StopService(m_serviceName, error)) {
        printf("%s failed to stop: %s\n", m_displayName, error.c_str());
        return false;
    }
    printf("Stopping %s.", m_displayName);
    // The starting value is overwritten by WaitWhile's first query.
    ServiceState state = SERVICE_RUNNING;
    if (!WaitWhile(manager, SERVICE_STOP_PENDING, state, error)) {
        printf("\n%s failed to stop: %s\n", m_displayName, Unreachable(error).c_str());
        return false;
    }
    if (state == SERVICE_STOPPED)
        printf("\n%s stopped.\n", m_displayName);
    else
        printf("\n%s failed to stop.\n", m_displayName);
    return state == SERVICE_STOPPED;
}

bool CNTService::Uninstall()
{
    ConsoleSetup();
    CServiceManager manager;
    if (!OpenService(manager))
        return false;
    const std::string packaged = manager.PackageUnit(m_serviceName);
    // A unit that only a package provides is not removed here.
    if (!manager.HasOwnUnit(m_serviceName)) {
        printf("OpenService failed - %s is the unit of an installed package, which goes with its package, not "
               "here.\n",
               packaged.c_str());
        return false;
    }
    ServiceState state = SERVICE_STOPPED;
    if (!QueryState(manager, "is not removed", state))
        return false;
    std::string error;
    // With a package unit of the same name, only the overriding file is deleted; the running
    // service is neither stopped nor disabled.
    if (!packaged.empty()) {
        // Stopped or disabled by its name, the package's service would be
        // stopped or disabled too: only the file that overrides it goes.
        if (!manager.DeleteOwnUnit(m_serviceName, error)) {
            printf("DeleteService failed - %s\n", error.c_str());
            return false;
        }
        printf("%s removed; the unit %s of the installed package takes its place from the next start on.\n",
               m_displayName, packaged.c_str());
        return true;
    }
    if (state == SERVICE_STOPPED) {
        printf("%s is not running.\n", m_displayName);
    } else if (!StopAndWait(manager)) {
        // Removed, it would run on out of reach of -e and -u.
        printf("%s is not removed while it runs.\n", m_displayName);
        return false;
    }
    // The service is stopped before its unit is deleted.
    if (!manager.DeleteService(m_serviceName, error)) {
        printf("DeleteService failed - %s\n", error.c_str());
        return false;
    }
    printf("%s removed.\n", m_displayName);
    return true;
}

bool CNTService::StopViaManager()
{
    ConsoleSetup();
    CServiceManager manager;
    ServiceState state = SERVICE_STOPPED;
    // The state is queried only after the manager and the service have opened.
    if (!OpenService(manager) || !QueryState(manager, "failed to stop", state))
        return false;
    // A service that is already stopped counts as a successful stop.
    if (state == SERVICE_STOPPED) {
        printf("%s is not running.\n", m_displayName);
        return true;
    }
    return StopAndWait(manager);
}

bool CNTService::StartViaManager()
{
    ConsoleSetup();
    CServiceManager manager;
    ServiceState state = SERVICE_STOPPED;
    // The state read here only proves that systemd answers; WaitWhile replaces it.
    if (!OpenService(manager) || !QueryState(manager, "failed to start", state))
        return false;
    printf("Starting up %s.", m_displayName);
    std::string error;
    if (!manager.StartService(m_serviceName, error)) {
        printf("\n%s failed to start: %s\n", m_displayName, error.c_str());
        return false;
    }
    if (!WaitWhile(manager, SERVICE_START_PENDING, state, error)) {
        printf("\n%s failed to start: %s\n", m_displayName, Unreachable(error).c_str());
        return false;
    }
    if (state == SERVICE_RUNNING)
        printf("\n%s started.\n", m_displayName);
    else
        printf("\n%s failed to start.\n", m_displayName);
    // A service still starting after the wait counts as failed to start.
    return state == SERVICE_RUNNING;
}
