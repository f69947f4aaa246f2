// Arbitrary bytes from a loopback client through the game-port listener: the
// first byte picks a protocol (0x01 opens a connection that cuts the rest into
// length-prefixed messages with ReadData and answers each through the packet
// appends; the other known bytes open the server's own connections; the
// rest are unknown), and the buffered connection receives, queues and
// closes. Every input must end with only the listener left in the pump.
#include "foundation/BufferedConnection.h"
#include "foundation/CreationLimit.h"
#include "foundation/PasswordGuard.h"
#include "foundation/ServerConfig.h"
#include "foundation/SocketManager.h"
#include "fuzz/FuzzLoopback.h"
#include "protocols/GameListener.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Messages: u8 id, u16 little-endian length counting these 3 bytes, then the body.
class FramingConnection : public CBufferedConnection {
public:
    void OnData(uint32_t fill, const uint8_t* buffer) override
    {
        while (!IsClosing() && fill >= 3) {
            size_t length = buffer[1] | (buffer[2] << 8);
            if (length < 3) {
                SetClosing();
                return;
            }
            if (length > fill) {
                if (length > kReceiveBufferSize)
                    SetClosing();
                return;
            }
            uint8_t message[kReceiveBufferSize];
            if (!ReadData(length, message))
                abort();
            Answer(message, length);
            fill = GetReceiveFill();
        }
    }

private:
    void Answer(const uint8_t* message, size_t length)
    {
        PacketBuffer reply;
        reply.Begin(0xFF, message[0]);
        AppendToPacket(reply, length - 3, message + 3);
        std::string text(reinterpret_cast<const char*>(message + 3), length - 3);
        AppendStringToPacket(reply, text.c_str());
        if (reply.GetLength() > PacketBuffer::kSize)
            abort();
        SendPacket(reply);
        if (message[0] == 0x19)
            SendSdkMessage(message[0], static_cast<uint16_t>(length), message + 3, length - 3);
    }
};

uint16_t g_port = 0;
size_t g_idleSockets = 0;  // the listener and the UDP socket it opens

void Start()
{
    // Chat and SDK logins log users in (and the SDK creates accounts).
    std::string players;
    StartScratchServer("first_byte_framing", players);
    theConfig.m_strInternetAddress = "127.0.0.1";
    theGameListener = new CGameListener(0);
    theGameListener->GetSockName(nullptr, &g_port);
    CGameListener::SetConnectionFactory(0x01, [] () -> CBufferedConnection* { return new FramingConnection; });
    if (g_port == 0)
        abort();
    g_idleSockets = theSocketManager.GetCount();
}

// Reads and drops what the server sends; TRUE once the server closed.
bool Drain(int fd)
{
    char buf[8192];
    for (;;) {
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0)
            continue;
        return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    thePasswordGuard.Reset();  // each input is a peer with no failed passwords yet
    theCreationLimit.Reset();  // nor accounts created
    if (g_port == 0)
        Start();
    if (size > 60000)
        return 0;
    int fd = ConnectLoopback(g_port);
    size_t sent = 0;
    bool closed = false;
    for (int round = 0; round < 20000 && !closed; ++round) {
        if (sent < size) {
            ssize_t n = send(fd, data + sent, size - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0)
                sent += static_cast<size_t>(n);
            if (sent == size)
                shutdown(fd, SHUT_WR);
        } else if (round == 0) {
            shutdown(fd, SHUT_WR);
        }
        theSocketManager.Poll();
        closed = Drain(fd) && theSocketManager.GetCount() == g_idleSockets;
    }
    close(fd);
    if (!closed)
        abort();  // a connection that never ended
    return 0;
}
