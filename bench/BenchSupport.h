// What the benchmarks share: the time, failing a run, free loopback ports and
// connections from a chosen loopback address, the velksvc process they start
// (a temporary folder and configuration store, stopped and removed at the
// end), its memory and CPU time, the descriptor limit they need and the
// Battle.net message builder.
#pragma once
#include "platform/Files.h"
#include "platform/RegistryStore.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace bench {

using SteadyClock = std::chrono::steady_clock;

inline int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch()).count();
}

inline double Seconds(int64_t ns)
{
    return static_cast<double>(ns) / 1e9;
}

[[noreturn]] inline void Fail(const std::string& what)
{
    throw std::runtime_error(what);
}

// Free ports, all different and none of them `taken`: each socket stays bound
// until all are picked, so the kernel cannot hand one out twice. They are
// picked on every address, as the Westwood services bind them, so that no
// connection of any loopback address (one in TIME_WAIT among them) holds one.
inline std::vector<uint16_t> PickFreePorts(size_t count, uint16_t taken = 0)
{
    std::vector<int> held;
    std::vector<uint16_t> ports;
    while (ports.size() < count && held.size() < count + 16) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t length = sizeof address;
        held.push_back(fd);
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 && ntohs(address.sin_port) != taken)
            ports.push_back(ntohs(address.sin_port));
    }
    for (int fd : held)
        close(fd);
    if (ports.size() < count)
        Fail("no free loopback ports");
    return ports;
}

inline uint16_t PickFreePort()
{
    return PickFreePorts(1)[0];
}

inline sockaddr_in LoopbackAddress(const char* dotted, uint16_t port)
{
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, dotted, &a.sin_addr);
    a.sin_port = htons(port);
    return a;
}

// A TCP socket bound to the loopback address `from` and connecting to
// 127.0.0.1:port; -1 when it cannot. A blocking one has connected on return
// (within timeoutMs); a non-blocking one may still be connecting. A receive
// buffer of its own (receiveBuffer > 0) is set before the connect, so the
// window the server sees is that small from the start.
inline int ConnectFrom(const char* from, uint16_t port, bool blocking, int receiveBuffer = 0, int timeoutMs = 5000)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    if (receiveBuffer > 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in local = LoopbackAddress(from, 0);
    sockaddr_in server = LoopbackAddress("127.0.0.1", port);
    bool ok = bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
              (connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0 || errno == EINPROGRESS);
    if (ok && blocking) {
        pollfd p = {fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        ok = poll(&p, 1, timeoutMs) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
             error == 0 && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0;
    }
    if (!ok) {
        close(fd);
        return -1;
    }
    return fd;
}

inline uint32_t ReadU32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Peak and current resident memory in KiB from /proc/<pid>/status.
struct Memory {
    long hwm = -1;
    long rss = -1;
};

inline Memory ReadMemory(pid_t pid)
{
    Memory m;
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            m.hwm = atol(line.c_str() + 6);
        else if (line.rfind("VmRSS:", 0) == 0)
            m.rss = atol(line.c_str() + 6);
    }
    return m;
}

// User plus system CPU time of the process in seconds, from /proc/<pid>/stat.
inline double ReadCpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // Fields after the name start at number 3 (state); utime is 14, stime 15.
    for (int n = 3; n <= 15 && fields >> field; ++n) {
        if (n == 14)
            utime = strtoull(field.c_str(), nullptr, 10);
        if (n == 15)
            stime = strtoull(field.c_str(), nullptr, 10);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

class Server {
public:
    ~Server() { Stop(); }

    // The server's descriptor limit, soft and hard, set in the child before
    // it starts (as a service unit's LimitNOFILE does); 0 leaves it inherited.
    void SetDescriptorLimit(rlim_t limit) { m_descriptorLimit = limit; }
    // String values of the store and NAME=value environment entries for the
    // next Start (a networked server: "Main Server IP", VELK_MAIN_SERVER_PORT).
    void SetStrings(std::vector<std::pair<const char*, std::string>> strings) { m_strings = std::move(strings); }
    void SetEnvironment(std::vector<std::string> environment) { m_environment = std::move(environment); }

    // Starts velksvc -d on the port with a fresh folder and configuration
    // store; settings are further DWORD values of the store. The Westwood
    // services listen on free ports of their own.
    void Start(const std::string& program, uint16_t port,
               const std::vector<std::pair<const char*, uint32_t>>& settings = {})
    {
        char folder[] = "/tmp/velkbench.XXXXXX";
        if (!mkdtemp(folder))
            Fail("no temporary folder");
        m_folder = folder;
        for (const char* sub : {"data", "players", "logs", "reports"})
            mkdir((m_folder + "/" + sub).c_str(), 0755);
        WriteStore(settings);

        const std::vector<uint16_t> ports = PickFreePorts(3, port);
        m_westwoodPort = ports[0];
        m_registerPort = ports[1];
        std::vector<std::string> env = {"VELK_REGISTRY=" + m_folder + "/velk.reg", "VELK_CRASH_DIR=" + m_folder,
                                        "VELK_GAME_PORT=" + std::to_string(port),
                                        "VELK_WESTWOOD_PORT=" + std::to_string(m_westwoodPort),
                                        "VELK_WESTWOOD_REGISTER_PORT=" + std::to_string(m_registerPort),
                                        "VELK_WESTWOOD_SERVERLIST_PORT=" + std::to_string(ports[2])};
        env.insert(env.end(), m_environment.begin(), m_environment.end());
        for (char** e = environ; *e; ++e)
            if (strncmp(*e, "VELK_", 5) != 0 && strncmp(*e, "NOTIFY_SOCKET=", 14) != 0)
                env.push_back(*e);
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string prog = program;
        std::string debug = "-d";
        char* argv[] = {prog.data(), debug.data(), nullptr};
        std::string output = m_folder + "/output.txt";
        fflush(nullptr);
        m_pid = fork();
        if (m_pid < 0)
            Fail("fork failed");
        if (m_pid == 0) {
            setpgid(0, 0);  // the run stops the server itself, also after a Ctrl+C
            int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
            close_range(3, ~0U, 0);
            if (m_descriptorLimit) {
                rlimit limit = {m_descriptorLimit, m_descriptorLimit};
                if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
                    _exit(126);
            }
            execve(argv[0], argv, envp.data());
            _exit(127);
        }
    }

    void Stop()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status = 0;
            for (int i = 0; i < 200 && waitpid(m_pid, &status, WNOHANG) == 0; ++i)
                usleep(50000);
            if (waitpid(m_pid, &status, WNOHANG) == 0) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, &status, 0);
            }
            m_pid = -1;
        }
        if (!m_folder.empty()) {
            std::string command = "rm -rf '" + m_folder + "'";
            if (system(command.c_str()) != 0)
                fprintf(stderr, "could not remove %s\n", m_folder.c_str());
            m_folder.clear();
        }
    }

    pid_t Pid() const { return m_pid; }
    uint16_t WestwoodPort() const { return m_westwoodPort; }
    uint16_t RegisterPort() const { return m_registerPort; }
    // What the server wrote to its standard output and error.
    std::string Output() const
    {
        std::ifstream in(m_folder + "/output.txt");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // The log folder: velksvc.log and its rotations.
    std::string LogFolder() const { return m_folder + "/logs"; }
    bool Exited()
    {
        int status = 0;
        return m_pid > 0 && waitpid(m_pid, &status, WNOHANG) == m_pid;
    }

private:
    void SetString(RegistryDocument& store, const char* name, const std::string& text)
    {
        std::vector<uint8_t> data(text.begin(), text.end());
        data.push_back(0);
        store.SetValue(kKey, name, REG_SZ, std::move(data));
    }
    void SetDWord(RegistryDocument& store, const char* name, uint32_t word)
    {
        store.SetValue(kKey, name, REG_DWORD,
                       {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                        static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 24)});
    }
    void WriteStore(const std::vector<std::pair<const char*, uint32_t>>& settings)
    {
        RegistryDocument store;
        SetString(store, "Data Directory", m_folder + "/data");
        SetString(store, "Player Directory", m_folder + "/players");
        SetString(store, "Log Directory", m_folder + "/logs");
        SetString(store, "Report Directory", m_folder + "/reports");
        SetString(store, "Banner Directory", m_folder + "/data");
        SetString(store, "InternetAddress", "127.0.0.1");
        SetDWord(store, "Publish Server", 0);
        SetDWord(store, "Channel Quota", 0);
        SetDWord(store, "Log Level", 0);
        SetDWord(store, "Log Lines", 10000000);
        for (const auto& [name, word] : settings)
            SetDWord(store, name, word);
        for (const auto& [name, text] : m_strings)
            SetString(store, name, text);
        std::string text = store.Serialize();
        if (!WriteFileAtomic(m_folder + "/velk.reg", text.data(), text.size(), 0600))
            Fail("cannot write the configuration store");
    }

    static constexpr const char* kKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Velk";
    std::string m_folder;
    pid_t m_pid = -1;
    rlim_t m_descriptorLimit = 0;
    std::vector<std::pair<const char*, std::string>> m_strings;
    std::vector<std::string> m_environment;
    uint16_t m_westwoodPort = 0;
    uint16_t m_registerPort = 0;
};

inline void RaiseDescriptorLimit(size_t needed)
{
    rlimit limit = {};
    getrlimit(RLIMIT_NOFILE, &limit);
    rlim_t want = static_cast<rlim_t>(needed);
    if (limit.rlim_cur >= want)
        return;
    if (limit.rlim_max < want)
        limit.rlim_max = want;  // needs privilege; fails below otherwise
    limit.rlim_cur = want;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        Fail("cannot raise RLIMIT_NOFILE to " + std::to_string(needed));
}

// Sends every byte on a blocking socket; FALSE when the connection failed
// before they were all taken.
inline bool SendAll(int fd, const void* data, size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    size_t sent = 0;
    while (sent < size) {
        ssize_t n = send(fd, bytes + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

inline bool WaitForPort(uint16_t port, double seconds)
{
    int64_t end = NowNs() + static_cast<int64_t>(seconds * 1e9);
    while (NowNs() < end) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        if (ok)
            return true;
        usleep(50000);
    }
    return false;
}

// The directory of the running program, where velksvc is built too.
inline std::string ProgramDirectory()
{
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return ".";
    std::string self(path, static_cast<size_t>(n));
    return self.substr(0, self.rfind('/'));
}

// A Battle.net message: 0xFF, the id, the total length, then the fields.
class Frame {
public:
    explicit Frame(uint8_t id) { m_bytes = {0xFF, id, 0, 0}; }
    Frame& U32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            m_bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    Frame& Bytes(const uint8_t* p, size_t n)
    {
        m_bytes.insert(m_bytes.end(), p, p + n);
        return *this;
    }
    Frame& Str(const std::string& s)
    {
        m_bytes.insert(m_bytes.end(), s.begin(), s.end());
        m_bytes.push_back(0);
        return *this;
    }
    const std::vector<uint8_t>& Done()
    {
        m_bytes[2] = static_cast<uint8_t>(m_bytes.size());
        m_bytes[3] = static_cast<uint8_t>(m_bytes.size() >> 8);
        return m_bytes;
    }

private:
    std::vector<uint8_t> m_bytes;
};

}  // namespace bench
