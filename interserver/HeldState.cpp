/*
 * Holds the latest frame of each name and kind while its rate allowance is spent. m_states keys
 * each state by kind and lowercased name, m_held indexes the held states by order number, and
 * m_byBefore links states to a name whose flush must take them too. Offer sends now or holds,
 * TakeDue releases what the allowances admit, and TakeAll flushes one name.
 */
#include "interserver/HeldState.h"

#include "platform/AsciiString.h"

#include <algorithm>
#include <utility>

namespace {

constexpr StateKind kKinds[] = {StateKind::Account, StateKind::AccountUpdate, StateKind::Flags,
                                StateKind::Game,    StateKind::Report,        StateKind::GameStart};

}  // namespace

std::string CHeldState::Key(const std::string& name, StateKind kind)
{
    // A kind of value 2 and the name "Bob" give "2bob", so names differing only in case share a
    // state.
    return std::string(1, static_cast<char>('0' + static_cast<int>(kind))) + AsciiLower(name);
}

void CHeldState::Unlink(State& state, const std::string& key)
{
    if (state.before.empty())
        return;
    auto [first, last] = m_byBefore.equal_range(state.before);
    for (auto it = first; it != last; ++it)
        if (it->second == key) {
            // Only one link is removed: Offer unlinks before it relinks, so a key has at most one
            // entry.
            m_byBefore.erase(it);
            break;
        }
    state.before.clear();
}

std::vector<uint8_t> CHeldState::Release(State& state, const std::string& key)
{
    m_held.erase(state.order);
    Unlink(state, key);
    return std::exchange(state.frame, {});
}

bool CHeldState::Offer(const std::string& name, StateKind kind, std::vector<uint8_t> frame, bool backedUp,
                       uint32_t nowMs, const std::string& alsoBefore)
{
    const std::string key = Key(name, kind);
    State& state = m_states[key];
    // Sending now drops an older held frame, which the new one supersedes; the state stays so its
    // allowance is remembered.
    if (!backedUp && state.allowance.Take(nowMs)) {
        if (!state.frame.empty())
            Release(state, key);
        return true;
    }
    // A replaced frame keeps its first order number and so its place among the held.
    if (state.frame.empty()) {
        state.order = m_nextOrder++;
        m_held.emplace(state.order, key);
    }
    Unlink(state, key);
    state.before = AsciiLower(alsoBefore);
    if (!state.before.empty())
        m_byBefore.emplace(state.before, key);
    state.frame = std::move(frame);
    return false;
}

std::vector<std::vector<uint8_t>> CHeldState::TakeDue(uint32_t nowMs, size_t budget)
{
    std::vector<std::vector<uint8_t>> due;
    size_t bytes = 0;
    for (auto it = m_held.begin(); it != m_held.end() && bytes < budget;) {
        // The key is copied and the iterator moved on before Release erases this entry from
        // m_held.
        const std::string key = (it++)->second;
        State& state = m_states.at(key);
        if (!state.allowance.Take(nowMs))
            continue;
        due.push_back(Release(state, key));
        bytes += due.back().size();
    }
    // States drop out once empty with a refilled allowance; a partial allowance is kept so the
    // rate still counts.
    std::erase_if(m_states, [nowMs](const auto& entry) {
        return entry.second.frame.empty() && entry.second.allowance.IsFull(nowMs);
    });
    return due;
}

std::vector<std::vector<uint8_t>> CHeldState::TakeAll(const std::string& name)
{
    std::vector<std::string> keys;
    for (StateKind kind : kKinds)
        keys.push_back(Key(name, kind));
    auto [first, last] = m_byBefore.equal_range(AsciiLower(name));
    for (auto it = first; it != last; ++it)
        keys.push_back(it->second);
    // Keys are all gathered before Release erases from m_byBefore; a key listed twice is released
    // once, as its frame is then empty.
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> held;
    for (const std::string& key : keys) {
        auto found = m_states.find(key);
        if (found != m_states.end() && !found->second.frame.empty()) {
            const uint64_t order = found->second.order;
            held.emplace_back(order, Release(found->second, key));
        }
    }
    std::sort(held.begin(), held.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::vector<uint8_t>> frames;
    for (auto& entry : held)
        frames.push_back(std::move(entry.second));
    return frames;
}
