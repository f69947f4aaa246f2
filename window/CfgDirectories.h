// The Directories page: the data, player, log, report and banner directories.
// Its check makes each one absolute (relative to the current directory),
// creates it when missing, and insists on the files clients fetch in the data
// directory.
#pragma once
#include "window/CfgPage.h"

#include <string>

class CCfgDirectories : public CCfgPage {
public:
    CCfgDirectories();

    // On success every field holds its absolute directory without a trailing '/'.
    bool Check(std::string& message) override;
    void Apply() const override;

    std::string m_strDataDirectory;
    std::string m_strPlayerDirectory;
    std::string m_strLogDirectory;
    std::string m_strReportDirectory;
    std::string m_strBannerDirectory;
};
