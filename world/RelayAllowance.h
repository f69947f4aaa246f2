// CRelayAllowance: how many lines of one user's own (whispers to users of
// other servers, channel talk and emotes, the requests a command passes on)
// may go over the main-server link, so that no user takes the link from the
// others. A token bucket: kBurstLines at once, refilled at kLinesPerSecond,
// which lets a bot answer every whisper of a busy second.
//
// Promises: Take answers TRUE at most kBurstLines times at once and, over any
// stretch of time, at most kLinesPerSecond more a second; a refused line
// costs nothing.
#pragma once
#include <cstdint>

class CRelayAllowance {
public:
    static constexpr uint32_t kLinesPerSecond = 10;
    static constexpr uint32_t kBurstLines = 20;

    // TRUE, and counted, when one more line may go at nowMs (a millisecond
    // tick that may wrap, as GetTickCount).
    bool Take(uint32_t nowMs);

private:
    static constexpr uint64_t kMilli = 1000;  // the bucket counts thousandths of a line

    uint64_t m_milliLines = kBurstLines * kMilli;
    uint32_t m_lastMs = 0;
    bool m_started = false;
};
