// Runs the real velksvc program (or the window build velk) for end-to-end tests. Each instance has a fresh
// folder of its own with a configuration store (handed over in VELK_REGISTRY),
// data, player, log and report directories and a crash report directory, and a
// free loopback game port picked for it. The test writes the configuration,
// starts the program, waits for its log lines, talks to its port and stops it
// with a signal. Whatever is still running at the end is killed.
#pragma once
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

class ServerProcess {
public:
    ServerProcess();
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Values under HKEY_LOCAL_MACHINE\SOFTWARE\Velk in the store.
    void SetString(const std::string& name, const std::string& text);
    void SetDWord(const std::string& name, uint32_t word);
    void SetMultiString(const std::string& name, const std::vector<std::string>& strings);
    // A stand-alone server on the loopback address: the folder's directories,
    // not publishing, Log Level 2, a log line limit no test reaches.
    void WriteDefaultConfiguration();

    // The program Start runs; the built velksvc unless set.
    void SetProgram(const std::string& path) { m_program = path; }
    // Run as root, Start gives the program none of root's rights past file
    // permissions, so that a file it may not read is refused to it as to an
    // account of its own. FALSE when the system does not let them go.
    bool WithoutRootFileAccess();
    // Starts velksvc with the arguments and extra NAME=value environment entries
    // (which replace the ports this class picks); its standard output and
    // error go to a file (Output).
    bool Start(const std::vector<std::string>& arguments = {"-d"},
               const std::vector<std::string>& environment = {});
    // Waits until the log holds text at least count times. FALSE on time-out.
    bool WaitForLog(const std::string& text, size_t count = 1, int timeoutMs = 20000) const;
    void Signal(int signal) const;
    // Waits for the program to end; FALSE on time-out. status gets its wait status.
    bool WaitForExit(int& status, int timeoutMs = 10000);
    bool IsRunning() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }

    // A loopback TCP connection to the port (0: the game port), blocking with
    // a 5-second time-out on reads, from the loopback address given (NULL:
    // the system's choice, 127.0.0.1); -1 on failure.
    int Connect(const char* fromAddress = nullptr, uint16_t port = 0) const;

    uint16_t GamePort() const { return m_gamePort; }
    const std::string& Folder() const { return m_folder; }
    // The program's log, named after the program.
    std::string LogPath() const;
    std::string ReadFile(const std::string& path) const;
    std::string Log() const { return ReadFile(LogPath()); }
    std::string Output() const { return ReadFile(m_folder + "/output.txt"); }
    // Output without the line of a proxy UDP port that is taken: with
    // "ProxySupport" every server binds UDP 6114, so of the servers of tests
    // that run side by side only one has it, and the others say so.
    std::string OutputBesideOtherServers() const;
    std::string StorePath() const { return m_folder + "/velk.reg"; }
    // Number of descriptors the running program holds open.
    size_t OpenDescriptors() const;
    // Waits until the program holds at least count descriptors open (its
    // accepted connections, say, which it logs only a few of). FALSE on time-out.
    bool WaitForDescriptors(size_t count, int timeoutMs = 20000) const;

private:
    void SetValue(const std::string& name, uint32_t type, std::vector<uint8_t> data);

    std::string m_folder;
    std::string m_program = std::string(VELK_BINARY_DIR) + "/velksvc";
    uint16_t m_gamePort = 0;
    bool m_withoutRootFileAccess = false;
    pid_t m_pid = -1;
};

// Counts the occurrences of what in text.
size_t CountOf(const std::string& text, const std::string& what);

