// The windows of the five configuration pages. Each fills its controls from
// its page model and reads them back; the controls carry the sheet's control
// numbers as their window ids.
#pragma once
#include "window/ConfigSheetModel.h"

#include <wx/panel.h>

#include <functional>
#include <string>

using ShowMessageFunc = std::function<void(const std::string&)>;

class CCfgPanel : public wxPanel {
public:
    using wxPanel::wxPanel;
    // Model into controls.
    virtual void Fill() = 0;
    // Controls into model.
    virtual void Read() = 0;
};

CCfgPanel* NewDirectoriesPanel(wxWindow* parent, CCfgDirectories& page);
CCfgPanel* NewSettingsPanel(wxWindow* parent, CCfgSettings& page, ShowMessageFunc showMessage);
CCfgPanel* NewInformationPanel(wxWindow* parent, CCfgInformation& page);
CCfgPanel* NewChannelsPanel(wxWindow* parent, CCfgChannels& page);
CCfgPanel* NewBannedPanel(wxWindow* parent, CCfgBanned& page);
