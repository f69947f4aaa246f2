// Starting an installed game: the games are Windows programs that run under
// Wine in their prefix. A LaunchCommand is the program line, its working
// directory and the prefix; a CGameLauncher starts it. The tool starts games
// through CProcessLauncher; tests give their own launcher, so nothing real starts.
#pragma once
#include <string>
#include <string_view>
#include <vector>

struct LaunchCommand {
    std::string directory;  // working directory; empty: the tool's own
    std::vector<std::string> argv;
    std::string winePrefix;
};

class CGameLauncher {
public:
    virtual ~CGameLauncher() = default;
    // FALSE, with the reason, when the program could not be started.
    virtual bool Launch(const LaunchCommand& command, std::string& error) = 0;
};

// Starts the command as a process of its own session, so that it outlives the tool.
class CProcessLauncher : public CGameLauncher {
public:
    bool Launch(const LaunchCommand& command, std::string& error) override;
};

// The directory of the prefix that a Windows path names ("C:\Games\X" is
// <prefix>/dosdevices/c:/Games/X), each part found without regard to case as
// Windows does. FALSE, with the reason, when the path does not lead to a directory.
bool DirectoryInPrefix(const std::string& prefix, std::string_view windowsPath, std::string& directory,
                       std::string& error);

// The command that runs the Windows program under Wine in the prefix, in the
// Windows directory (none: the tool's own). The Wine program is WINE, else "wine".
bool BuildWineLaunch(const std::string& prefix, std::string_view windowsDirectory, std::string_view program,
                     LaunchCommand& command, std::string& error);
