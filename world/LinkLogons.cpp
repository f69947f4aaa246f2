/*
 * Admits or refuses one logon per address against the link backlog that the command hooks report.
 */
#include "world/LinkLogons.h"

#include "foundation/Log.h"
#include "foundation/PeerLog.h"
#include "foundation/ServerConfig.h"
#include "platform/Clock.h"
#include "world/CommandHooks.h"

CLinkLogons theLinkLogons;

bool CLinkLogons::MayLogOn(const std::string& address, const std::string& name)
{
    // Off a publish server, or with no hook, the backlog counts as zero and every logon is
    // admitted without touching the address list.
    const size_t backlog =
        IsPublishServer() && theCommandHooks.linkBacklog ? theCommandHooks.linkBacklog() : size_t{0};
    if (backlog == 0)
        return true;
    const uint32_t now = GetTickCount();
    // Followed addresses whose allowance is full again at now are forgotten first.
    m_addresses.ForgetWhile([now](const Address& a) { return a.allowance.IsFull(now); });
    Address& a = m_addresses.Touch(address, ClockNow());
    if (a.allowance.Take(now)) {
        // An admission ends the stretch, so the next refusal logs again.
        a.refusalLogged = false;
        return true;
    }
    if (!a.refusalLogged) {
        a.refusalLogged = true;
        thePeerLog.Write(address, "link logons", LOG_ERROR,
                         "Logon of %s from %s refused: %zu bytes wait for the mainserver, and meanwhile an address "
                         "logs on at most %u times at once and %u times a minute",
                         name.c_str(), address.c_str(), backlog, Allowance::kBurst, Allowance::kPerMinute);
    }
    return false;
}
