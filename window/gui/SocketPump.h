// Runs the socket pump inside the toolkit's event loop without spinning: the
// loop watches the pump's two readiness descriptors and polls when one turns
// readable; an idle pass polls again only while the pump has work that needs
// no wait (a connection to close, an object to delete), and a 1-second tick
// (PollNow from the view's timer) serves the deadlines. The watches belong to
// every event loop, so modal dialogs and message boxes keep the sockets served.
#pragma once
#include <wx/event.h>
#include <wx/evtloopsrc.h>

#include <memory>

class CSocketPump : public wxEvtHandler, private wxEventLoopSourceHandler {
public:
    CSocketPump();
    ~CSocketPump() override;

    // One poll and what must follow it; watches the descriptors anew when
    // the pump opened or changed them.
    void PollNow();
    // Stops watching (before the server shuts down).
    void Stop();

private:
    void OnReadWaiting() override { PollNow(); }
    void OnWriteWaiting() override {}
    void OnExceptionWaiting() override {}
    void OnIdle(wxIdleEvent& event);
    // TRUE when the pump has work without a wait.
    bool Prepare();

    int m_descriptors[2] = {-1, -1};
    std::unique_ptr<wxEventLoopSource> m_sources[2];
    bool m_stopped = false;
    bool m_polling = false;
};
