// Arbitrary message sequences from a loopback client to one Battle.net
// connection, driven in-process: the connection cuts the bytes into messages,
// admits them by state and runs the handlers, which read accounts from and
// write them to a scratch player directory. With the first input byte odd the
// client first logs on properly (hello, account creation, logon with the
// connection's own server token), so the logged-on handlers are reached too.
#include "foundation/CreationLimit.h"
#include "foundation/PasswordGuard.h"
#include "foundation/ServerConfig.h"
#include "fuzz/FuzzLoopback.h"
#include "protocols/BnetConnection.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

CNetSocket* g_listener = nullptr;
uint16_t g_port = 0;
std::string g_players;

void Start()
{
    StartScratchServer("bnet_messages", g_players);
    theConfig.m_dwProxySupport = 1;
    g_listener = ListenLoopback(g_port);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    thePasswordGuard.Reset();  // each input is a peer with no failed passwords yet
    theCreationLimit.Reset();  // nor accounts created
    if (!g_listener)
        Start();
    if (size == 0 || size > 30000)
        return 0;
    auto* connection = new CBnetConnection;
    int fd = AcceptLoopback(g_listener, g_port, connection);

    if (data[0] & 1) {
        std::vector<uint8_t> prelude = LogonFrames("Fuzzer", connection->GetServerToken());
        FeedConnection(fd, connection, prelude.data(), prelude.size());
        if (connection->GetState() != 2)
            abort();
    }
    FeedConnection(fd, connection, data + 1, size - 1);

    delete connection;  // logs its user out
    close(fd);
    if (theUserList.GetCount() != 0)
        abort();
    PruneScratchAccounts(g_players, "Fuzzer");
    return 0;
}
