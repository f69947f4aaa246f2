#include "protocols/UdpServer.h"

#include "foundation/Log.h"
#include "foundation/PeerLog.h"
#include "foundation/Registry.h"
#include "foundation/ServerConfig.h"
#include "foundation/SocketManager.h"
#include "foundation/Utilities.h"
#include "platform/Archive.h"
#include "platform/AsciiString.h"
#include "platform/Clock.h"
#include "protocols/BnetConnection.h"
#include "world/GameList.h"
#include "world/ServerStats.h"
#include "world/User.h"
#include "world/UserList.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

CUdpServer* theUdpServer = nullptr;

namespace {

// The query host of the server network when the environment names none. Left
// empty in this build so that an unconfigured server reports to nobody.
constexpr const char* kQueryHostName = "";

const uint8_t kTestReply[8] = {0x05, 0x00, 0x00, 0x00, 't', 'e', 'n', 'b'};
const char kStopDatagram[] = "0";

// The own country as the datagrams carry it: bounded like every country text.
std::string OwnCountry()
{
    return theServerStats.GetOwnCountry().substr(0, CServerStats::kMaxCountryLength);
}

uint32_t ReadU32(const uint8_t* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// A reply text of entries that fits one datagram (with room for the NUL when
// it is sent with one): an entry that would pass the limit ends the reply,
// so it is never cut inside an entry.
class ReplyText {
public:
    explicit ReplyText(size_t limit) : m_limit(limit) {}
    bool Add(std::string_view entry)
    {
        if (m_full || m_text.size() + entry.size() > m_limit) {
            m_full = true;
            return false;
        }
        m_text += entry;
        return true;
    }
    const std::string& Text() const { return m_text; }

private:
    size_t m_limit;
    std::string m_text;
    bool m_full = false;
};

// Battle.net connections reach the UDP socket through their hooks.
void HeartbeatHook(bool force)
{
    if (theUdpServer)
        theUdpServer->SendHeartbeat(force);
}

int TestReplyHook(const std::string& address, uint16_t port)
{
    return theUdpServer ? theUdpServer->SendTestReply(address, port) : SOCKET_ERROR;
}

}  // namespace

CUdpServer::CUdpServer(uint16_t port) : m_port(port)
{
    SetKind(SOCKET_KIND_UDP);
    SetPersistent(true);

    uint32_t registered = 9;
    bool read = CRegistry(HKEY_LOCAL_MACHINE).GetDWord("SOFTWARE\\Velk", "ProxySupport", registered);
    WriteLog(LOG_DETAIL, "Reg Check ok is %d Cfg says %d , reg says %d", read ? 1 : 0, static_cast<int>(registered),
             static_cast<int>(theConfig.m_dwProxySupport));

    const std::string& address = theConfig.m_strInternetAddress;
    // FD_READ only: a datagram socket is always writable and nothing here
    // waits to be sent, so a write interest would only keep the pump awake.
    if (Create(port, SOCKET_TYPE_DATAGRAM, address.empty() ? nullptr : address.c_str(), FD_READ)) {
        WriteLog(LOG_DETAIL, "UDP is on port %d, retval is %d, addr is %s", port, 1, address.c_str());
    } else {
        m_openError = GetLastSocketError();
        WriteLog(LOG_ERROR, "%s; the server runs without it.", OpenFailure().c_str());
    }

    std::string start = FormatString("1/%ld/%d/%d/%s", static_cast<long>(kProtocolVersion),
                                     theConfig.m_dwServerQuery ? 1 : 0, theConfig.m_bAnnounceServer ? 1 : 0,
                                     OwnCountry().c_str());
    SendToQueryHost(start.c_str(), start.size() + 1);
    m_tLastHeartbeat = ClockNow();
}

std::string CUdpServer::OpenFailure() const
{
    if (m_openError == 0)
        return {};
    return FormatString("Could not open the UDP port %u: %s", static_cast<unsigned>(m_port),
                        GetSocketErrorText(m_openError).c_str());
}

CUdpServer::~CUdpServer()
{
    SendHeartbeat(true);
    SendToQueryHost(kStopDatagram, sizeof kStopDatagram);
    SendToQueryHost(kStopDatagram, sizeof kStopDatagram);
    if (theUdpServer == this) {
        theUdpServer = nullptr;
        theBnetUdpHooks = {};
    }
}

void CUdpServer::GetQueryHost(std::string* host, uint16_t* port)
{
    const char* env = getenv("VELK_QUERY_HOST");
    std::string text = env ? env : kQueryHostName;
    *port = kQueryHostPort;
    size_t colon = text.rfind(':');
    if (colon != std::string::npos) {
        char* end = nullptr;
        unsigned long value = strtoul(text.c_str() + colon + 1, &end, 10);
        if (*end == '\0' && end != text.c_str() + colon + 1 && value > 0 && value <= 0xFFFF)
            *port = static_cast<uint16_t>(value);
        text.resize(colon);
    }
    *host = text;
}

void CUdpServer::SendToQueryHost(const void* data, size_t n)
{
    std::string host;
    uint16_t port = 0;
    GetQueryHost(&host, &port);
    if (!host.empty() && GetHandle() != INVALID_SOCKET)
        SendTo(data, n, port, host.c_str(), 0);
}

int CUdpServer::SendTestReply(const std::string& address, uint16_t port)
{
    return SendTo(kTestReply, sizeof kTestReply, port, address.c_str(), 0);
}

void CUdpServer::SendHeartbeat(bool force)
{
    time_t now = ClockNow();
    if (!force && now - m_tLastHeartbeat < kHeartbeatInterval)
        return;
    ArchiveWriter ar;
    ar.WriteU8(2);
    theServerStats.SetLastReport(static_cast<uint32_t>(now));
    theServerStats.SetUsersOnline(theUserList.CountLocalUsers());
    theServerStats.Serialize(ar);
    SendToQueryHost(ar.Bytes().data(), ar.Bytes().size());
    SendToQueryHost(ar.Bytes().data(), ar.Bytes().size());
    if (!force)
        m_tLastHeartbeat = now;
}

void CUdpServer::OnReceive(int)
{
    uint8_t buffer[kMaxDatagram];
    std::string address;
    uint16_t port = 0;
    int n = ReceiveFrom(buffer, sizeof buffer, &address, &port, 0);
    if (n <= 0)
        return;
    OnDatagram(buffer, static_cast<size_t>(n), address, port);
}

void CUdpServer::OnDatagram(const uint8_t* data, size_t n, const std::string& address, uint16_t port)
{
    if (n == 0 || n > kMaxDatagram)
        return;
    thePeerLog.Write(address, "datagram", LOG_DETAIL, "Received %d bytes from %s:%d", static_cast<int>(n),
                     address.c_str(), port);
    switch (data[0]) {
    case 0x07:
    case 0x20:
        AnswerTest(address, port);
        return;
    case 0x08:
    case 0x09:
        AnswerKeyedTest(data, n, address, port);
        return;
    default:
        if (theConfig.m_dwServerQuery)
            AnswerQuery(data, n, address, port);
        return;
    }
}

// The test reply, twice: always for a logon in progress, else as far as the
// limit lets it go.
void CUdpServer::AnswerTest(const std::string& address, uint16_t port, bool always)
{
    if (!always && !m_limit.Admit(address, 2 * sizeof kTestReply))
        return;
    SendTestReply(address, port);
    SendTestReply(address, port);
}

// The keyed test: the server token the connection issued at offset 4 and its
// UDP token, the connection id, at offset 8. A datagram too short for both is
// answered without the lookup. A connection still waiting for its test goes
// on at once; the datagram's source port is its client's UDP port. The
// replies to a connection logging on from the datagram's address always go:
// only its client knows the token, and they go nowhere else.
void CUdpServer::AnswerKeyedTest(const uint8_t* data, size_t n, const std::string& address, uint16_t port)
{
    if (n < 12) {
        AnswerTest(address, port);
        return;
    }
    uint32_t serverToken = ReadU32(data + 4);
    uint32_t connectionId = ReadU32(data + 8);
    auto* connection = dynamic_cast<CBnetConnection*>(theSocketManager.FindSocket(connectionId, SOCKET_KIND_BNET));
    if (connection && connection->GetServerToken() != serverToken)
        connection = nullptr;
    AnswerTest(address, port, connection && connection->IsLoggingOn() && connection->PeerAddress() == address);
    if (!connection) {
        thePeerLog.Write(address, "datagram", LOG_ERROR, "No Socket for udp from %s.", address.c_str());
        return;
    }
    connection->SetUdpPort(port);
    if (connection->GetTimeout() != 0) {
        connection->ClearTimeout();
        connection->SendVersionCheckData();
    }
}

void CUdpServer::AnswerQuery(const uint8_t* data, size_t n, const std::string& address, uint16_t port)
{
    // The text ends at its first NUL, or with the datagram.
    std::string_view text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), n));
    if (StartsWithNoCase(text, "info")) {
        // Sent without a NUL.
        ReplyText reply(kMaxDatagram - 1);
        reply.Add("\\Game\\Velk");
        reply.Add("\\hostname\\" + theConfig.m_strLocation);
        reply.Add(FormatString("\\num_players\\%d", static_cast<int>(theUserList.CountLocalUsers())));
        reply.Add(FormatString("\\num_games\\%d", static_cast<int>(theGameList.GetCount())));
        reply.Add(FormatString("\\interconnected\\%d", theConfig.m_bPublishServer ? 1 : 0));
        reply.Add("\\Country\\" + OwnCountry());
        std::string bytes = reply.Text() + "\\";
        Answer(bytes.data(), bytes.size(), address, port);
    } else if (StartsWithNoCase(text, "players")) {
        // Sent with its NUL.
        ReplyText reply(kMaxDatagram - 1);
        reply.Add(FormatString("\\players\\%d\\allplayers\\%d\\", static_cast<int>(theUserList.CountLocalUsers()),
                               static_cast<int>(theUserList.GetCount())));
        for (size_t i = 0; i < theUserList.GetCount(); ++i) {
            const CUser* user = theUserList.GetUser(i);
            if (user->IsRemote())
                continue;
            if (!reply.Add("\\name\\" + user->GetName() + "\\where\\" + user->GetLocationText() + "\\"))
                break;
        }
        Answer(reply.Text().c_str(), reply.Text().size() + 1, address, port);
    } else if (StartsWithNoCase(text, "update")) {
        thePeerLog.Write(address, "datagram", LOG_ERROR, "Update available.");
    }
}

void CUdpServer::Answer(const void* data, size_t n, const std::string& address, uint16_t port)
{
    if (m_limit.Admit(address, n))
        SendTo(data, n, port, address.c_str(), 0);
}

void CreateUdpServer(uint16_t gamePort)
{
    if (theUdpServer)
        return;
    theUdpServer = new CUdpServer(theConfig.m_dwProxySupport ? CUdpServer::kProxyPort : gamePort);
    theBnetUdpHooks.sendHeartbeat = HeartbeatHook;
    theBnetUdpHooks.sendTestReply = TestReplyHook;
}

void DeleteUdpServer()
{
    delete theUdpServer;  // clears the global and the hooks
}
