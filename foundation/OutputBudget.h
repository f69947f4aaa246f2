// COutputBudget: the memory that the send queues of all connections hold
// together (one global instance, theOutputBudget). Each connection caps its
// own queue; this caps their sum, so that many peers that do not read cannot
// take the server's memory between them: once the sum passes kMaxBytes, the
// connection whose queue holds the most is closed (with the line its own cap
// logs), and the next, until the sum is within the budget again (the
// main-server link is never among them: every user depends on it, and its own
// cap bounds it). A peer that
// reads what it is sent holds little and is never the one closed while others
// hold more.
//
// Cheap on the way of every send: a running total, kept by the connections
// as their queues grow and shrink; the largest is looked for only when the
// budget is passed.
#pragma once
#include <cstddef>
#include <unordered_set>

class CBufferedConnection;

class COutputBudget {
public:
    static constexpr size_t kMaxBytes = 256 * 1024 * 1024;

    // A connection counts from its construction to its destruction.
    void Join(CBufferedConnection* connection);
    void Leave(CBufferedConnection* connection);
    // A connection's queue now holds `now` bytes instead of `before`. When the
    // sum passes the budget, queues are closed, largest first, until it is
    // within again (the one that grew may be among them).
    void Change(size_t before, size_t now);

    size_t GetTotal() const { return m_total; }
    // A smaller budget, for tests (0: kMaxBytes again).
    void SetMaxBytesForTest(size_t bytes) { m_maxBytes = bytes ? bytes : kMaxBytes; }

private:
    void CloseLargest();

    std::unordered_set<CBufferedConnection*> m_connections;
    size_t m_total = 0;
    size_t m_maxBytes = kMaxBytes;
    bool m_bClosing = false;
};

extern COutputBudget theOutputBudget;
