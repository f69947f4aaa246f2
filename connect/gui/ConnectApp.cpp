// The connect tool's program: it shows the connect dialog and ends when the
// dialog closes. The games' registry is the one of the Wine prefix in
// WINEPREFIX (else ~/.wine). Started with the hosts helper option it is the
// elevated helper that changes the hosts file, without a window.
#include "connect/HostsHelper.h"
#include "connect/gui/ConnectDlg.h"

#include <cstring>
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

wxIMPLEMENT_APP_NO_MAIN(CConnectApp);

int main(int argc, char** argv)
{
    if (argc > 1 && strcmp(argv[1], kHostsHelperOption) == 0)
        return RunHostsHelper(argc, argv);
    return wxEntry(argc, argv);
}
