// One pass of the service loop after its wait: the housekeeping when it is due,
// then one poll of the sockets, as one turn of account storage (the accounts
// written in the pass are stored together at its end, in the background: the
// pass does not wait for the disk, and the writers are told in a later pass,
// once their accounts are stored). The housekeeping is due when its time is
// strictly earlier than now: first more than 300 seconds after the start, then
// more than 300 seconds after the previous run. All time comes from ClockNow.
#pragma once
#include <ctime>

class CServiceLoop {
public:
    static constexpr time_t kHousekeepingInterval = 300;

    explicit CServiceLoop(time_t start) : m_next(start + kHousekeepingInterval) {}

    void Pass();
    bool IsHousekeepingDue(time_t now) const { return m_next < now; }

private:
    void Housekeeping();

    time_t m_next;
};
