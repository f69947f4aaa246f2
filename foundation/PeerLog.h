// CPeerLog: the log lines that outsiders, peers who have not logged on or
// are guests, can cause (datagrams, unknown first bytes, refused connections,
// failed passwords, bad frames, names that have no account, guest logons),
// rate-limited so that no outsider can push the rest of the log out of its
// rotations (one global instance, thePeerLog).
//
// Promises: per source address and kind at most kLinesPerMinute lines are
// written in a minute, and per kind at most kKindLinesPerMinute from all
// addresses together (forged datagram sources are many); the first line held
// back in a minute says so, and the first line written after it says how many
// were held back (or, for an address that went quiet, the next prune of the
// entries older than a minute). Memory stays bounded: at most kMaxAddresses
// addresses are followed, and past the cap the further addresses share one
// entry per kind.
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
    static constexpr uint32_t kKindLinesPerMinute = 60;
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
    // A line that an outsider may have caused: as Write with the outsider's
    // address when there is one; without (an account holder's or the
    // operator's doing) the line is written as WriteLog writes it.
    void WriteFor(const COutsider* outsider, const char* kind, uint32_t level, const char* format, ...)
        __attribute__((format(printf, 5, 6)));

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
    // TRUE when a line may be written through the window now; rolls the window
    // over after a minute, reporting what it held back.
    bool Admit(Window& window, time_t now, uint32_t perMinute, const std::string& who, const char* kind,
               uint32_t level);
    Window& AddressWindow(const std::string& address, const char* kind, time_t now);
    void Prune(time_t now);

    std::unordered_map<std::string, Window> m_addresses;  // key: kind, '\0', address
    std::unordered_map<std::string, Window> m_kinds;
    time_t m_nextPrune = 0;
};

extern CPeerLog thePeerLog;
