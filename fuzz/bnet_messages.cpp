// Arbitrary message sequences from a loopback client to one Battle.net
// connection, driven in-process: the connection cuts the bytes into messages,
// admits them by state and runs the handlers, which read accounts from and
// write them to a scratch player directory. With the first input byte odd the
// client first logs on properly (hello, account creation, logon with the
// connection's own server token), so the logged-on handlers are reached too.
#include "foundation/ConnectionUsers.h"
#include "foundation/ServerConfig.h"
#include "foundation/SocketManager.h"
#include "fuzz/FuzzLoopback.h"
#include "protocols/BnetConnection.h"
#include "world/UserList.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

CNetSocket* g_listener = nullptr;
uint16_t g_port = 0;
std::string g_players;
size_t g_runs = 0;

void Start()
{
    SocketStartup();
    theConfig.m_dwLogLevel = 0;
    g_players = std::filesystem::temp_directory_path() / ("bnet_messages_fuzz." + std::to_string(getpid()));
    std::filesystem::create_directories(g_players);
    theConfig.m_strPlayerDirectory = g_players;
    theConfig.m_strDataDirectory = g_players;
    theConfig.m_dwProxySupport = 1;
    SetConnectionUsers(&theUserList);
    g_listener = ListenLoopback(g_port);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!g_listener)
        Start();
    if (size == 0 || size > 30000)
        return 0;
    int fd = ConnectLoopback(g_port);
    auto* connection = new CBnetConnection;
    if (!g_listener->Accept(connection, nullptr, nullptr))
        abort();
    connection->SetEventMask(FD_READ | FD_WRITE | FD_CLOSE);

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
    if (++g_runs % 1000 == 0) {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(g_players, ignored))
            if (entry.path().filename() != "Fuzzer")
                std::filesystem::remove(entry.path(), ignored);
    }
    return 0;
}
