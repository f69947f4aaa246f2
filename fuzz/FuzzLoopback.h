// Loopback plumbing for the in-process fuzz targets: a scratch player
// directory, a listener and a client socket on 127.0.0.1, Battle.net message
// framing, the messages that log an account on, and a feeder that hands bytes
// to one connection until it has taken them all. Every set-up failure aborts,
// since a target cannot run without it.
#pragma once
#include "foundation/ConnectionUsers.h"
#include "foundation/PasswordHash.h"
#include "foundation/NetSocket.h"
#include "foundation/ServerConfig.h"
#include "protocols/BnetConnection.h"
#include "world/UserList.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// Sockets started, the log quiet, and accounts kept in a player and data
// directory of the target's own (removed at exit) whose path goes to
// directory; the users online are logged out when their connection goes.
inline void StartScratchServer(const char* target, std::string& directory)
{
    SocketStartup();
    theConfig.m_dwLogLevel = 0;
    directory = std::filesystem::temp_directory_path() / (std::string(target) + "_fuzz." + std::to_string(getpid()));
    std::filesystem::create_directories(directory);
    static std::string removed;
    removed = directory;
    std::atexit([] { std::filesystem::remove_all(removed); });
    theConfig.m_strPlayerDirectory = directory;
    theConfig.m_strDataDirectory = directory;
    SetConnectionUsers(&theUserList);
}

// A listening socket on 127.0.0.1 with a port of its own, which goes to port.
inline CNetSocket* ListenLoopback(uint16_t& port)
{
    auto* listener = new CNetSocket;
    if (!listener->Create(0, SOCKET_TYPE_STREAM, "127.0.0.1", 0) || !listener->Listen(8) ||
        !listener->GetSockName(nullptr, &port))
        abort();
    return listener;
}

// A blocking client socket connected to 127.0.0.1:port.
inline int ConnectLoopback(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
        abort();
    return fd;
}

// A loopback client whose server side the connection takes over, served for
// read, write and close events; the client's descriptor.
inline int AcceptLoopback(CNetSocket* listener, uint16_t port, CBufferedConnection* connection)
{
    int fd = ConnectLoopback(port);
    if (!listener->Accept(connection, nullptr, nullptr))
        abort();
    connection->SetEventMask(FD_READ | FD_WRITE | FD_CLOSE);
    return fd;
}

// At every 1000th call: removes the accounts that inputs made in the scratch
// directory, all but the one named keep.
inline void PruneScratchAccounts(const std::string& directory, const std::string& keep)
{
    static size_t runs = 0;
    if (++runs % 1000 != 0)
        return;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(directory, ignored))
        if (entry.path().filename() != keep)
            std::filesystem::remove(entry.path(), ignored);
}

inline void AppendU32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// One message: 0xFF, id, u16 total length, payload.
inline void AppendFrame(std::vector<uint8_t>& out, uint8_t id, const uint8_t* payload, size_t size)
{
    size_t total = size + 4;
    out.push_back(0xFF);
    out.push_back(id);
    out.push_back(static_cast<uint8_t>(total));
    out.push_back(static_cast<uint8_t>(total >> 8));
    out.insert(out.end(), payload, payload + size);
}

inline void AppendFrame(std::vector<uint8_t>& out, uint8_t id, const std::vector<uint8_t>& payload)
{
    AppendFrame(out, id, payload.data(), payload.size());
}

// Hello, creation of the account (password "huntertwo") and its logon with
// the connection's server token.
inline std::vector<uint8_t> LogonFrames(const std::string& name, uint32_t serverToken)
{
    static const char password[] = "huntertwo";
    uint8_t hash[kPasswordHashSize];
    HashPassword(password, sizeof password - 1, hash);
    uint8_t proof[kPasswordHashSize];
    HashLoginProof(hash, sizeof hash, proof, 1, serverToken);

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

// Sends the bytes from the client socket and lets the connection take them
// all (or close), dropping what it answers.
inline void FeedConnection(int fd, CBufferedConnection* connection, const uint8_t* data, size_t size)
{
    size_t sent = 0;
    uint32_t before = connection->GetBytesReceived();
    char sink[8192];
    for (int round = 0; round < 100000 && !connection->IsClosing(); ++round) {
        if (sent < size) {
            ssize_t n = send(fd, data + sent, size - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0)
                sent += static_cast<size_t>(n);
        }
        connection->OnReceive(0);
        connection->OnSend(0);
        while (recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
        if (sent == size && connection->GetBytesReceived() - before == size)
            return;
    }
}
