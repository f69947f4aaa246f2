/*
 * Limits main-server name look-ups for one connection within each clock second, and tells the
 * connection's first logon from later ones.
 */
#include "foundation/Outsider.h"

#include "foundation/Log.h"
#include "foundation/LookupLimit.h"
#include "foundation/PeerLog.h"
#include "platform/Clock.h"

bool COutsider::MayAskMainServer()
{
    const time_t now = ClockNow();
    // A new clock second starts a fresh count, so with kAsksPerSecond 8 the ninth call of a second
    // logs once and raises m_asked to 9, and later calls that second refuse silently.
    if (now != m_second) {
        m_second = now;
        m_asked = 0;
    }
    if (m_asked < kAsksPerSecond) {
        ++m_asked;
        // The call is counted here even when theLookupLimit then refuses it.
        return theLookupLimit.MayAsk(m_address);
    }
    if (m_asked == kAsksPerSecond) {
        ++m_asked;
        thePeerLog.Write(m_address, "lookup limit", LOG_INFO,
                         "A connection of %s asks for more than %u unknown names a second: the rest are answered as "
                         "missing without asking the mainserver",
                         m_address.c_str(), kAsksPerSecond);
    }
    return false;
}

COutsider* COutsider::CountLogon()
{
    if (!m_loggedOn) {
        m_loggedOn = true;
        return nullptr;
    }
    return this;
}
