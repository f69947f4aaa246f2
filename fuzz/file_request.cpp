// Arbitrary bytes from a loopback client to one file-transfer connection,
// driven in-process: the connection cuts them into requests, refuses names,
// and sends files of a scratch data and banner directory (one of them larger
// than a read step, so the queue is topped up as it drains). The send queue
// must never hold much more than two read steps, and every file sent must end.
#include "foundation/ServerConfig.h"
#include "fuzz/FuzzLoopback.h"
#include "protocols/FileConnection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

CNetSocket* g_listener = nullptr;
uint16_t g_port = 0;
std::filesystem::path g_dir;

void RemoveScratch()
{
    std::error_code ignored;
    std::filesystem::remove_all(g_dir, ignored);
}

void Put(const std::filesystem::path& path, size_t size)
{
    std::ofstream(path, std::ios::binary) << std::string(size, 'v');
}

void Start()
{
    SocketStartup();
    theConfig.m_dwLogLevel = 0;
    g_dir = std::filesystem::temp_directory_path() / ("file_request_fuzz." + std::to_string(getpid()));
    std::filesystem::create_directories(g_dir / "data");
    std::filesystem::create_directories(g_dir / "banners");
    atexit(RemoveScratch);
    Put(g_dir / "data" / "tos.txt", 100);
    Put(g_dir / "data" / "icons.bni", 3000);
    Put(g_dir / "data" / "IX86ver1.mpq", 3 * CFileConnection::kReadStep + 17);
    Put(g_dir / "banners" / "ad000001.pcx", 500);
    Put(g_dir / "banners" / "banners.ini", 10);
    theConfig.m_strDataDirectory = (g_dir / "data").string();
    theConfig.m_strBannerDirectory = (g_dir / "banners").string();
    g_listener = ListenLoopback(g_port);
}

void CheckQueue(const CFileConnection* connection)
{
    if (connection->GetQueueLength() > 2 * CFileConnection::kReadStep + FileRequest::kMaxLength)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!g_listener)
        Start();
    if (size > 60000)
        return 0;
    int fd = ConnectLoopback(g_port);
    auto* connection = new CFileConnection;
    if (!g_listener->Accept(connection, nullptr, nullptr))
        abort();
    connection->SetEventMask(FD_READ | FD_WRITE | FD_CLOSE);
    FeedConnection(fd, connection, data, size);
    CheckQueue(connection);

    // What was asked is sent to the end.
    char sink[65536];
    int round = 0;
    for (; round < 100000 && !connection->IsClosing() && (connection->IsSending() || connection->GetQueueLength() > 0);
         ++round) {
        connection->OnSend(0);
        CheckQueue(connection);
        while (recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
    }
    if (round == 100000)
        abort();

    delete connection;
    close(fd);
    return 0;
}
