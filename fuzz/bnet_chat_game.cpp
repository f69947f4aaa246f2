// The channel, chat and game messages of two logged-on Battle.net clients,
// driven in-process over loopback: each input is a sequence of records
// (client and message chosen by one byte, a u16 length, then the payload),
// framed and sent to the chosen client's connection, so every message reaches
// its handler with arbitrary contents: chat and commands, channels, game
// creation, lists, joins, results, start checks, ladder and advertisement
// requests. After each input both clients log off and every game is closed.
#include "foundation/ConnectionUsers.h"
#include "foundation/PasswordHash.h"
#include "foundation/ServerConfig.h"
#include "foundation/SocketManager.h"
#include "protocols/BnetConnection.h"
#include "world/ChannelList.h"
#include "world/GameList.h"
#include "world/UserList.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr uint8_t kIds[] = {0x0A, 0x0B, 0x0C, 0x0E, 0x10, 0x02, 0x03, 0x08, 0x09,
                            0x1A, 0x1C, 0x22, 0x2C, 0x2E, 0x32, 0x15, 0x21, 0x27};

CNetSocket* g_listener = nullptr;
uint16_t g_port = 0;
std::string g_players;

void RemovePlayers()
{
    std::error_code ignored;
    std::filesystem::remove_all(g_players, ignored);
}

void Start()
{
    SocketStartup();
    theConfig.m_dwLogLevel = 0;
    g_players = std::filesystem::temp_directory_path() / ("bnet_chat_game_fuzz." + std::to_string(getpid()));
    std::filesystem::create_directories(g_players);
    atexit(RemovePlayers);
    theConfig.m_strPlayerDirectory = g_players;
    theConfig.m_strDataDirectory = g_players;
    theConfig.m_bChannelQuota = 0;
    SetConnectionUsers(&theUserList);
    theGameList.Start();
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

void AppendU32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void AppendFrame(std::vector<uint8_t>& out, uint8_t id, const uint8_t* payload, size_t size)
{
    size_t total = size + 4;
    out.push_back(0xFF);
    out.push_back(id);
    out.push_back(static_cast<uint8_t>(total));
    out.push_back(static_cast<uint8_t>(total >> 8));
    out.insert(out.end(), payload, payload + size);
}

void AppendFrame(std::vector<uint8_t>& out, uint8_t id, const std::vector<uint8_t>& payload)
{
    AppendFrame(out, id, payload.data(), payload.size());
}

struct Client {
    int fd = -1;
    CBnetConnection* connection = nullptr;
};

// Sends the bytes and lets the connection take them all (or close).
void Feed(Client& c, const std::vector<uint8_t>& bytes)
{
    size_t sent = 0;
    uint32_t before = c.connection->GetBytesReceived();
    char sink[8192];
    for (int round = 0; round < 100000 && !c.connection->IsClosing(); ++round) {
        if (sent < bytes.size()) {
            ssize_t n = send(c.fd, bytes.data() + sent, bytes.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0)
                sent += static_cast<size_t>(n);
        }
        c.connection->OnReceive(0);
        c.connection->OnSend(0);
        while (recv(c.fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
        if (sent == bytes.size() && c.connection->GetBytesReceived() - before == bytes.size())
            return;
    }
}

// Connects and logs the account on (created on the first run).
Client LogOn(const std::string& name)
{
    Client c;
    c.fd = Connect();
    c.connection = new CBnetConnection;
    if (!g_listener->Accept(c.connection, nullptr, nullptr))
        abort();
    c.connection->SetEventMask(FD_READ | FD_WRITE | FD_CLOSE);

    static const char password[] = "huntertwo";
    uint8_t hash[kPasswordHashSize];
    HashPassword(password, sizeof password - 1, hash);
    uint8_t proof[kPasswordHashSize];
    HashLoginProof(hash, sizeof hash, proof, 1, c.connection->GetServerToken());
    std::vector<uint8_t> out;
    AppendFrame(out, 0x05, std::vector<uint8_t>(16, 0));
    std::vector<uint8_t> create(hash, hash + sizeof hash);
    create.insert(create.end(), name.begin(), name.end());
    create.push_back(0);
    AppendFrame(out, 0x2A, create);
    std::vector<uint8_t> logon;
    AppendU32(logon, 1);
    AppendU32(logon, c.connection->GetServerToken());
    logon.insert(logon.end(), proof, proof + sizeof proof);
    logon.insert(logon.end(), name.begin(), name.end());
    logon.push_back(0);
    AppendFrame(out, 0x29, logon);
    Feed(c, out);
    if (c.connection->GetState() != 2)
        abort();
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!g_listener)
        Start();
    if (size > 20000)
        return 0;
    Client clients[2] = {LogOn("FuzzerA"), LogOn("FuzzerB")};

    // Records: selector (bit 7 the client, the rest the message), u16 length, payload.
    size_t at = 0;
    while (at + 3 <= size) {
        Client& c = clients[data[at] >> 7];
        uint8_t id = kIds[(data[at] & 0x7F) % sizeof kIds];
        size_t length = std::min<size_t>(data[at + 1] | data[at + 2] << 8, size - at - 3);
        std::vector<uint8_t> frame;
        AppendFrame(frame, id, data + at + 3, length);
        at += 3 + length;
        if (!c.connection->IsClosing())
            Feed(c, frame);
    }

    for (Client& c : clients) {
        delete c.connection;  // logs its user out
        close(c.fd);
    }
    if (theUserList.GetCount() != 0)
        abort();
    theGameList.Shutdown();
    theChannelList.Reset();
    theConfig.m_bPublishServer = 0;
    return 0;
}
