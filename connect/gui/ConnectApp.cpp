// The connect tool's program: it shows the connect dialog and ends when the
// dialog closes. The games' registry is the one of the Wine prefix in
// WINEPREFIX (else ~/.wine).
#include "connect/gui/ConnectDlg.h"

#include <wx/wx.h>

class CConnectApp : public wxApp {
public:
    int OnRun() override
    {
        CWineRegistry registry(WinePrefixPath());
        CProcessLauncher launcher;
        CConnectDlg dialog(registry, launcher);
        dialog.ShowModal();
        return 0;
    }
};

wxIMPLEMENT_APP(CConnectApp);
