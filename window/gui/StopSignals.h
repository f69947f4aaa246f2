// SIGTERM, SIGINT and SIGHUP (the session ending, a kill, Ctrl+C on the
// terminal the program was started from) stop the program as the operator's
// Exit does: every online account is saved and the log is closed. The handler
// only signals an event that the toolkit's loop watches; the stop is called
// from the loop.
#pragma once
#include "service/StopEvent.h"

#include <wx/evtloopsrc.h>

#include <functional>
#include <memory>

class CStopSignals : private wxEventLoopSourceHandler {
public:
    // Installs the handlers; from then on a stop signal calls stop.
    explicit CStopSignals(std::function<void()> stop);
    // Puts the previous handlers back.
    ~CStopSignals() override;

private:
    void OnReadWaiting() override;
    void OnWriteWaiting() override {}
    void OnExceptionWaiting() override {}

    std::function<void()> m_stop;
    CStopEvent m_event;
    std::unique_ptr<wxEventLoopSource> m_source;
};
