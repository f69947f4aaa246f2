/*
 * Decides, for each accepted connection, whether it stays. It weighs the process's open count, the
 * count its peer holds and the usable limit.
 */
#include "foundation/DescriptorShare.h"

#include "foundation/Log.h"
#include "foundation/PeerLog.h"
#include "platform/AsciiString.h"
#include "platform/Socket.h"

#include <algorithm>

CDescriptorShare theDescriptorShare;

size_t CDescriptorShare::UsableLimit() const
{
    if (m_usableForTest)
        return m_usableForTest;
    const size_t limit = SocketDescriptorLimit();
    // For example, a limit of 4096 leaves 3584; a limit of 1000, not above 1024, keeps half, 500.
    return limit > 2 * kReserved ? limit - kReserved : limit / 2;
}

bool CDescriptorShare::Admits(const std::string& address)
{
    // The connection just accepted is open already: it is in both counts.
    const size_t inUse = SocketOpenCount();
    const size_t shortAbove = ShortAbove();
    // Below the short mark, no count for the peer is looked up at all.
    if (inUse <= shortAbove)
        return true;
    uint32_t peer = 0;
    ParseIPv4(address.c_str(), &peer);
    const size_t held = SocketOpenFromPeer(peer);
    const size_t usable = UsableLimit();
    // For example, a short mark of 2688 over 100 addresses gives 26; over 1000 addresses it gives
    // 2, raised to 16.
    const size_t share = std::max(kMinShare, shortAbove / std::max<size_t>(1, SocketPeerAddressCount()));
    if (inUse <= usable && held <= share)
        return true;

    if (inUse > usable)
        thePeerLog.Write(address, "descriptor share", LOG_ERROR,
                         "Connection from %s refused: all %zu descriptors for connections are in use",
                         address.c_str(), usable);
    else
        thePeerLog.Write(address, "descriptor share", LOG_ERROR,
                         "Connection from %s refused: %zu of %zu descriptors are in use, and it would hold %zu "
                         "connections, more than its share of %zu",
                         address.c_str(), inUse, usable, held, share);
    return false;
}
