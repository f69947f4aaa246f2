// A Battle.net game client for the benchmarks: one blocking loopback
// connection from a chosen address, with a time-out on every wait. It sends
// the logon, account and chat messages the benchmarks need and hands out the
// server's messages one by one; a chat event (0x0F) is read into its id, name
// and text.
#pragma once
#include "bench/BenchSupport.h"
#include "foundation/PasswordHash.h"

#include <poll.h>

#include <array>
#include <functional>
#include <optional>

namespace bench {

using PasswordHash = std::array<uint8_t, 20>;

inline PasswordHash HashOf(const std::string& password)
{
    PasswordHash hash;
    HashPassword(password.data(), password.size(), hash.data());
    return hash;
}

struct BnetMessage {
    uint8_t id = 0;
    std::vector<uint8_t> payload;
};

struct ChatEvent {
    uint32_t id = 0;
    std::string name;
    std::string text;
};

// The event of a 0x0F message: u32 id, five more header words, the name and
// the text; none for another message or a short one.
inline std::optional<ChatEvent> ReadChatEvent(const BnetMessage& m)
{
    if (m.id != 0x0F || m.payload.size() < 26)
        return std::nullopt;
    ChatEvent e;
    e.id = ReadU32(m.payload.data());
    const char* strings = reinterpret_cast<const char*>(m.payload.data() + 24);
    const size_t rest = m.payload.size() - 24;
    const size_t nameLength = strnlen(strings, rest);
    if (nameLength == rest)
        return std::nullopt;
    e.name.assign(strings, nameLength);
    e.text.assign(strings + nameLength + 1, strnlen(strings + nameLength + 1, rest - nameLength - 1));
    return e;
}

enum : uint32_t {
    EVENT_JOIN = 2,
    EVENT_WHISPER = 4,
    EVENT_TALK = 5,
    EVENT_CHANNEL = 7,
    EVENT_WHISPER_SENT = 10,
    EVENT_INFO = 18,
    EVENT_ERROR = 19,
};

class BnetClient {
public:
    // Connects from the address and sends the protocol's first byte 0x01.
    // A receive buffer of its own (receiveBuffer > 0) keeps what the kernel
    // holds for a client that does not read small.
    BnetClient(const char* from, uint16_t port, int receiveBuffer = 0)
    {
        m_fd = ConnectFrom(from, port, true, receiveBuffer);
        const uint8_t first = 0x01;
        if (m_fd >= 0 && !Send(std::vector<uint8_t>{first}))
            Disconnect();
    }
    ~BnetClient() { Disconnect(); }
    BnetClient(const BnetClient&) = delete;
    BnetClient& operator=(const BnetClient&) = delete;

    bool Ok() const { return m_fd >= 0 && !m_closed; }
    // TRUE once the server has closed the connection (or it failed).
    bool Closed() const { return m_closed || m_fd < 0; }
    int Fd() const { return m_fd; }
    void Disconnect()
    {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
    }

    bool Send(const std::vector<uint8_t>& bytes)
    {
        if (m_fd < 0)
            return false;
        if (!SendAll(m_fd, bytes.data(), bytes.size())) {
            m_closed = true;
            return false;
        }
        return true;
    }

    // The next message within the time; none on time-out or when the
    // connection closed.
    std::optional<BnetMessage> Next(int timeoutMs)
    {
        const int64_t end = NowNs() + int64_t{timeoutMs} * 1'000'000;
        for (;;) {
            if (std::optional<BnetMessage> m = Take())
                return m;
            const int64_t left = (end - NowNs()) / 1'000'000;
            if (left < 0 || !Fill(static_cast<int>(left)))
                return std::nullopt;
        }
    }

    // The next message with the id; the others on the way go to passed.
    std::optional<BnetMessage> Await(uint8_t id, int timeoutMs,
                                     const std::function<void(const BnetMessage&)>& passed = {})
    {
        const int64_t end = NowNs() + int64_t{timeoutMs} * 1'000'000;
        for (;;) {
            const int64_t left = (end - NowNs()) / 1'000'000;
            std::optional<BnetMessage> m = Next(static_cast<int>(std::max<int64_t>(left, 0)));
            if (!m || m->id == id)
                return m;
            if (passed)
                passed(*m);
        }
    }

    // Every message that has arrived, without waiting for more.
    void ReadArrived(const std::function<void(const BnetMessage&)>& each)
    {
        while (Fill(0)) {
        }
        while (std::optional<BnetMessage> m = Take())
            each(*m);
    }

    // 0x05 hello; waits for the server token (0x28).
    bool Hello()
    {
        if (!Send(Frame(0x05).U32(1).U32(2).U32(3).U32(4).Done()))
            return false;
        std::optional<BnetMessage> token = Await(0x28, 5000);
        if (!token || token->payload.size() < 4)
            return false;
        m_serverToken = ReadU32(token->payload.data());
        return true;
    }
    uint32_t ServerToken() const { return m_serverToken; }

    // 0x2A create account; the result word, none without an answer.
    std::optional<uint32_t> Create(const std::string& name, const std::string& password)
    {
        const PasswordHash hash = HashOf(password);
        if (!Send(Frame(0x2A).Bytes(hash.data(), hash.size()).Str(name).Done()))
            return std::nullopt;
        return Result(0x2A);
    }

    // 0x29 logon with the proof of the password over the server token of the
    // hello; the result word (1 logged on), none without an answer.
    std::optional<uint32_t> Logon(const std::string& name, const std::string& password, int timeoutMs = 5000)
    {
        if (!SendLogon(name, password))
            return std::nullopt;
        return Result(0x29, timeoutMs);
    }
    bool SendLogon(const std::string& name, const std::string& password)
    {
        const PasswordHash hash = HashOf(password);
        uint8_t proof[20];
        HashLoginProof(hash.data(), hash.size(), proof, kClientToken, m_serverToken);
        return Send(Frame(0x29).U32(kClientToken).U32(m_serverToken).Bytes(proof, 20).Str(name).Done());
    }

    // Hello and logon on this connection: TRUE when logged on.
    bool HelloAndLogon(const std::string& name, const std::string& password, int timeoutMs = 5000)
    {
        return Hello() && Logon(name, password, timeoutMs) == 1u;
    }

    // 0x0A enter chat, then 0x0C into the channel of that exact name; waits
    // until the channel event (7) says the user is in.
    bool EnterChatAndJoin(const std::string& name, const std::string& channel)
    {
        if (!Send(Frame(0x0A).Str(name).Str("").Done()) || !Await(0x0A, 5000))
            return false;
        return Join(channel);
    }
    bool Join(const std::string& channel)
    {
        if (!Send(Frame(0x0C).U32(2).Str(channel).Done()))
            return false;
        const int64_t end = NowNs() + 5'000'000'000;
        while (NowNs() < end) {
            std::optional<BnetMessage> m = Await(0x0F, 1000);
            if (!m)
                continue;
            std::optional<ChatEvent> e = ReadChatEvent(*m);
            if (e && e->id == EVENT_CHANNEL)
                return true;
        }
        return false;
    }

    // 0x0E: a line said in the channel, or a command when it starts with '/'.
    bool Say(const std::string& text) { return Send(Frame(0x0E).Str(text).Done()); }

    // The result word of the next message with the id; none without one.
    std::optional<uint32_t> Result(uint8_t id, int timeoutMs = 5000)
    {
        std::optional<BnetMessage> m = Await(id, timeoutMs);
        if (!m || m->payload.size() < 4)
            return std::nullopt;
        return ReadU32(m->payload.data());
    }

private:
    static constexpr uint32_t kClientToken = 0x1234;

    // Reads what arrives within the time; FALSE when nothing came (time-out
    // or close).
    bool Fill(int timeoutMs)
    {
        if (m_fd < 0 || m_closed)
            return false;
        pollfd p = {m_fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0)
            return false;
        uint8_t buffer[65536];
        ssize_t n = recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0) {
            if (n == 0 || (errno != EAGAIN && errno != EINTR))
                m_closed = true;
            return false;
        }
        m_in.insert(m_in.end(), buffer, buffer + n);
        return true;
    }

    std::optional<BnetMessage> Take()
    {
        if (m_in.size() - m_head < 4)
            return std::nullopt;
        const uint8_t* p = m_in.data() + m_head;
        const size_t length = p[2] | static_cast<size_t>(p[3]) << 8;
        if (p[0] != 0xFF || length < 4) {
            m_closed = true;  // not the protocol: nothing more can be read
            m_in.clear();
            m_head = 0;
            return std::nullopt;
        }
        if (m_in.size() - m_head < length)
            return std::nullopt;
        BnetMessage m;
        m.id = p[1];
        m.payload.assign(p + 4, p + length);
        m_head += length;
        if (m_head == m_in.size()) {
            m_in.clear();
            m_head = 0;
        }
        return m;
    }

    int m_fd = -1;
    bool m_closed = false;
    std::vector<uint8_t> m_in;
    size_t m_head = 0;
    uint32_t m_serverToken = 0;
};

}  // namespace bench
