// CRelayAllowance: how many lines and changes of one user's own (whispers and
// pages to users of other servers, channel talk and emotes, the requests a
// command passes on, changes of channel, new games) may go over the
// main-server link, so that no user takes the link from the others:
// kBurstLines at once, refilled at kLinesPerSecond, which lets a bot answer
// every whisper of a busy second. See CAllowance for what it promises.
#pragma once
#include "foundation/Allowance.h"

#include <cstdint>

class CRelayAllowance : public CAllowance<20, 600> {
public:
    static constexpr uint32_t kBurstLines = kBurst;
    static constexpr uint32_t kLinesPerSecond = kPerMinute / 60;
};
