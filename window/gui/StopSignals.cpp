/*
 * Turns stop signals into a call made on the event loop. The handler records the first signal and
 * signals an event whose descriptor the loop watches. OnReadWaiting then resets the event, notes
 * the signal and calls the stop function.
 */
#include "window/gui/StopSignals.h"

#include "service/ServerParts.h"

#include <wx/evtloop.h>

#include <csignal>
#include <iterator>

namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};
CStopEvent* g_event = nullptr;
struct sigaction g_previous[std::size(kStopSignals)];
volatile sig_atomic_t g_signal = 0;  // the first stop signal

void OnStopSignal(int signal)
{
    // Only the first signal number is kept; later signals only signal the event again.
    if (!g_signal)
        g_signal = signal;
    if (g_event)
        g_event->Signal();
}

}  // namespace

CStopSignals::CStopSignals(std::function<void()> stop) : m_stop(std::move(stop))
{
    // If the event is invalid, no handlers are installed, and the destructor then finds g_event
    // not pointing here and leaves the handlers alone.
    if (!m_event.IsValid())
        return;
    m_source.reset(wxEventLoopBase::AddSourceForFD(m_event.GetHandle(), this, wxEVENT_SOURCE_INPUT));
    g_event = &m_event;
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kStopSignals); ++i)
        sigaction(kStopSignals[i], &action, &g_previous[i]);
}

CStopSignals::~CStopSignals()
{
    if (g_event != &m_event)
        return;
    for (size_t i = 0; i < std::size(kStopSignals); ++i)
        sigaction(kStopSignals[i], &g_previous[i], nullptr);
    g_event = nullptr;
}

void CStopSignals::OnReadWaiting()
{
    m_event.Reset();
    NoteStopSignal(g_signal);
    m_stop();
}
