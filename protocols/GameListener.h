// Folder protocols/: bytes on the wire to and from the world: the game port with its
// client protocols, the UDP socket and the Westwood services. It uses world/
// and the layers below; it never names the main-server link.
//
// CGameListener: the game port's TCP listener (6112). Every client of the
// game-port protocols connects here, and the first byte a client sends picks
// its protocol. One class, two roles: the listening instance (theGameListener,
// persistent, accepting) and a short-lived sniffing instance per accepted
// connection, which reads exactly that first byte, hands the socket to a new
// connection of the protocol and goes. The listening instance also brings the
// game port's UDP socket with it.
#pragma once
#include "foundation/NetSocket.h"
#include "foundation/PortVariable.h"

#include <cstdint>
#include <ctime>
#include <string>

class CBufferedConnection;

class CGameListener : public CNetSocket {
public:
    static constexpr uint16_t kGamePort = 6112;
    // A client that has not sent its first byte by then is closed.
    static constexpr time_t kFirstByteTimeout = 60;

    using ConnectionFactory = CBufferedConnection* (*)();

    // The listening instance on the game port (the environment variable
    // VELK_GAME_PORT overrides 6112), bound to "InternetAddress", with
    // theUdpServer on the same port number (6114 with "ProxySupport").
    CGameListener();
    explicit CGameListener(uint16_t port);
    ~CGameListener() override;

    void OnAccept(int error) override;
    void OnReceive(int error) override;
    void OnClose(int error) override;
    void OnTimeout() override;
    void OnLogonDeadline() override;

    // The port the listening instance was asked to listen on.
    uint16_t GetPort() const { return m_port; }
    // Why the listening instance does not listen (a Windows Sockets code,
    // 0 when it listens).
    int GetListenError() const { return m_listenError; }

    // Makes a first byte open the given connection class instead of the one
    // the server has (or has not yet) for it; the previous factory. For tests.
    static ConnectionFactory SetConnectionFactory(uint8_t firstByte, ConnectionFactory factory);

private:
    struct Sniffing {};
    explicit CGameListener(Sniffing);
    // Accepts one waiting connection into a sniffing instance; FALSE when none was waiting or accept failed.
    bool AcceptOne();
    void HandOver(uint8_t firstByte);
    void Finish();

    bool m_bOwner = false;
    uint16_t m_port = 0;
    int m_listenError = 0;
    // A sniffing instance's peer, for its log lines and the connection it hands over to.
    std::string m_strPeer;
};

inline constexpr PortVariable kGamePortVariable{"VELK_GAME_PORT", CGameListener::kGamePort, false};

extern CGameListener* theGameListener;
