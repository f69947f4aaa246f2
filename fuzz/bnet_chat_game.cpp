// The channel, chat and game messages of two logged-on Battle.net clients,
// driven in-process over loopback: each input is a sequence of records
// (client and message chosen by one byte, a u16 length, then the payload),
// framed and sent to the chosen client's connection, so every message reaches
// its handler with arbitrary contents: chat and commands, channels, game
// creation, lists, joins, results, start checks, ladder and advertisement
// requests. After each input both clients log off and every game is closed.
#include "foundation/ConnectionUsers.h"
#include "foundation/ServerConfig.h"
#include "foundation/SocketManager.h"
#include "fuzz/FuzzLoopback.h"
#include "protocols/BnetConnection.h"
#include "world/ChannelList.h"
#include "world/GameList.h"
#include "world/UserList.h"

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
    g_listener = ListenLoopback(g_port);
}

struct Client {
    int fd = -1;
    CBnetConnection* connection = nullptr;
};

// Connects and logs the account on (created on the first run).
Client LogOn(const std::string& name)
{
    Client c;
    c.fd = ConnectLoopback(g_port);
    c.connection = new CBnetConnection;
    if (!g_listener->Accept(c.connection, nullptr, nullptr))
        abort();
    c.connection->SetEventMask(FD_READ | FD_WRITE | FD_CLOSE);

    std::vector<uint8_t> out = LogonFrames(name, c.connection->GetServerToken());
    FeedConnection(c.fd, c.connection, out.data(), out.size());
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
            FeedConnection(c.fd, c.connection, frame.data(), frame.size());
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
