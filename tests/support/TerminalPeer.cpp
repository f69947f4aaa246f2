/*
 * Drives a socat child as a terminal-like TCP client of the server. Start spawns it with pipes on
 * its standard input and output, and Send writes to its input. ReadSome, WaitFor and Collect
 * append whatever it prints to m_output under deadlines. The end of its output marks the
 * connection closed. WaitClosed and Kill then reap the child, and Reap records m_ended so that
 * waitpid is not repeated.
 */
#include "tests/support/TerminalPeer.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Clamped to zero, so poll never gets a negative, endless wait.
int MillisecondsLeft(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

size_t Occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

}  // namespace

TerminalPeer::~TerminalPeer()
{
    Kill();
}

bool TerminalPeer::Start(uint16_t port)
{
    // A write after socat ended must fail, not end the test program.
    signal(SIGPIPE, SIG_IGN);
    int toPeer[2];
    int fromPeer[2];
    // O_CLOEXEC keeps stray pipe ends out of socat; it holds only the dup2 copies on its stdin and
    // stdout.
    if (pipe2(toPeer, O_CLOEXEC) != 0)
        return false;
    if (pipe2(fromPeer, O_CLOEXEC) != 0) {
        close(toPeer[0]);
        close(toPeer[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toPeer[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromPeer[1], STDOUT_FILENO);
    std::string target = "TCP:127.0.0.1:" + std::to_string(port);
    // -t: once the server has closed, socat ends after this pause.
    std::vector<std::string> args = {"socat", "-t", "0.2", "STDIO", target};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // Searches PATH for socat.
    int rc = posix_spawnp(&m_pid, "socat", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the child's ends. Otherwise it would keep holding the write end, and the
    // read end would never see end-of-file after socat exits.
    close(toPeer[0]);
    close(fromPeer[1]);
    // On failure there is no child, and all four pipe ends are closed.
    if (rc != 0) {
        m_pid = -1;
        close(toPeer[1]);
        close(fromPeer[0]);
        return false;
    }
    m_input = toPeer[1];
    m_outputFd = fromPeer[0];
    return true;
}

bool TerminalPeer::Send(const std::string& bytes)
{
    size_t done = 0;
    while (m_input >= 0 && done < bytes.size()) {
        // Loops over partial writes and retries EINTR. A write of 0 or an error, such as EPIPE
        // once socat is gone, gives false.
        ssize_t n = write(m_input, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return done == bytes.size();
}

bool TerminalPeer::ReadSome(int timeoutMs)
{
    if (m_outputFd < 0)
        return false;
    pollfd p{m_outputFd, POLLIN, 0};
    // A time-out or poll error still returns true: nothing was read, but the stream is not known
    // to have ended. Only a read of 0 or an error closes it.
    if (poll(&p, 1, timeoutMs) <= 0)
        return true;
    char buffer[4096];
    // At most 4096 bytes per call, so long output takes several calls.
    ssize_t n = read(m_outputFd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
        return true;
    if (n <= 0) {
        close(m_outputFd);
        m_outputFd = -1;
        return false;
    }
    m_output.append(buffer, static_cast<size_t>(n));
    return true;
}

bool TerminalPeer::WaitFor(const std::string& text, size_t count, int timeoutMs)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Occurrences(m_output, text) < count) {
        // Ends at the deadline or at end of stream. The final check still counts text that arrived
        // in the last read.
        if (MillisecondsLeft(deadline) == 0 || !ReadSome(MillisecondsLeft(deadline)))
            return Occurrences(m_output, text) >= count;
    }
    return true;
}

void TerminalPeer::Collect(int timeoutMs)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Reads until the deadline or end of stream; the result is only what m_output gained.
    while (MillisecondsLeft(deadline) > 0 && ReadSome(MillisecondsLeft(deadline))) {
    }
}

bool TerminalPeer::WaitClosed(int timeoutMs)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Drains the output to end-of-file first, then polls every 10 ms for the process to exit.
    while (m_outputFd >= 0 && MillisecondsLeft(deadline) > 0)
        ReadSome(MillisecondsLeft(deadline));
    if (m_outputFd >= 0)
        return false;
    while (!m_ended && MillisecondsLeft(deadline) > 0) {
        Reap(false);
        if (!m_ended)
            usleep(10000);
    }
    return m_ended;
}

void TerminalPeer::Kill()
{
    // Sends SIGKILL and reaps with a blocking wait, then closes the pipe ends.
    if (m_pid > 0 && !m_ended) {
        kill(m_pid, SIGKILL);
        Reap(true);
    }
    if (m_input >= 0) {
        close(m_input);
        m_input = -1;
    }
    if (m_outputFd >= 0) {
        close(m_outputFd);
        m_outputFd = -1;
    }
}

void TerminalPeer::Reap(bool wait)
{
    if (m_pid <= 0 || m_ended)
        return;
    int status = 0;
    pid_t r = waitpid(m_pid, &status, wait ? 0 : WNOHANG);
    // ECHILD means the child was already reaped, so it counts as ended and is not waited on again.
    if (r == m_pid || (r < 0 && errno == ECHILD))
        m_ended = true;
}
