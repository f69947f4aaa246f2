/*
 * Builds the five pages from theConfig, checks only the page being left or confirmed, and applies
 * every page before saving.
 */
#include "window/ConfigSheetModel.h"

#include "foundation/ServerConfig.h"

const char* CConfigSheetModel::PageTitle(int page)
{
    static constexpr const char* kTitles[kPageCount] = {"Directories", "Settings", "Serverinformation",
                                                        "Channels", "Banned IP's"};
    // page must lie in [0, kPageCount) because it indexes the array unchecked.
    return kTitles[page];
}

CCfgPage& CConfigSheetModel::GetPage(int page)
{
    CCfgPage* pages[kPageCount] = {&m_directories, &m_settings, &m_information, &m_channels, &m_banned};
    return *pages[page];
}

bool CConfigSheetModel::ChangePage(int page, std::string& message)
{
    // Only the page being left is checked, never the target.
    if (!GetPage(m_nCurrent).Check(message))
        return false;
    m_nCurrent = page;
    return true;
}

bool CConfigSheetModel::Confirm(std::string& message)
{
    return GetPage(m_nCurrent).Check(message);
}

void CConfigSheetModel::Apply() const
{
    m_directories.Apply();
    m_settings.Apply();
    m_information.Apply();
    m_channels.Apply();
    m_banned.Apply();
}

bool EditConfiguration(const ConfigSheetRunner& showSheet)
{
    CConfigSheetModel sheet;
    // The sheet copies theConfig as it is now, and Cancel neither applies nor saves.
    if (!showSheet(sheet))
        return false;
    sheet.Apply();
    theConfig.Save();
    return true;
}

bool ConfigureFirstRun(const ConfigSheetRunner& showSheet)
{
    // Defaults are loaded before EditConfiguration builds the sheet, so its pages copy them.
    theConfig.LoadDefaults();
    // A build without a main server of its own has no network to join: on it
    // a server would ask nobody and refuse every new account.
    if (MainServerHostName().empty())
        theConfig.m_bPublishServer = 0;
    return EditConfiguration(showSheet);
}
