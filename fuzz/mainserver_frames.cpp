// Arbitrary bytes from a main server on loopback through the link to it: the
// frames are taken apart and dispatched (pings, start-up replies, alive pings,
// update counts, unknown types, "not found" answers, and the messages that log
// users in and out, move them through channels, relay whispers, list games and
// answer with user records), and headers that announce too much close the link.
// Every input ends with the link deleted and the remote users and games gone.
#include "foundation/ServerConfig.h"
#include "foundation/SocketManager.h"
#include "fuzz/FuzzLoopback.h"
#include "interserver/MainServerConnection.h"
#include "world/UserList.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

int g_listen = -1;
std::string g_scratch;

void SetUpOnce()
{
    if (g_listen >= 0)
        return;
    StartScratchServer("mainserver_frames", g_scratch);
    g_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (bind(g_listen, reinterpret_cast<sockaddr*>(&sa), len) != 0 || listen(g_listen, 4) != 0 ||
        getsockname(g_listen, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        abort();
    setenv("VELK_MAIN_SERVER_PORT", std::to_string(ntohs(sa.sin_port)).c_str(), 1);
    setenv("VELK_REGISTRY", (g_scratch + "/velk.reg").c_str(), 1);
    theConfig.m_bPublishServer = 1;
    theConfig.m_strMainServerIP = "127.0.0.1";
    theConfig.m_strInternetAddress = "127.0.0.1";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SetUpOnce();
    StartMainServerLink();
    int peer = accept4(g_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0)
        abort();
    for (int i = 0; i < 10000 && theMainServer->GetState() == SYNSENT; ++i)
        theSocketManager.Poll();
    if (theMainServer->GetState() != PINGSENT)
        abort();
    FeedConnection(peer, theMainServer, data, size);
    DeleteMainServerLink();
    theUserList.RemoveRemoteUsers("");
    close(peer);
    return 0;
}
