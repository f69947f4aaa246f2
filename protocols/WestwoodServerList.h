// CServerServerConnection: one client of the Westwood server-list service
// (TCP 4005). Whatever the client sends, it gets one fixed six-line reply that
// names the chat, game-results and ladder servers (the registry's "WW
// ServerServer", "WW GameresServer" and "WW LadderServer", each this server's
// own address when missing), and the sending side is shut down; the client's
// close ends the connection.
#pragma once
#include "foundation/LineConnection.h"
#include "foundation/PortVariable.h"

#include <cstdint>
#include <string>

class CServerServerConnection : public CLineConnection {
public:
    static constexpr uint16_t kServerListPort = 4005;
    // The most bytes read from one arrival; they are not looked at.
    static constexpr size_t kReceiveSize = 1024;

    CServerServerConnection() = default;
    ~CServerServerConnection() override;

    void OnReceive(int error) override;
    void OnTimeout() override;
};

// The chat host name that the Westwood client expects in the reply prefix:
// VELK_WESTWOOD_CHAT_HOST when set, else the built-in name.
std::string WestwoodChatHostName();

// The six reply lines, each ended by CR LF, for host name host and the three
// server addresses.
std::string BuildServerListReply(const std::string& host, const std::string& chatServer,
                                 const std::string& gameresServer, const std::string& ladderServer);

// The port the service listens on: 4005, or VELK_WESTWOOD_SERVERLIST_PORT when set.
inline constexpr PortVariable kServerListPortVariable{"VELK_WESTWOOD_SERVERLIST_PORT",
                                                      CServerServerConnection::kServerListPort, true};
uint16_t ConfiguredServerListPort();
