#include "world/RelayAllowance.h"

#include <algorithm>

bool CRelayAllowance::Take(uint32_t nowMs)
{
    if (m_started) {
        // Wraps like the tick: the difference is right for up to 49 days.
        const uint64_t elapsedMs = static_cast<uint32_t>(nowMs - m_lastMs);
        m_milliLines = std::min(kBurstLines * kMilli, m_milliLines + elapsedMs * kLinesPerSecond);
    }
    m_started = true;
    m_lastMs = nowMs;
    if (m_milliLines < kMilli)
        return false;
    m_milliLines -= kMilli;
    return true;
}
