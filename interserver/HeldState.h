// CHeldState: the frames of state that the network must come to agree on
// (an account record, a user's flags in its channel, the game a user is in,
// its report of its last game, a game's start), paced per state and held
// while the link to the main server is backed up, for CMainServerConnection.
// A state is a name (of a user or a game) and a kind; each has an allowance
// of its own, Allowance: a frame beyond it, or one offered while the link is
// backed up, is held, and replaces the frame held for that state before, so
// that only the latest goes. A held frame goes before any session frame of
// its name (a user's login or logout, a game's removal), and before one of
// the second name it may be offered with (the game a user joined or
// reported on), so that the network never sees them in the other order.
//
// Promises: at most one frame per state is held, and it is always the latest
// offered. A frame that goes (offered or taken) counts into its state's
// allowance; frames taken before a session frame of their name do not. Held
// frames are taken in the order their states were first held. Memory stays
// bounded by the states offered within the last few seconds: a state whose
// allowance is full again and that holds nothing is forgotten by TakeDue.
#pragma once
#include "foundation/Allowance.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

enum class StateKind : uint8_t {
    Account,        // a user record, message 14
    AccountUpdate,  // an account update, message 15
    Flags,          // a user's flags and ping, channel event 3
    Game,           // the game a user joined or left, server events 13 and 14
    Report,         // a user's report of its game, a server event
    GameStart,      // a game's start, a server event, under the game's name
};

class CHeldState {
public:
    // Frames of one state: 4 at once, then one a second.
    using Allowance = CAllowance<4, 60>;

    // TRUE when the frame may go now (it is counted); FALSE when it is held
    // (the link is backed up, or its state used up its allowance), to go
    // before a session frame of the name or of alsoBefore. A frame that goes
    // drops the one held for its state.
    bool Offer(const std::string& name, StateKind kind, std::vector<uint8_t> frame, bool backedUp, uint32_t nowMs,
               const std::string& alsoBefore = {});
    // The held frames whose states' allowances let them go at nowMs, taken in
    // order and counted, while their bytes stay below budget (the last may
    // pass it); forgets the states that are idle again.
    std::vector<std::vector<uint8_t>> TakeDue(uint32_t nowMs, size_t budget);
    // Every frame held under the name, of any kind, or offered to go before
    // it, taken in order.
    std::vector<std::vector<uint8_t>> TakeAll(const std::string& name);

    // FALSE while any state is followed: held, or paced within the last seconds.
    bool IsEmpty() const { return m_states.empty(); }
    size_t HeldCount() const { return m_held.size(); }

private:
    struct State {
        Allowance allowance;
        std::vector<uint8_t> frame;  // held; empty: none
        uint64_t order = 0;          // its place among the held, while one is
        std::string before;          // the held frame's second name, lower-cased; empty: none
    };

    static std::string Key(const std::string& name, StateKind kind);
    // The frame held for the state of that key, taken out of the order and the second names.
    std::vector<uint8_t> Release(State& state, const std::string& key);
    void Unlink(State& state, const std::string& key);

    std::unordered_map<std::string, State> m_states;
    std::map<uint64_t, std::string> m_held;  // the keys of the held, in the order first held
    std::unordered_multimap<std::string, std::string> m_byBefore;  // the keys of the held by their second names
    uint64_t m_nextOrder = 0;
};
