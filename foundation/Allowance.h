// CAllowance: a token bucket over the millisecond tick (GetTickCount), for
// bounds on what one peer, user or record may do: Burst at once, refilled at
// PerMinute a minute.
//
// Promises: Take answers TRUE at most Burst times at once and, over any
// stretch of time, at most PerMinute more a minute; a refused Take costs
// nothing. The tick may wrap: differences are right for up to 49 days.
#pragma once
#include <algorithm>
#include <cstdint>

template <uint32_t Burst, uint32_t PerMinute>
class CAllowance {
public:
    static constexpr uint32_t kBurst = Burst;
    static constexpr uint32_t kPerMinute = PerMinute;

    // TRUE, and counted, when one more may go at nowMs.
    bool Take(uint32_t nowMs)
    {
        Refill(nowMs);
        if (m_units < kUnit)
            return false;
        m_units -= kUnit;
        return true;
    }
    // TRUE when the bucket is full again at nowMs: a fresh allowance would
    // answer the same.
    bool IsFull(uint32_t nowMs) const { return Filled(nowMs) == kFull; }

private:
    // One token is a minute's worth of milliseconds; each millisecond adds PerMinute.
    static constexpr uint64_t kUnit = 60'000;
    static constexpr uint64_t kFull = uint64_t{Burst} * kUnit;

    uint64_t Filled(uint32_t nowMs) const
    {
        if (!m_started)
            return kFull;
        const uint64_t elapsedMs = static_cast<uint32_t>(nowMs - m_lastMs);
        return std::min(kFull, m_units + elapsedMs * PerMinute);
    }
    void Refill(uint32_t nowMs)
    {
        m_units = Filled(nowMs);
        m_started = true;
        m_lastMs = nowMs;
    }

    uint64_t m_units = kFull;
    uint32_t m_lastMs = 0;
    bool m_started = false;
};
