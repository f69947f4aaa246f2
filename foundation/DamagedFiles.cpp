/*
 * Writes the single error line for a stored file that could not be read, after trying to copy its
 * bytes aside.
 */
#include "foundation/DamagedFiles.h"

#include "foundation/Log.h"
#include "platform/Files.h"

#include <cerrno>
#include <cstring>

bool KeepDamagedFile(const char* kind, const std::string& path, std::span<const uint8_t> bytes,
                     const std::string& problem, const char* instead)
{
    const std::string copy = KeepCopyAside(path, bytes);
    if (copy.empty()) {
        // errno is taken before WriteLog runs, which may change it, so the line gives the copy's
        // own failure.
        const int error = errno;
        WriteLog(LOG_ERROR, "Damaged %s %s: %s; it could not be copied aside (%s) and is left as it is; %s", kind,
                 path.c_str(), problem.c_str(), std::strerror(error), instead);
        return false;
    }
    WriteLog(LOG_ERROR, "Damaged %s %s: %s; kept as %s; %s", kind, path.c_str(), problem.c_str(), copy.c_str(),
             instead);
    return true;
}

void ReportLinkedFile(const char* kind, const std::string& path, const char* instead)
{
    WriteLog(LOG_ERROR, "Not reading %s %s: %s; %s, and the next save replaces the link", kind, path.c_str(),
             OpenErrorText(path, ELOOP).c_str(), instead);
}
