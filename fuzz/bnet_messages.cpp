// Arbitrary message sequences from a loopback client to one Battle.net
// connection, driven in-process: the connection cuts the bytes into messages,
// admits them by state and runs the handlers, which read accounts from and
// write them to a scratch player directory. With the first input byte odd the
// client first logs on properly (hello, account creation, logon with the
// connection's own server token), so the logged-on handlers are reached too.
#include "foundation/ConnectionUsers.h"
#include "foundation/PasswordHash.h"
#include "foundation/ServerConfig.h"
#include "foundation/SocketManager.h"
#include "protocols/BnetConnection.h"
#include "world/UserList.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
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
    g_listener = new CNetSocket;
    if (!g_listener->Create(0, SOCKET_TYPE_STREAM, "127.0.0.1", 0) || !g_listener->Listen(8) ||
        !g_listener->GetSockName(nullptr, &g_port))
        abort();
}

int Connect()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(g_port);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
        abort();
    return fd;
}

void Drain(int fd)
{
    char buf[8192];
    while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
}

void AppendU32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void AppendFrame(std::vector<uint8_t>& out, uint8_t id, const std::vector<uint8_t>& payload)
{
    size_t total = payload.size() + 4;
    out.push_back(0xFF);
    out.push_back(id);
    out.push_back(static_cast<uint8_t>(total));
    out.push_back(static_cast<uint8_t>(total >> 8));
    out.insert(out.end(), payload.begin(), payload.end());
}

// Hello, account creation and logon of the account "Fuzzer".
std::vector<uint8_t> LogonPrelude(uint32_t serverToken)
{
    static const char password[] = "huntertwo";
    uint8_t hash[kPasswordHashSize];
    HashPassword(password, sizeof password - 1, hash);
    uint8_t proof[kPasswordHashSize];
    HashLoginProof(hash, sizeof hash, proof, 1, serverToken);
    const std::string name = "Fuzzer";

    std::vector<uint8_t> out;
    AppendFrame(out, 0x05, std::vector<uint8_t>(16, 0));
    std::vector<uint8_t> create(hash, hash + sizeof hash);
    create.insert(create.end(), name.begin(), name.end());
    create.push_back(0);
    AppendFrame(out, 0x2A, create);
    std::vector<uint8_t> logon;
    AppendU32(logon, 1);
    AppendU32(logon, serverToken);
    logon.insert(logon.end(), proof, proof + sizeof proof);
    logon.insert(logon.end(), name.begin(), name.end());
    logon.push_back(0);
    AppendFrame(out, 0x29, logon);
    return out;
}

// Sends the bytes and lets the connection take them all (or close).
void Feed(int fd, CBnetConnection* connection, const uint8_t* data, size_t size)
{
    size_t sent = 0;
    uint32_t before = connection->GetBytesReceived();
    for (int round = 0; round < 100000 && !connection->IsClosing(); ++round) {
        if (sent < size) {
            ssize_t n = send(fd, data + sent, size - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0)
                sent += static_cast<size_t>(n);
        }
        connection->OnReceive(0);
        connection->OnSend(0);
        Drain(fd);
        if (sent == size && connection->GetBytesReceived() - before == size)
            return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!g_listener)
        Start();
    if (size == 0 || size > 30000)
        return 0;
    int fd = Connect();
    auto* connection = new CBnetConnection;
    if (!g_listener->Accept(connection, nullptr, nullptr))
        abort();
    connection->SetEventMask(FD_READ | FD_WRITE | FD_CLOSE);

    if (data[0] & 1) {
        std::vector<uint8_t> prelude = LogonPrelude(connection->GetServerToken());
        Feed(fd, connection, prelude.data(), prelude.size());
        if (connection->GetState() != 2)
            abort();
    }
    Feed(fd, connection, data + 1, size - 1);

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
