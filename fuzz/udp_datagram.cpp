// Arbitrary datagrams answered by the game port's UDP socket, in-process: the
// replies go to a loopback socket of the target's own, and none may pass one
// datagram of 1024 bytes. Enough users are online that a full "players" reply
// must be cut. A keyed test datagram whose second byte is odd gets the UDP
// token and server token of a waiting Battle.net connection, so the lookup's
// found path runs too.
#include "foundation/ServerConfig.h"
#include "foundation/SocketManager.h"
#include "fuzz/FuzzLoopback.h"
#include "protocols/BnetConnection.h"
#include "protocols/UdpServer.h"
#include "world/User.h"
#include "world/UserList.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

int g_peer = -1;
uint16_t g_peerPort = 0;
CBnetConnection* g_waiting = nullptr;
CNetSocket* g_listener = nullptr;
// The users' connections (without sockets) live as long as the process.
constexpr int kUsers = 40;
CBufferedConnection* g_connections[kUsers] = {};

void PutU32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void Start()
{
    std::string directory;
    StartScratchServer("udp_datagram", directory);
    unsetenv("VELK_QUERY_HOST");
    theConfig.m_strInternetAddress = "127.0.0.1";
    theConfig.m_dwServerQuery = 1;
    theConfig.m_strLocation = "Fuzz";

    CreateUdpServer(0);
    if (!theUdpServer || theUdpServer->GetHandle() == INVALID_SOCKET)
        abort();
    for (int i = 0; i < kUsers; ++i) {
        g_connections[i] = new CBufferedConnection;
        CUser* user = theUserList.Login("Player" + std::to_string(i), g_connections[i], "10.0.0.1");
        user->SetChannel("A channel with a rather long name " + std::to_string(i));
    }

    g_peer = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (g_peer < 0 || bind(g_peer, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        getsockname(g_peer, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        abort();
    g_peerPort = ntohs(sa.sin_port);

    uint16_t port = 0;
    g_listener = ListenLoopback(port);
    g_waiting = new CBnetConnection;
    AcceptLoopback(g_listener, port, g_waiting);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!theUdpServer)
        Start();
    if (size > CUdpServer::kMaxDatagram)
        return 0;
    std::vector<uint8_t> datagram(data, data + size);
    if (size >= 12 && (datagram[0] == 0x08 || datagram[0] == 0x09) && (datagram[1] & 1)) {
        PutU32(&datagram[4], g_waiting->GetServerToken());
        PutU32(&datagram[8], g_waiting->GetHandle());
        g_waiting->SetTimeout(10);
    }
    theUdpServer->OnDatagram(datagram.data(), datagram.size(), "127.0.0.1", g_peerPort);

    uint8_t reply[70000];
    ssize_t n;
    while ((n = recv(g_peer, reply, sizeof reply, 0)) >= 0)
        if (n == 0 || static_cast<size_t>(n) > CUdpServer::kMaxDatagram)
            abort();
    return 0;
}
