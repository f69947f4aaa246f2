/*
 * Runs the server program as a child process for end-to-end tests and gives the test ways to
 * configure it, watch it and talk to it. The constructor makes a per-test folder with its
 * subdirectories and picks a game port. The Set methods rewrite the configuration store file in
 * that folder one value at a time, and Start names that file to the child in VELK_REGISTRY along
 * with the port. Start forks and execs with standard output and error appended to output.txt, and
 * keeps the pid that Signal, WaitForExit, OpenDescriptors and the destructor use. The Wait methods
 * poll the log file or the child's descriptor table every 20 ms until a count is reached or a
 * deadline passes.
 */
#include "tests/support/ServerProcess.h"

#include "platform/Files.h"
#include "platform/RegistryStore.h"
#include "tests/support/NetTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <string_view>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

// Every value written by SetString, SetDWord and SetMultiString goes under this key.
constexpr const char* kProductKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Velk";

// Callback for nftw in the destructor. With FTW_DEPTH the entries of a folder come before the
// folder itself, so ::remove finds each folder already empty. A nonzero return stops the walk.
int RemoveEntry(const char* path, const struct stat*, int, FTW*)
{
    return ::remove(path);
}

using Clock = std::chrono::steady_clock;

// Takes the rights to read, write and search any file out of the bounding and
// inheritable sets, so that a program this process (root) runs next has none.
bool DropFileAccessOverride()
{
    // Capability numbers index bits across two 32-bit words: right / 32 picks the element of data
    // and right % 32 the bit. If either right cannot leave the bounding set, the whole attempt
    // reports false.
    const unsigned rights[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH};
    for (unsigned right : rights)
        if (prctl(PR_CAPBSET_DROP, right, 0, 0, 0) != 0)
            return false;
    // Version 3 of the interface takes two data structs; pid 0 means the calling process.
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    for (unsigned right : rights)
        data[right / 32].inheritable &= ~(1u << (right % 32));
    return syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

bool ServerProcess::WithoutRootFileAccess()
{
    // A non-root process has no such override to give up, so this returns true without setting the
    // flag, and Start then drops nothing.
    if (geteuid() != 0)
        return true;
    // Tried in a child, so the test process keeps its rights.
    pid_t pid = fork();
    // The child reports the outcome only through its exit code.
    if (pid == 0)
        _exit(DropFileAccessOverride() ? 0 : 1);
    int status = 0;
    // A failed fork, a failed waitpid, a child ended by a signal or a nonzero exit all leave the
    // flag unset.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    // Start repeats the drop in each child it forks, just before execve.
    m_withoutRootFileAccess = true;
    return true;
}

// Counts without overlap, because the search resumes past the whole match: "aa" in "aaaa" counts
// 2, not 3.
size_t CountOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

ServerProcess::ServerProcess()
{
    // The pid keeps apart test processes running at the same time, and serial keeps apart several
    // instances within one process. For example, the second instance in test Foo of pid 4242 gets
    // "velksvc-Foo-4242-2".
    static int serial = 0;
    // info is null outside a running test, and "test" is used then.
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    m_folder = testing::TempDir() + "velksvc-" + (info ? info->name() : "test") + "-" +
               std::to_string(getpid()) + "-" + std::to_string(++serial);
    mkdir(m_folder.c_str(), 0755);
    for (const char* sub : {"data", "players", "logs", "reports"})
        mkdir((m_folder + "/" + sub).c_str(), 0755);
    // Picked now, handed to the child in VELK_GAME_PORT by Start, and used by Connect when its
    // port is 0.
    m_gamePort = UnusedPort();
}

ServerProcess::~ServerProcess()
{
    // A child still running is killed and reaped. WaitForExit sets m_pid to -1 once it reaps the
    // child, which skips this.
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    // After a failure the folder with its log, output.txt and store is kept for inspection.
    // Otherwise it is removed depth first, with FTW_PHYS so links are removed rather than
    // followed.
    if (testing::Test::HasFailure())
        fprintf(stderr, "velksvc folder kept: %s\n", m_folder.c_str());
    else
        nftw(m_folder.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// Reads, modifies and writes the whole store, so earlier values stay. A missing file, or one over
// the 1 MiB cap, starts from an empty document. A failing ASSERT_TRUE returns from this function
// early and leaves the file as it was.
void ServerProcess::SetValue(const std::string& name, uint32_t type, std::vector<uint8_t> data)
{
    std::vector<uint8_t> bytes;
    RegistryDocument store;
    std::string error;
    if (ReadWholeFile(StorePath(), bytes, 1 << 20)) {
        ASSERT_TRUE(store.Parse(std::string(bytes.begin(), bytes.end()), error)) << error;
    }
    ASSERT_TRUE(store.SetValue(kProductKey, name, type, std::move(data))) << name;
    std::string text = store.Serialize();
    ASSERT_TRUE(WriteFileAtomic(StorePath(), text.data(), text.size(), 0600));
}

void ServerProcess::SetString(const std::string& name, const std::string& text)
{
    std::vector<uint8_t> data(text.begin(), text.end());
    // The REG_SZ data carries its terminating NUL.
    data.push_back(0);
    SetValue(name, REG_SZ, std::move(data));
}

void ServerProcess::SetDWord(const std::string& name, uint32_t word)
{
    // Little-endian: 0x12345678 is stored as 78 56 34 12.
    SetValue(name, REG_DWORD,
             {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word >> 16),
              static_cast<uint8_t>(word >> 24)});
}

// Each string is NUL-terminated and a further NUL ends the list, so {"a","bc"} gives a\0bc\0\0 and
// an empty list gives a single \0.
void ServerProcess::SetMultiString(const std::string& name, const std::vector<std::string>& strings)
{
    std::vector<uint8_t> data;
    for (const std::string& s : strings) {
        data.insert(data.end(), s.begin(), s.end());
        data.push_back(0);
    }
    data.push_back(0);
    SetValue(name, REG_MULTI_SZ, std::move(data));
}

void ServerProcess::WriteDefaultConfiguration()
{
    // Every directory lies inside the test folder, so the program writes nothing outside it.
    SetString("Data Directory", m_folder + "/data");
    SetString("Player Directory", m_folder + "/players");
    SetString("Log Directory", m_folder + "/logs");
    SetString("Report Directory", m_folder + "/reports");
    SetString("Banner Directory", m_folder + "/data");
    SetString("InternetAddress", "127.0.0.1");
    SetDWord("Publish Server", 0);
    SetDWord("Log Level", 2);
    SetDWord("Log Lines", 1000000);
}

bool ServerProcess::Start(const std::vector<std::string>& arguments, const std::vector<std::string>& environment)
{
    // argv[0] is the full path, since execve does not search PATH.
    std::vector<std::string> args = {m_program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<std::string> env = {"VELK_REGISTRY=" + StorePath(), "VELK_CRASH_DIR=" + m_folder,
                                    "VELK_GAME_PORT=" + std::to_string(m_gamePort),
                                    // a port of its own, so servers of parallel tests never collide
                                    "VELK_WESTWOOD_PORT=0", "VELK_WESTWOOD_SERVERLIST_PORT=0",
                                    "VELK_WESTWOOD_REGISTER_PORT=0"};
    // Placed in front so that a caller's entry sits before the default entry of the same name.
    env.insert(env.begin(), environment.begin(), environment.end());  // the first of a name counts
    // Inherits the test process environment except names already in env, so an inherited
    // VELK_REGISTRY cannot point the child elsewhere. NOTIFY_SOCKET, the systemd notification
    // socket, is never passed on, so the child cannot signal the manager of the test runner.
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& mine : env)
            replaced = replaced || mine.compare(0, name.size() + 1, name + "=") == 0;
        if (!replaced && name != "NOTIFY_SOCKET")
            env.push_back(entry);
    }
    // These pointers point into the strings of args and env, which must stay unchanged until
    // execve.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    std::string output = m_folder + "/output.txt";
    // Buffered test output is flushed first, or both processes would write it.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        // O_APPEND makes a second Start in the same folder add to output.txt rather than overwrite
        // it.
        int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
        // Closes every inherited descriptor from 3 up, so the child holds only its own, which
        // OpenDescriptors then counts.
        close_range(3, ~0U, 0);
        // Exit code 126 marks a failed drop and 127 a failed exec; WaitForExit's status shows
        // which.
        if (m_withoutRootFileAccess && !DropFileAccessOverride())
            _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // True means only that fork succeeded; a failed exec shows up later as exit status 127.
    m_pid = pid;
    return true;
}

// Takes the name after the last '/', or the whole path when there is none, since npos + 1 is 0.
// For example, ".../velksvc" gives logs/velksvc.log.
std::string ServerProcess::LogPath() const
{
    // Each program logs under its own name: velksvc.log, velk.log.
    return m_folder + "/logs/" + m_program.substr(m_program.find_last_of('/') + 1) + ".log";
}

std::string ServerProcess::ReadFile(const std::string& path) const
{
    std::vector<uint8_t> bytes;
    // A missing or unreadable file, or one over 1 GiB, reads as an empty string.
    if (!ReadWholeFile(path, bytes, size_t{1} << 30))
        return {};
    return std::string(bytes.begin(), bytes.end());
}

std::string ServerProcess::OutputBesideOtherServers() const
{
    std::string output = Output();
    const std::string taken =
        "Could not open the UDP port 6114: WSAEADDRINUSE - Address is in use; the server runs without it.\n";
    // Removes only the first occurrence.
    if (size_t at = output.find(taken); at != std::string::npos)
        output.erase(at, taken.size());
    return output;
}

bool ServerProcess::WaitForLog(const std::string& text, size_t count, int timeoutMs) const
{
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (CountOf(Log(), text) >= count)
            return true;
        // The count is checked before the clock, so a time-out of 0 still tests once.
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool ServerProcess::WaitForDescriptors(size_t count, int timeoutMs) const
{
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (OpenDescriptors() >= count)
            return true;
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void ServerProcess::Signal(int signal) const
{
    if (m_pid > 0)
        kill(m_pid, signal);
}

bool ServerProcess::WaitForExit(int& status, int timeoutMs)
{
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_pid > 0) {
        // WNOHANG returns 0 while the child is still running.
        pid_t done = waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            m_pid = -1;
            return true;
        }
        // An error such as ECHILD keeps m_pid and gives false.
        if (done < 0 || Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // False when no child was started or it has already been reaped.
    return false;
}

int ServerProcess::Connect(const char* fromAddress, uint16_t port) const
{
    // SOCK_CLOEXEC keeps the test's connection out of programs it later execs.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    timeval timeout = {5, 0};
    // The time-out makes a read on a silent server fail after 5 s instead of blocking the test.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (fromAddress) {
        sockaddr_in local = {};
        local.sin_family = AF_INET;
        if (inet_pton(AF_INET, fromAddress, &local.sin_addr) != 1 ||
            bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            close(fd);
            return -1;
        }
    }
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port ? port : m_gamePort);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

size_t ServerProcess::OpenDescriptors() const
{
    size_t n = 0;
    // With no child, m_pid is -1 and /proc/-1/fd does not exist, so this gives 0.
    DIR* dir = opendir(("/proc/" + std::to_string(m_pid) + "/fd").c_str());
    if (!dir)
        return 0;
    while (dirent* e = readdir(dir))
        n += e->d_name[0] != '.';
    closedir(dir);
    return n;
}
