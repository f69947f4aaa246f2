// CUdpAnswerLimit: how much the UDP socket may answer, so that a request with
// a forged source cannot make the server flood a third party. An answer costs
// one unit for each started kUnitBytes bytes it sends (a test's two replies
// cost one, a full "players" answer four); one source address may take
// kPerAddress units in a second of the clock, all addresses together kTotal.
//
// Promises: Admit counts only what it admits; what it refuses is logged once
// per address and second (through the peer log, so the log is limited too),
// and once a second when the total is spent. Memory stays bounded: at most
// kMaxAddresses addresses are followed in a second; past that, further
// addresses share one allowance.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <unordered_map>

class CUdpAnswerLimit {
public:
    static constexpr size_t kUnitBytes = 256;
    static constexpr uint32_t kPerAddress = 10;
    static constexpr uint32_t kTotal = 500;
    static constexpr size_t kMaxAddresses = 4096;

    // TRUE when an answer of the bytes may go to the address now; it is then
    // counted against the address's and the total allowance of this second.
    bool Admit(const std::string& address, size_t bytes);
    // The addresses followed now.
    size_t FollowedAddresses() const { return m_addresses.size(); }

private:
    struct Window {
        time_t second = 0;
        uint32_t used = 0;
        bool logged = false;  // a refusal was logged in this second
    };

    static uint32_t Cost(size_t bytes);
    // The address's window of this second (the shared one when too many addresses are followed).
    Window& AddressWindow(const std::string& address, time_t now);
    static void Roll(Window& window, time_t now);

    std::unordered_map<std::string, Window> m_addresses;
    time_t m_pruned = 0;  // the second of the last walk for room
    Window m_others;
    Window m_total;
};
