// A scripted Battle.net game client for tests: a blocking loopback TCP
// connection with time-outs that speaks the client side of the game port's
// binary protocol with its own encoder and decoder (it shares no code with the
// server). It sends any message, collects the server's messages in arrival
// order, and offers helpers for the usual logon sequence and for chat events.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using Hash20 = std::array<uint8_t, 20>;

// The password hash that a client sends for the password "huntertwo".
Hash20 HuntertwoHash();
// Parses 40 hexadecimal digits into 20 bytes.
Hash20 HashFromHex(const char* hex);
// The logon proof a client computes over its token, the server token and the
// password hash.
Hash20 LogonProof(uint32_t clientToken, uint32_t serverToken, const Hash20& passwordHash);

// Builds a message payload field by field, little-endian.
class BnetPayload {
public:
    BnetPayload& U8(uint8_t v);
    BnetPayload& U32(uint32_t v);
    BnetPayload& Bytes(const void* data, size_t n);
    BnetPayload& Bytes(const Hash20& h) { return Bytes(h.data(), h.size()); }
    // The text and its terminating NUL.
    BnetPayload& Str(const std::string& s);
    // Four characters without a NUL (a product or platform code).
    BnetPayload& Code(const char* code4) { return Bytes(code4, 4); }

    const std::vector<uint8_t>& Data() const { return m_data; }

private:
    std::vector<uint8_t> m_data;
};

// One message from the server.
struct BnetMessage {
    uint8_t id = 0;
    std::vector<uint8_t> payload;
};

// Reads a payload field by field; every read past the end marks the reader bad
// and yields zeros or an empty text, so a test sees the fault in Ok().
class BnetReader {
public:
    explicit BnetReader(const BnetMessage& m) : m_data(m.payload) {}
    uint32_t U32();
    uint64_t U64();
    std::vector<uint8_t> Bytes(size_t n);
    // A NUL-terminated text; a missing NUL marks the reader bad.
    std::string Str();
    size_t Remaining() const { return m_data.size() - m_pos; }
    bool Ok() const { return m_ok; }

private:
    const std::vector<uint8_t>& m_data;
    size_t m_pos = 0;
    bool m_ok = true;
};

class BnetTestClient {
public:
    BnetTestClient() = default;
    ~BnetTestClient();
    BnetTestClient(const BnetTestClient&) = delete;
    BnetTestClient& operator=(const BnetTestClient&) = delete;

    // Connects to 127.0.0.1:port (from another loopback address when one is
    // given) and, unless told otherwise, sends the protocol-selecting first
    // byte 0x01.
    bool Connect(uint16_t port, bool sendFirstByte = true, const char* from = nullptr);
    void Disconnect();
    bool IsConnected() const { return m_fd >= 0; }

    // Raw bytes, written as one send call.
    bool SendRaw(const std::vector<uint8_t>& bytes);
    // The framed message: 0xFF, id, u16 total length, payload.
    static std::vector<uint8_t> Frame(uint8_t id, const std::vector<uint8_t>& payload);
    bool Send(uint8_t id, const BnetPayload& payload = BnetPayload());

    // The next message from the server, or none within the time-out (or when the
    // connection closed). Messages set aside by WaitFor come first.
    std::optional<BnetMessage> Receive(int timeoutMs = 15000);
    // The first message with the id, setting aside the others it passes.
    std::optional<BnetMessage> WaitFor(uint8_t id, int timeoutMs = 15000);
    // TRUE when the server closes the connection within the time-out; the
    // messages that arrive meanwhile are set aside.
    bool WaitClosed(int timeoutMs = 15000);
    // TRUE when nothing at all arrives within the time (and the link stays open).
    bool ExpectSilence(int timeoutMs);
    // Messages set aside so far, in arrival order.
    const std::vector<BnetMessage>& SetAside() const { return m_setAside; }
    void ClearSetAside() { m_setAside.clear(); }

    // The legacy logon sequence, one helper per step. Each returns false when the
    // expected reply does not come.
    // 0x05 hello; the replies 0x00, 0x05 (echo) and 0x28 (server token) must come in this order.
    bool Hello(uint32_t a = 1, uint32_t b = 2, uint32_t c = 3, uint32_t d = 4);
    // The last server token the server issued (in 0x28 or 0x1D).
    uint32_t ServerToken() const { return m_serverToken; }
    // 0x06 with the client tag; waits for the version-check data (after the
    // server's UDP test runs into its fallback) and returns its payload.
    std::optional<BnetMessage> VersionCheckData(const char* platform = "68XI", const char* product = "RATS",
                                                int timeoutMs = 15000);
    // 0x12 locale with the country as its third string; no reply expected.
    bool Locale(const std::string& country = "Germany");
    // 0x07 version check; returns the result word and the strings that follow.
    struct VersionCheckReply {
        uint32_t result = 0;
        std::vector<std::string> strings;
    };
    std::optional<VersionCheckReply> VersionCheck(const char* platform, const char* product, uint32_t versionCode,
                                                  uint32_t exeVersion);
    // Sends the message and returns the first word of the reply with the same
    // id, which must be replySize bytes long.
    std::optional<uint32_t> ResultWord(uint8_t id, const BnetPayload& payload, size_t replySize = 4);
    // 0x2A create account with a password hash; returns the result word.
    std::optional<uint32_t> CreateAccount(const std::string& name, const Hash20& hash);
    // 0x29 logon with an explicit proof and server token; returns the result word.
    std::optional<uint32_t> Logon(const std::string& name, uint32_t clientToken, uint32_t serverToken,
                                  const Hash20& proof);
    // 0x31 change password; returns the result word.
    std::optional<uint32_t> ChangePassword(const std::string& name, uint32_t clientToken, uint32_t serverToken,
                                           const Hash20& oldProof, const Hash20& newHash);
    // Waits for the server's 0x25 ping and echoes its tick; returns the tick.
    std::optional<uint32_t> AnswerPing(int timeoutMs = 15000);
    // 0x26 read user data; returns the reply's three words and its values.
    struct UserDataReply {
        uint32_t accounts = 0, keys = 0, requestId = 0;
        std::vector<std::string> values;
    };
    std::optional<UserDataReply> ReadUserData(const std::vector<std::string>& names,
                                              const std::vector<std::string>& keys, uint32_t requestId = 7);
    // A 0x0F chat event: id, flags, user name and text.
    struct ChatEvent {
        uint32_t id = 0;
        uint32_t flags = 0;
        std::string name;
        std::string text;
    };
    // The first chat event with the id, optionally from one user; the
    // well-formed events passed over on the way go to passed when given. None
    // when no such event comes within 200 messages or the time-out.
    std::optional<ChatEvent> WaitForChatEvent(uint32_t id, const std::string& from = "",
                                              std::vector<ChatEvent>* passed = nullptr);

private:
    bool ReadSome(int timeoutMs);
    std::optional<BnetMessage> TakeBuffered();

    int m_fd = -1;
    std::vector<uint8_t> m_in;
    std::vector<BnetMessage> m_setAside;
    uint32_t m_serverToken = 0;
};
