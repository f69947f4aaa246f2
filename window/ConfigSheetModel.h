// Folder window/: the window build velk: its decisions in toolkit-free classes here,
// its controls in window/gui/. It may use every layer below and the service
// build's steps.
//
// The configuration sheet without its window: the five pages in their order,
// the page the operator is on, the check that keeps the operator on a page (or
// refuses OK) while it holds a bad value, and the apply of every page into
// theConfig. Also the two ways the sheet is used: editing the configuration
// and the first run, both saving only after OK.
#pragma once
#include "window/CfgDirectories.h"
#include "window/CfgInformation.h"
#include "window/CfgSettings.h"
#include "window/CfgStringList.h"

#include <functional>
#include <string>

class CConfigSheetModel {
public:
    enum Page { kDirectories, kSettings, kInformation, kChannels, kBanned, kPageCount };
    static constexpr const char* kCaption = "Velk Game Server";

    // Every page copies its settings out of theConfig.
    CConfigSheetModel() = default;

    static const char* PageTitle(int page);
    CCfgPage& GetPage(int page);
    int CurrentPage() const { return m_nCurrent; }

    // Leaving the current page for another: FALSE (with the message to show)
    // keeps the operator where they are.
    bool ChangePage(int page, std::string& message);
    // OK: the current page must pass its check.
    bool Confirm(std::string& message);
    // Every page into theConfig, in page order.
    void Apply() const;

    CCfgDirectories m_directories;
    CCfgSettings m_settings;
    CCfgInformation m_information;
    CCfgChannels m_channels;
    CCfgBanned m_banned;

private:
    int m_nCurrent = kDirectories;
};

// Shows the sheet to the operator; TRUE when it was closed with OK.
using ConfigSheetRunner = std::function<bool(CConfigSheetModel&)>;

// The configuration command: the sheet over theConfig; on OK the pages are
// applied and the configuration saved. TRUE for OK.
bool EditConfiguration(const ConfigSheetRunner& showSheet);
// The first start, with an empty configuration key: the sheet starts from the
// defaults, which are not written; in a build without a main server of its
// own "Connect to Velk Interserver Network" starts off. On OK the pages are
// applied and the configuration saved, on Cancel the store stays as it was.
// TRUE for OK.
bool ConfigureFirstRun(const ConfigSheetRunner& showSheet);
