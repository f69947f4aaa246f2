// What the benchmarks share: the time, failing a run, a free loopback port,
// the velksvc process they start (a temporary folder and configuration store,
// stopped and removed at the end), the descriptor limit they need and the
// Battle.net message builder.
#pragma once
#include "platform/Files.h"
#include "platform/RegistryStore.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

inline uint16_t PickFreePort()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

class Server {
public:
    ~Server() { Stop(); }

    // Starts velksvc -d on the port with a fresh folder and configuration
    // store; settings are further DWORD values of the store.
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

        std::vector<std::string> env = {"VELK_REGISTRY=" + m_folder + "/velk.reg", "VELK_CRASH_DIR=" + m_folder,
                                        "VELK_GAME_PORT=" + std::to_string(port)};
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
        std::string text = store.Serialize();
        if (!WriteFileAtomic(m_folder + "/velk.reg", text.data(), text.size(), 0600))
            Fail("cannot write the configuration store");
    }

    static constexpr const char* kKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Velk";
    std::string m_folder;
    pid_t m_pid = -1;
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
