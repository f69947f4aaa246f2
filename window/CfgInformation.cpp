/*
 * Copies the six information texts out of theConfig, refuses in Check the first one longer than
 * its limit, and writes them back in Apply.
 */
#include "window/CfgInformation.h"

#include "foundation/ServerConfig.h"
#include "platform/AsciiString.h"

CCfgInformation::CCfgInformation()
    : m_strLocation(theConfig.m_strLocation),
      m_strKeeper(theConfig.m_strKeeper),
      m_strEmail(theConfig.m_strEmail),
      m_strWebURL(theConfig.m_strWebURL),
      m_strDescription(theConfig.m_strDescription),
      m_strMOTD(theConfig.m_strMOTD)
{
}

bool CCfgInformation::Check(std::string& message)
{
    const std::pair<const std::string*, size_t> fields[] = {
        {&m_strLocation, kShortLimit}, {&m_strKeeper, kShortLimit},   {&m_strEmail, kShortLimit},
        {&m_strWebURL, kLongLimit},    {&m_strDescription, kLongLimit}, {&m_strMOTD, kLongLimit}};
    // Fields are checked in page order, and the message names only the limit: a 91-byte location
    // gives "no more than 90 characters".
    for (const auto& [text, limit] : fields) {
        // size() counts bytes, not characters.
        if (text->size() > limit) {
            message = FormatString("Please enter no more than %zu characters.", limit);
            return false;
        }
    }
    return true;
}

void CCfgInformation::Apply() const
{
    theConfig.m_strLocation = m_strLocation;
    theConfig.m_strKeeper = m_strKeeper;
    theConfig.m_strEmail = m_strEmail;
    theConfig.m_strWebURL = m_strWebURL;
    theConfig.m_strDescription = m_strDescription;
    theConfig.m_strMOTD = m_strMOTD;
}
