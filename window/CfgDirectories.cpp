/*
 * Keeps the Directories page's five paths as copies of theConfig and normalises them in Check. The
 * data directory goes first: it is made absolute, created if needed and must hold every client
 * file. Only then are the player, log, report and banner directories handled, in that order, and
 * the first failure stops the check. Each path has one trailing '/' while it is checked and none
 * at the end.
 */
#include "window/CfgDirectories.h"

#include "foundation/ServerConfig.h"
#include "platform/AsciiString.h"
#include "platform/Files.h"

#include <filesystem>
#include <system_error>

namespace {

// The files that game clients fetch from the data directory, looked for in this order.
constexpr const char* kDataFiles[] = {"IX86ver1.mpq", "tos.txt", "icons.bni"};

// The directory made absolute and normalised, with one trailing '/'.
std::string AbsoluteDirectory(const std::string& text)
{
    std::error_code ec;
    // For example, "data/../logs//" with current directory /srv gives "/srv/logs/".
    std::filesystem::path path =
        text.empty() ? std::filesystem::current_path(ec) : std::filesystem::absolute(text, ec);
    std::string dir = path.lexically_normal().string();
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir == "/" ? dir : dir + "/";
}

// The directory without its trailing '/', but the root stays "/".
std::string CutSeparator(const std::string& dir)
{
    return dir == "/" ? dir : CutTrailingSeparator(dir);
}

// Makes field absolute and creates the directory with its missing parents.
bool MakeDirectory(std::string& field, std::string& message)
{
    std::string dir = AbsoluteDirectory(field);
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) {
        // The directory test is repeated rather than trusting creation, which also refuses a path
        // that exists as a plain file.
        std::filesystem::create_directories(dir, ec);
        if (!std::filesystem::is_directory(dir, ec)) {
            message = FormatString("Error creating Directory: %s", dir.c_str());
            return false;
        }
    }
    // A failure leaves the field as typed; only success stores the absolute form.
    field = dir;
    return true;
}

}  // namespace

CCfgDirectories::CCfgDirectories()
    : m_strDataDirectory(theConfig.m_strDataDirectory),
      m_strPlayerDirectory(theConfig.m_strPlayerDirectory),
      m_strLogDirectory(theConfig.m_strLogDirectory),
      m_strReportDirectory(theConfig.m_strReportDirectory),
      m_strBannerDirectory(theConfig.m_strBannerDirectory)
{
}

bool CCfgDirectories::Check(std::string& message)
{
    if (!MakeDirectory(m_strDataDirectory, message))
        return false;
    for (const char* file : kDataFiles) {
        // The lookup uses the trailing-'/' form, and an empty result counts as missing.
        if (FindFileNoCase(m_strDataDirectory, file).empty()) {
            message = FormatString("Filedirectory: File %s not found in %s! Please check your input!", file,
                                   m_strDataDirectory.c_str());
            // The separator is cut even on this failure, so the field reads as it would after
            // success.
            m_strDataDirectory = CutSeparator(m_strDataDirectory);
            return false;
        }
    }
    m_strDataDirectory = CutSeparator(m_strDataDirectory);
    // A failure here leaves the earlier fields converted and the later ones as typed.
    for (std::string* field : {&m_strPlayerDirectory, &m_strLogDirectory, &m_strReportDirectory,
                               &m_strBannerDirectory}) {
        if (!MakeDirectory(*field, message))
            return false;
        *field = CutSeparator(*field);
    }
    return true;
}

void CCfgDirectories::Apply() const
{
    theConfig.m_strDataDirectory = m_strDataDirectory;
    theConfig.m_strPlayerDirectory = m_strPlayerDirectory;
    theConfig.m_strLogDirectory = m_strLogDirectory;
    theConfig.m_strReportDirectory = m_strReportDirectory;
    theConfig.m_strBannerDirectory = m_strBannerDirectory;
}
