/*
 * Runs the hosts edit through an elevated copy of this program. EditHostsElevated starts the
 * elevation program with this program's path, the helper option and either an address or the
 * remove option. In the child, main passes those arguments to RunHostsHelper, which builds the
 * redirect line itself and edits the hosts file. Exit code 0 means success, 1 a failed edit and 2
 * a malformed command line.
 */
#include "connect/HostsHelper.h"

#include "connect/HostsFile.h"
#include "connect/ServiceHosts.h"
#include "platform/Process.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

const char* const kHostsHelperOption = "--hosts-helper";

namespace {

constexpr const char* kRemove = "--remove";
// pkexec's exit codes when the user dismissed the dialog or is not authorised.
constexpr int kElevationDismissed = 126;
constexpr int kElevationNotAuthorised = 127;

std::string ElevationProgram()
{
    const char* env = getenv("VELK_ELEVATE");
    return env && *env ? env : "pkexec";
}

}  // namespace

int RunHostsHelper(int argc, char** argv)
{
    // Exactly two arguments are accepted, so nothing beyond the address or the remove option
    // reaches the edit.
    if (argc != 3 || strcmp(argv[1], kHostsHelperOption) != 0) {
        fprintf(stderr, "usage: %s %s ADDRESS|%s\n", argc > 0 ? argv[0] : "velkconnect", kHostsHelperOption,
                kRemove);
        return 2;
    }
    std::string line;
    std::string error;
    // The remove option leaves line empty, which EditHostsFile treats as removal only.
    if (strcmp(argv[2], kRemove) != 0 &&
        !MakeRedirectLine(argv[2], kWestwoodServerListHost, kWestwoodRegisterHost, line, error)) {
        fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    if (!EditHostsFile(HostsFilePath(), line, error)) {
        fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    return 0;
}

bool EditHostsElevated(const std::string& program, const std::string& address, std::string& error)
{
    std::string elevate = ElevationProgram();
    // An empty address selects removal; any other text goes to the helper, which checks it.
    ProgramResult result = RunProgram({elevate, program, kHostsHelperOption, address.empty() ? kRemove : address});
    if (!result.started) {
        error = "the hosts file needs the administrator's permission, and " + result.output;
        return false;
    }
    if (result.exitCode == 0)
        return true;
    if (result.exitCode == kElevationDismissed || result.exitCode == kElevationNotAuthorised)
        error = "the permission to change the hosts file was refused";
    else {
        // The helper prints its reason on stderr, and the last line of the output becomes the
        // error.
        error = LastLine(result.output);
        if (error.empty())
            error = elevate + " failed";
    }
    return false;
}
