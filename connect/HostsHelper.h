// The hosts step when the player may not change the hosts file: the tool runs
// a helper mode of itself through the desktop's elevation program (pkexec,
// or the program VELK_ELEVATE names), and only that helper runs as root. The
// helper takes nothing but an IPv4 address (or "--remove"), builds the line
// for the Westwood host names itself and edits the hosts file of its own
// environment, so the elevated process cannot be led to write anything else.
#pragma once
#include <string>

// The option that starts the helper mode.
extern const char* const kHostsHelperOption;

// The helper mode: argv[1] is kHostsHelperOption, argv[2] the dotted address
// or "--remove". Prints the reason of a failure; returns the exit code.
int RunHostsHelper(int argc, char** argv);

// Runs program's helper mode through the elevation program to point the
// Westwood host names at address (empty: remove the tool's lines). FALSE,
// with the reason, when it was refused or failed.
bool EditHostsElevated(const std::string& program, const std::string& address, std::string& error);
