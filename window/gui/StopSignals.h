// SIGTERM, SIGINT and SIGHUP (the session ending, a kill, Ctrl+C on the
// terminal the program was started from) close the main window, so the server
// stops as when the operator closes it: every online account is saved and the
// log is closed. The handler only signals an event that the toolkit's loop
// watches; the window is closed from the loop, once no modal dialog is open
// (an open one is ended as if cancelled first).
#pragma once
#include "service/StopEvent.h"

#include <wx/event.h>
#include <wx/evtloopsrc.h>
#include <wx/timer.h>

#include <memory>

class CStopSignals : public wxEvtHandler, private wxEventLoopSourceHandler {
public:
    // Installs the handlers; from then on a stop signal closes the top window.
    CStopSignals();
    // Puts the previous handlers back.
    ~CStopSignals() override;

private:
    void OnReadWaiting() override;
    void OnWriteWaiting() override {}
    void OnExceptionWaiting() override {}
    // Closes the top window, or ends the modal dialogs and tries again shortly.
    void CloseMainWindow();

    CStopEvent m_event;
    std::unique_ptr<wxEventLoopSource> m_source;
    wxTimer m_retry;
};
