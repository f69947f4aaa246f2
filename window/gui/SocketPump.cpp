#include "window/gui/SocketPump.h"

#include "foundation/SocketManager.h"
#include "interserver/MainServerConnection.h"
#include "world/UserList.h"

#include <wx/app.h>
#include <wx/evtloop.h>

CSocketPump::CSocketPump()
{
    wxTheApp->Bind(wxEVT_IDLE, &CSocketPump::OnIdle, this);
    Prepare();
}

CSocketPump::~CSocketPump()
{
    Stop();
}

void CSocketPump::Stop()
{
    if (m_stopped)
        return;
    m_stopped = true;
    wxTheApp->Unbind(wxEVT_IDLE, &CSocketPump::OnIdle, this);
    for (auto& source : m_sources)
        source.reset();
}

bool CSocketPump::Prepare()
{
    int descriptors[2];
    bool work = theSocketManager.PrepareWait(descriptors);
    for (int i = 0; i < 2; ++i) {
        if (descriptors[i] == m_descriptors[i])
            continue;
        m_sources[i].reset();
        m_descriptors[i] = descriptors[i];
        if (descriptors[i] >= 0)
            m_sources[i].reset(wxEventLoopBase::AddSourceForFD(descriptors[i], this, wxEVENT_SOURCE_INPUT));
    }
    return work;
}

void CSocketPump::PollNow()
{
    // A hook that opens a dialog runs a nested loop: the pump does not poll
    // inside its own poll.
    if (m_stopped || m_polling)
        return;
    m_polling = true;
    {
        // The accounts written in this poll are stored together at its end,
        // in the background: the pump tells their callers once they are stored.
        CStorageTurn turn(theUserList, true);
        theSocketManager.Poll();
    }
    RunScheduledMainServerReplacement();
    m_polling = false;
    if (Prepare())
        wxWakeUpIdle();
}

void CSocketPump::OnIdle(wxIdleEvent& event)
{
    event.Skip();
    // Accounts that wait to be saved turn by turn keep the turns coming.
    if (m_stopped || !(Prepare() || theUserList.IsSavingInTurns()))
        return;
    PollNow();
    event.RequestMore(Prepare() || theUserList.IsSavingInTurns());
}
