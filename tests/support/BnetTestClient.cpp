/*
 * Lets tests speak a framed binary protocol to a server on the loopback address. BnetPayload
 * builds little-endian payloads, and BnetReader reads them back, marking itself failed and jumping
 * to the end on any short read. BnetTestClient frames each message as 0xFF, an id, a 16-bit
 * little-endian total length and the payload, and buffers received bytes in m_in until
 * TakeBuffered can cut a whole message off the front. Messages that arrive while WaitFor looks for
 * another id are kept in m_setAside, and Receive and WaitFor hand these out first. The higher
 * helpers send one request and parse its reply, and TakeBuffered keeps the server token from
 * messages 0x28 and 0x1D.
 */
#include "tests/support/BnetTestClient.h"

#include "foundation/PasswordHash.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Any other character counts as 0, so bad hex gives a zero nibble rather than an error.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 0;
}

using SteadyClock = std::chrono::steady_clock;

int MsLeft(SteadyClock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    // The wait is clamped at 0 because poll with a negative timeout would wait forever once the
    // deadline has passed.
    return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

Hash20 HashFromHex(const char* hex)
{
    Hash20 h{};
    // The loop stops after 20 bytes or at the first pair missing a digit, and the remaining bytes
    // stay zero. For example, "ab" gives 0xAB followed by 19 zeros.
    for (size_t i = 0; i < h.size() && hex[2 * i] && hex[2 * i + 1]; ++i)
        h[i] = static_cast<uint8_t>(HexDigit(hex[2 * i]) * 16 + HexDigit(hex[2 * i + 1]));
    return h;
}

Hash20 LogonProof(uint32_t clientToken, uint32_t serverToken, const Hash20& passwordHash)
{
    Hash20 proof{};
    HashLoginProof(passwordHash.data(), passwordHash.size(), proof.data(), clientToken, serverToken);
    return proof;
}

Hash20 HuntertwoHash()
{
    return HashFromHex("8d761837043274eea68ed4a26856fc99b8a0c599");
}

BnetPayload& BnetPayload::U8(uint8_t v)
{
    m_data.push_back(v);
    return *this;
}

BnetPayload& BnetPayload::U32(uint32_t v)
{
    // The value is written little-endian: 0x12345678 becomes 78 56 34 12.
    for (int i = 0; i < 4; ++i)
        m_data.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
}

BnetPayload& BnetPayload::Bytes(const void* data, size_t n)
{
    const auto* p = static_cast<const uint8_t*>(data);
    m_data.insert(m_data.end(), p, p + n);
    return *this;
}

BnetPayload& BnetPayload::Str(const std::string& s)
{
    // Strings go out as their bytes followed by a NUL terminator.
    Bytes(s.data(), s.size());
    return U8(0);
}

uint32_t BnetReader::U32()
{
    // A short read clears m_ok and moves to the end, so every later read also fails. Callers can
    // therefore check Ok once after a run of reads.
    if (Remaining() < 4) {
        m_ok = false;
        m_pos = m_data.size();
        return 0;
    }
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(m_data[m_pos + i]) << (8 * i);
    m_pos += 4;
    return v;
}

uint64_t BnetReader::U64()
{
    // The low word is read first. If it fails, the high word fails too and the result is 0.
    uint64_t low = U32();
    uint64_t high = U32();
    return low | (high << 32);
}

std::vector<uint8_t> BnetReader::Bytes(size_t n)
{
    if (Remaining() < n) {
        m_ok = false;
        m_pos = m_data.size();
        return {};
    }
    std::vector<uint8_t> out(m_data.begin() + m_pos, m_data.begin() + m_pos + n);
    m_pos += n;
    return out;
}

std::string BnetReader::Str()
{
    // The string runs up to the first NUL after m_pos, and the NUL is consumed. With no NUL the
    // read fails and uses up the rest of the payload.
    for (size_t i = m_pos; i < m_data.size(); ++i) {
        if (m_data[i] == 0) {
            std::string s(m_data.begin() + m_pos, m_data.begin() + i);
            m_pos = i + 1;
            return s;
        }
    }
    m_ok = false;
    m_pos = m_data.size();
    return {};
}

BnetTestClient::~BnetTestClient()
{
    Disconnect();
}

bool BnetTestClient::Connect(uint16_t port, bool sendFirstByte, const char* from)
{
    // Any earlier socket and its buffered bytes are dropped first, so Connect can be called again
    // on the same client.
    Disconnect();
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return false;
    // When from is given, the socket is bound to that source address before connecting. A bad
    // address or a failed bind closes the socket and returns false.
    if (from) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        if (inet_pton(AF_INET, from, &source.sin_addr) != 1 ||
            bind(m_fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
            Disconnect();
            return false;
        }
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        Disconnect();
        return false;
    }
    int one = 1;
    // TCP_NODELAY sends small messages at once, and its result is not checked.
    setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The optional single byte 0x01 is sent before any framed message.
    return !sendFirstByte || SendRaw({0x01});
}

void BnetTestClient::Disconnect()
{
    if (m_fd >= 0)
        close(m_fd);
    // Only m_in is cleared; messages already in m_setAside are kept.
    m_fd = -1;
    m_in.clear();
}

bool BnetTestClient::SendRaw(const std::vector<uint8_t>& bytes)
{
    if (m_fd < 0)
        return false;
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL makes a closed peer give an error instead of SIGPIPE. EINTR is retried,
        // while zero or any other error fails the send.
        ssize_t n = send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::vector<uint8_t> BnetTestClient::Frame(uint8_t id, const std::vector<uint8_t>& payload)
{
    // The length counts the 4 header bytes: a 16-byte payload gives a total of 20, written as 14
    // 00.
    size_t total = payload.size() + 4;
    std::vector<uint8_t> out(total);
    out[0] = 0xFF;
    out[1] = id;
    out[2] = static_cast<uint8_t>(total);
    out[3] = static_cast<uint8_t>(total >> 8);
    std::copy(payload.begin(), payload.end(), out.begin() + 4);
    return out;
}

bool BnetTestClient::Send(uint8_t id, const BnetPayload& payload)
{
    return SendRaw(Frame(id, payload.Data()));
}

bool BnetTestClient::ReadSome(int timeoutMs)
{
    if (m_fd < 0)
        return false;
    pollfd p{m_fd, POLLIN, 0};
    // A timeout or poll error returns false with the socket still open. A recv of 0 or less closes
    // it, so callers tell a timeout from a closed link by m_fd.
    int r = poll(&p, 1, timeoutMs);
    if (r <= 0)
        return false;
    uint8_t buf[4096];
    ssize_t n = recv(m_fd, buf, sizeof buf, 0);
    if (n <= 0) {
        close(m_fd);
        m_fd = -1;
        return false;
    }
    m_in.insert(m_in.end(), buf, buf + n);
    return true;
}

std::optional<BnetMessage> BnetTestClient::TakeBuffered()
{
    if (m_in.size() < 4)
        return std::nullopt;
    // The length is read from bytes 2 and 3, little-endian, and includes the header, so anything
    // below 4 is invalid.
    size_t length = m_in[2] | (m_in[3] << 8);
    if (m_in[0] != 0xFF || length < 4) {
        // Not a message this protocol can send: treat the link as broken.
        Disconnect();
        return std::nullopt;
    }
    // A partial message stays buffered until ReadSome brings the rest.
    if (m_in.size() < length)
        return std::nullopt;
    BnetMessage m;
    m.id = m_in[1];
    m.payload.assign(m_in.begin() + 4, m_in.begin() + static_cast<long>(length));
    m_in.erase(m_in.begin(), m_in.begin() + static_cast<long>(length));
    // As a real client, keep the last server token the server issued.
    if (m.id == 0x28 && m.payload.size() >= 4)
        m_serverToken = BnetReader(m).U32();
    else if (m.id == 0x1D && m.payload.size() >= 8) {
        // For 0x1D the token is the payload's second word, so the first word is skipped.
        BnetReader r(m);
        r.U32();
        m_serverToken = r.U32();
    }
    return m;
}

std::optional<BnetMessage> BnetTestClient::Receive(int timeoutMs)
{
    // Set-aside messages come out oldest first, whatever their id.
    if (!m_setAside.empty()) {
        BnetMessage m = std::move(m_setAside.front());
        m_setAside.erase(m_setAside.begin());
        return m;
    }
    auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (auto m = TakeBuffered())
            return m;
        // Each read uses the time left. After the deadline that is 0, which still gives one
        // immediate poll before the call ends.
        if (m_fd < 0 || !ReadSome(MsLeft(deadline)))
            return std::nullopt;
    }
}

std::optional<BnetMessage> BnetTestClient::WaitFor(uint8_t id, int timeoutMs)
{
    // The oldest set-aside message with this id is taken first.
    for (auto it = m_setAside.begin(); it != m_setAside.end(); ++it) {
        if (it->id == id) {
            BnetMessage m = std::move(*it);
            m_setAside.erase(it);
            return m;
        }
    }
    auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (auto m = TakeBuffered()) {
            if (m->id == id)
                return m;
            // Messages with other ids are kept in arrival order for later calls.
            m_setAside.push_back(std::move(*m));
            continue;
        }
        if (m_fd < 0 || !ReadSome(MsLeft(deadline)))
            return std::nullopt;
    }
}

bool BnetTestClient::WaitClosed(int timeoutMs)
{
    auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_fd >= 0) {
        if (auto m = TakeBuffered()) {
            m_setAside.push_back(std::move(*m));
            continue;
        }
        // A false ReadSome with the socket still open means the time ran out. A close sets m_fd to
        // -1, ends the loop and gives true. Messages read on the way are set aside.
        if (m_fd >= 0 && !ReadSome(MsLeft(deadline)) && m_fd >= 0)
            return false;
    }
    return true;
}

bool BnetTestClient::ExpectSilence(int timeoutMs)
{
    // Anything pending or a closed link fails at once. The result is true only if nothing arrives
    // in time and the link stays open.
    if (!m_setAside.empty() || !m_in.empty() || m_fd < 0)
        return false;
    return !ReadSome(timeoutMs) && m_fd >= 0;
}

bool BnetTestClient::Hello(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    // Three replies must follow in this order: an empty 0x00, a 0x05 echoing exactly the four
    // words, then a 4-byte 0x28. Receive takes them strictly in turn, so any other message in
    // between fails the call.
    if (!Send(0x05, BnetPayload().U32(a).U32(b).U32(c).U32(d)))
        return false;
    auto empty = Receive();
    if (!empty || empty->id != 0x00 || !empty->payload.empty())
        return false;
    auto echo = Receive();
    if (!echo || echo->id != 0x05)
        return false;
    BnetReader r(*echo);
    if (r.U32() != a || r.U32() != b || r.U32() != c || r.U32() != d || !r.Ok() || r.Remaining() != 0)
        return false;
    auto token = Receive();
    return token && token->id == 0x28 && token->payload.size() == 4;
}

std::optional<BnetMessage> BnetTestClient::VersionCheckData(const char* platform, const char* product,
                                                            int timeoutMs)
{
    if (!Send(0x06, BnetPayload().Code(platform).Code(product).U32(0).U32(0)))
        return std::nullopt;
    return WaitFor(0x06, timeoutMs);
}

bool BnetTestClient::Locale(const std::string& country)
{
    BnetPayload p;
    // The payload is eight zero words followed by four strings.
    for (int i = 0; i < 8; ++i)
        p.U32(0);
    p.Str("49").Str("DEU").Str(country).Str("Deutschland");
    return Send(0x12, p);
}

std::optional<BnetTestClient::VersionCheckReply> BnetTestClient::VersionCheck(const char* platform,
                                                                              const char* product,
                                                                              uint32_t versionCode,
                                                                              uint32_t exeVersion)
{
    BnetPayload p;
    p.Code(platform).Code(product).U32(versionCode).U32(exeVersion).U32(0x12345678).Str("check answer");
    if (!Send(0x07, p))
        return std::nullopt;
    auto m = WaitFor(0x07);
    if (!m)
        return std::nullopt;
    BnetReader r(*m);
    VersionCheckReply reply;
    reply.result = r.U32();
    // The result word is followed by strings up to the end of the payload, and an unterminated
    // string fails the whole reply.
    while (r.Ok() && r.Remaining() > 0)
        reply.strings.push_back(r.Str());
    if (!r.Ok())
        return std::nullopt;
    return reply;
}

std::optional<uint32_t> BnetTestClient::ResultWord(uint8_t id, const BnetPayload& payload, size_t replySize)
{
    if (!Send(id, payload))
        return std::nullopt;
    auto m = WaitFor(id);
    // The reply must be exactly replySize bytes long, and only its first word is returned.
    if (!m || m->payload.size() != replySize)
        return std::nullopt;
    return BnetReader(*m).U32();
}

std::optional<uint32_t> BnetTestClient::CreateAccount(const std::string& name, const Hash20& hash)
{
    // The account-creation reply is expected to be 20 bytes.
    return ResultWord(0x2A, BnetPayload().Bytes(hash).Str(name), 20);
}

std::optional<uint32_t> BnetTestClient::Logon(const std::string& name, uint32_t clientToken, uint32_t serverToken,
                                              const Hash20& proof)
{
    return ResultWord(0x29, BnetPayload().U32(clientToken).U32(serverToken).Bytes(proof).Str(name));
}

std::optional<uint32_t> BnetTestClient::ChangePassword(const std::string& name, uint32_t clientToken,
                                                       uint32_t serverToken, const Hash20& oldProof,
                                                       const Hash20& newHash)
{
    // The password-change reply is expected to be 48 bytes.
    return ResultWord(0x31, BnetPayload().U32(clientToken).U32(serverToken).Bytes(oldProof).Bytes(newHash).Str(name),
                      48);
}

std::optional<uint32_t> BnetTestClient::AnswerPing(int timeoutMs)
{
    auto m = WaitFor(0x25, timeoutMs);
    if (!m || m->payload.size() != 4)
        return std::nullopt;
    uint32_t tick = BnetReader(*m).U32();
    // The received tick is echoed back unchanged.
    if (!Send(0x25, BnetPayload().U32(tick)))
        return std::nullopt;
    return tick;
}

std::optional<BnetTestClient::UserDataReply> BnetTestClient::ReadUserData(const std::vector<std::string>& names,
                                                                          const std::vector<std::string>& keys,
                                                                          uint32_t requestId)
{
    BnetPayload p;
    // The header carries the two counts and the request id, followed by every name and then every
    // key as strings.
    p.U32(static_cast<uint32_t>(names.size())).U32(static_cast<uint32_t>(keys.size())).U32(requestId);
    for (const auto& n : names)
        p.Str(n);
    for (const auto& k : keys)
        p.Str(k);
    if (!Send(0x26, p))
        return std::nullopt;
    auto m = WaitFor(0x26);
    if (!m)
        return std::nullopt;
    BnetReader r(*m);
    UserDataReply reply;
    reply.accounts = r.U32();
    reply.keys = r.U32();
    reply.requestId = r.U32();
    while (r.Ok() && r.Remaining() > 0)
        reply.values.push_back(r.Str());
    if (!r.Ok())
        return std::nullopt;
    return reply;
}

std::optional<BnetTestClient::ChatEvent> BnetTestClient::WaitForChatEvent(uint32_t id, const std::string& from,
                                                                          std::vector<ChatEvent>* passed)
{
    // At most 200 0x0F messages are examined, and each WaitFor may use its own full timeout.
    for (int i = 0; i < 200; ++i) {
        auto m = WaitFor(0x0F);
        if (!m)
            return std::nullopt;
        BnetReader r(*m);
        ChatEvent e;
        e.id = r.U32();
        e.flags = r.U32();
        // 16 bytes between the flags and the name are skipped unread.
        r.Bytes(16);
        e.name = r.Str();
        e.text = r.Str();
        // A malformed event is skipped and is not added to passed.
        if (!r.Ok())
            continue;
        // An empty from matches any name, and non-matching events are collected in passed when it
        // is given.
        if (e.id == id && (from.empty() || e.name == from))
            return e;
        if (passed)
            passed->push_back(e);
    }
    return std::nullopt;
}
