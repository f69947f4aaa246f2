/*
 * Runs a program through posix_spawnp with its standard output and error both joined onto one
 * pipe, reads that pipe to its end, then waits for the child and keeps its exit status. LastLine
 * picks the final non-blank line out of text such as that output.
 */
#include "platform/Process.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

ProgramResult RunProgram(const std::vector<std::string>& arguments)
{
    ProgramResult result;
    if (arguments.empty())
        return result;
    int pipeFds[2];
    // O_CLOEXEC keeps both pipe ends out of any spawned program, while the dup2 copies on
    // descriptors 1 and 2 are made without that flag and so stay open in the child.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        result.output = strerror(errno);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv;
    for (std::string& a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed here, or read below would never see end of file and
    // the loop would block after the child exits.
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        result.output = arguments[0] + ": " + strerror(spawned);
        return result;
    }
    result.started = true;
    char buffer[512];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) != 0) {
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // Output past 64 KiB is still read but dropped, so a talkative child never blocks on a
        // full pipe.
        if (result.output.size() < 64 * 1024)
            result.output.append(buffer, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string LastLine(const std::string& text)
{
    // Example: "ok\nlast \r\n" gives end 6 (the 't'), start 3 after the newline at 2, so "last" is
    // returned; only trailing blanks and line ends are cut, and leading spaces stay.
    size_t end = text.find_last_not_of("\r\n ");
    if (end == std::string::npos)
        return "";
    size_t start = text.rfind('\n', end);
    start = start == std::string::npos ? 0 : start + 1;
    return text.substr(start, end + 1 - start);
}
