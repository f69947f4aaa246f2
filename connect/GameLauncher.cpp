/*
 * Turns a game's Windows folder and program into a Wine command and starts it. BuildWineLaunch
 * checks the program, maps the Windows folder onto the prefix through DirectoryInPrefix, and fills
 * a LaunchCommand. CProcessLauncher::Launch then spawns that command in a new session, with
 * WINEPREFIX set to the command's prefix. Each failure is reported as a false result with a reason
 * in the error string.
 */
#include "connect/GameLauncher.h"

#include "platform/AsciiString.h"
#include "platform/Files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <sys/stat.h>

extern char** environ;

bool CProcessLauncher::Launch(const LaunchCommand& command, std::string& error)
{
    if (command.argv.empty()) {
        error = "no program to start";
        return false;
    }
    // Every inherited WINEPREFIX entry, matched without regard to case, is dropped, so the child
    // sees at most the one added below. With an empty winePrefix the child gets none.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (!StartsWithNoCase(*e, "WINEPREFIX="))
            env.emplace_back(*e);
    if (!command.winePrefix.empty())
        env.push_back("WINEPREFIX=" + command.winePrefix);
    // posix_spawnp takes null-terminated arrays of mutable char pointers; these point into env and
    // args, which must stay alive until the call returns.
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = command.argv;
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // A new session detaches the game from the tool's terminal and process group.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    if (!command.directory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, command.directory.c_str());
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        error = command.argv[0] + " could not be started (" + strerror(rc) + ")";
        return false;
    }
    return true;
}

bool DirectoryInPrefix(const std::string& prefix, std::string_view windowsPath, std::string& directory,
                       std::string& error)
{
    // Only drive-letter paths pass; OR-ing 0x20 lowers an ASCII capital, so "C:" and "c:" are both
    // accepted.
    if (windowsPath.size() < 2 || windowsPath[1] != ':' || !((windowsPath[0] | 0x20) >= 'a' && (windowsPath[0] | 0x20) <= 'z')) {
        error = "\"" + std::string(windowsPath) + "\" is not a path on a drive";
        return false;
    }
    std::string path = JoinPath(JoinPath(prefix, "dosdevices"), AsciiLower(windowsPath.substr(0, 2)));
    std::string_view rest = windowsPath.substr(2);
    while (!rest.empty()) {
        size_t sep = rest.find_first_of("\\/");
        std::string_view part = rest.substr(0, sep);
        rest.remove_prefix(sep == std::string_view::npos ? rest.size() : sep + 1);
        if (part.empty())
            continue;
        std::string found = FindFileNoCase(path, part);
        if (found.empty()) {
            error = "the folder \"" + std::string(windowsPath) + "\" does not exist";
            return false;
        }
        path = found;
    }
    struct stat st;
    // The last match may be a file, so the result must still be a directory; with nothing after
    // the drive this checks the drive link itself.
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = "the folder \"" + std::string(windowsPath) + "\" does not exist";
        return false;
    }
    directory = path;
    return true;
}

bool BuildWineLaunch(const std::string& prefix, std::string_view windowsDirectory, std::string_view program,
                     LaunchCommand& command, std::string& error)
{
    if (program.empty()) {
        error = "the game's program is not known";
        return false;
    }
    // Reset first, so a failed folder lookup leaves no fields from an earlier call.
    command = LaunchCommand();
    if (!windowsDirectory.empty() && !DirectoryInPrefix(prefix, windowsDirectory, command.directory, error))
        return false;
    const char* wine = getenv("WINE");
    command.argv = {wine && *wine ? wine : "wine", std::string(program)};
    command.winePrefix = prefix;
    return true;
}
