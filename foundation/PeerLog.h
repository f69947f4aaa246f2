// CPeerLog: the log lines that a client can cause again and again at will
// (datagrams, unknown first bytes, refused connections, failed passwords, bad
// frames, names that have no account and their look-ups at the main server,
// guest logons, repeated logons on one connection, and the lines of the
// server's own work for a client's message, such as a store that fails on a
// full disk: see CClientWork), rate-limited so that no client can push the
// rest of the log out of its rotations (one global instance, thePeerLog). A
// session's own logon and logout, and the operator's doings, do not come here.
//
// Promises: per source address and kind at most kLinesPerMinute lines are
// written in a minute, per kind at most kKindLinesPerMinute from all addresses
// together (forged datagram sources are many), and of every kind from all
// addresses at most kAllLinesPerMinute. The first line held back in a minute
// says so, and the first line written after it says how many were held back
// (or, for an address that went quiet, the next prune of the entries older
// than a minute); these notices of an address or a kind count among the
// kAllLinesPerMinute, so that with the one notice of the bound of all kinds
// and its count no more than kAllLinesPerMinute + 2 lines come here in a
// minute. Memory stays bounded: at most kMaxAddresses addresses are followed,
// and past the cap the further addresses share one entry per kind.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <unordered_map>

class COutsider;

class CPeerLog {
public:
    static constexpr uint32_t kLinesPerMinute = 10;
    // Half of all: one kind flooded from forged sources leaves the rest to the others.
    static constexpr uint32_t kKindLinesPerMinute = 30;
    static constexpr uint32_t kAllLinesPerMinute = 60;
    static constexpr time_t kMinute = 60;
    static constexpr size_t kMaxAddresses = 4096;
    // Stands for the address of lines whose peer is not known (a failed accept).
    static constexpr const char* kUnknownAddress = "unknown addresses";
    // Stands for the address of lines about all peers together.
    static constexpr const char* kAllAddresses = "all addresses";

    // Writes the line at the level when the address and kind may still write
    // this minute; kind is a short fixed word ("datagram", "first byte", ...).
    // A line above the configured log level is not written and not counted.
    void Write(const std::string& address, const char* kind, uint32_t level, const char* format, ...)
        __attribute__((format(printf, 5, 6)));
    // A line that a client may be repeating: as Write with the address of the
    // client's connection (COutsider) when there is one; without (the
    // operator's doing, the server's own, a session's own logon or logout)
    // the line is written as WriteLog writes it.
    void WriteFor(const COutsider* outsider, const char* kind, uint32_t level, const char* format, ...)
        __attribute__((format(printf, 5, 6)));
    // As WriteFor, with the client known by its address alone (its
    // connection may be gone by now); an empty address is no client's.
    void WriteForClient(const std::string& client, const char* kind, uint32_t level, const char* format, ...)
        __attribute__((format(printf, 5, 6)));
    // A line of the server's own work that a client's message may have
    // caused: as WriteForClient under the client the work is for (see
    // CClientWork), and as WriteLog writes it when it is for none.
    void WriteForWork(const char* kind, uint32_t level, const char* format, ...) __attribute__((format(printf, 4, 5)));

    // Forgets everything, for a fresh test.
    void Reset();

private:
    struct Window {
        time_t start = 0;
        uint32_t written = 0;
        uint32_t held = 0;
        uint32_t level = 0;  // of the lines held back
    };

    void WriteV(const std::string& address, const char* kind, uint32_t level, const char* format, va_list args)
        __attribute__((format(printf, 5, 0)));
    // WriteV for a client's line; a line of none (empty) is written as WriteLog writes it.
    void WriteClientV(const std::string& client, const char* kind, uint32_t level, const char* format, va_list args)
        __attribute__((format(printf, 5, 0)));
    // Counts a line in the window at now: a window a minute old starts anew,
    // and ended gets it as it was (else it is empty). TRUE when the line fits
    // perMinute; otherwise it is counted as held back, at its level.
    static bool Take(Window& window, time_t now, uint32_t perMinute, uint32_t level, Window& ended);
    // TRUE when a line may be written through the window of an address or a
    // kind now; rolls the window over after a minute, noting what it held back.
    bool Admit(Window& window, time_t now, uint32_t perMinute, const std::string& who, const char* kind,
               uint32_t level);
    // TRUE, and counted, when one more line of any kind may be written this
    // minute; otherwise counts it as held back (saying so at the first).
    bool AdmitAll(time_t now, uint32_t level);
    // A notice of an address's or a kind's window: written when the bound
    // of all kinds lets it through.
    void Notice(time_t now, uint32_t level, const char* format, ...) __attribute__((format(printf, 4, 5)));
    // The notice of how many lines of the kind from who the window held back.
    void NoticeHeldBack(time_t now, const Window& window, const char* kind, const char* who);
    Window& AddressWindow(const std::string& address, const char* kind, time_t now);
    void Prune(time_t now);

    std::unordered_map<std::string, Window> m_addresses;  // key: kind, '\0', address
    std::unordered_map<std::string, Window> m_kinds;
    Window m_all;
    time_t m_nextPrune = 0;
};

extern CPeerLog thePeerLog;
