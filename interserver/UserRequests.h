// CUserRequests: the requests for user records that wait for the main server's
// answer. Each name (letter case ignored) is asked for once; every connection
// that waits for it is kept by its handle, each once. An answer, a time-out or
// the end of the link takes the name out with all its waiters, so every waiter
// is answered exactly once. A request remembers the address of the client whose
// look-up asked for it, so that the lines of its answer count for that client.
#pragma once
#include "world/RequestAnswer.h"

#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <vector>

// The requester of a request that no connection waits for.
constexpr uint32_t kNobodyWaits = 0xFFFFFFFF;

class CUserRequests {
public:
    // Seconds after which a request is answered with a failure.
    static constexpr time_t kAnswerTimeout = 30;

    struct Waiters {
        std::string name;               // as first asked for
        std::vector<uint32_t> handles;  // kNobodyWaits is never kept
        time_t asked = 0;
        std::string asker;  // the address of the client whose look-up asked; empty: none
    };

    bool IsPending(const std::string& name) const;
    // Adds the requester to the name's waiters; FALSE when the name is not pending.
    bool AddWaiter(const std::string& name, uint32_t requester);
    // Starts waiting for the name (asked at now, for the client at asker) with the requester.
    void Add(const std::string& name, uint32_t requester, time_t now, const std::string& asker);
    // Takes the name out; its waiters, or an entry without handles when it was not pending.
    Waiters Take(const std::string& name);
    // Takes out every request asked kAnswerTimeout seconds or more before now.
    std::vector<Waiters> TakeExpired(time_t now);
    std::vector<Waiters> TakeAll();
    // When the oldest request times out; 0 when none waits.
    time_t NextExpiry() const;
    size_t GetCount() const { return m_requests.size(); }

private:
    static std::string Key(const std::string& name);

    std::map<std::string, Waiters> m_requests;  // by lower-cased name
};
