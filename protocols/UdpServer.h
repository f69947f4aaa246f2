// CUdpServer: the game port's datagram socket. It answers the UDP tests of
// Battle.net game clients (and lets a client waiting for its test go on), answers
// the text queries "info" and "players" when "ServerQuery" is on, and reports
// the server to the query host: a start datagram when it is made, a statistics
// heartbeat at most every 1801 seconds, and two stop datagrams when it goes.
// Every reply fits one datagram of 1024 bytes. Answers to datagrams are
// limited per source address and in total (CUdpAnswerLimit), except the test
// replies of a Battle.net logon in progress: a keyed test with the token of a
// connection that has not logged on yet, from that connection's address.
// There is one, theUdpServer, made and deleted by the game port's listener.
#pragma once
#include "foundation/NetSocket.h"
#include "protocols/UdpAnswerLimit.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

class CUdpServer : public CNetSocket {
public:
    static constexpr uint16_t kProxyPort = 6114;
    static constexpr uint16_t kQueryHostPort = 6113;
    static constexpr size_t kMaxDatagram = 1024;
    static constexpr time_t kHeartbeatInterval = 1801;
    static constexpr uint32_t kProtocolVersion = 0x70011;

    // Opens the socket on the port, bound to "InternetAddress", and sends the
    // start datagram to the query host. A socket that cannot be made is
    // logged (see OpenFailure): the server runs on without it, and the object
    // still reports to the query host.
    explicit CUdpServer(uint16_t port);
    // A forced heartbeat, then the stop datagram twice.
    ~CUdpServer() override;

    // Reads and answers one datagram.
    void OnReceive(int error) override;
    // Answers one datagram of n bytes from address:port.
    void OnDatagram(const uint8_t* data, size_t n, const std::string& address, uint16_t port);

    // Sends the statistics to the query host, unless fewer than 1801 seconds
    // have passed since the last one; a forced one always goes and leaves the
    // time of the last one as it is.
    void SendHeartbeat(bool force);
    // The 8-byte test reply to address:port; the send's result.
    int SendTestReply(const std::string& address, uint16_t port);

    time_t GetLastHeartbeat() const { return m_tLastHeartbeat; }
    // Why the socket did not open, naming its port and the error ("Could not
    // open the UDP port 6112: WSAEADDRINUSE - Address is in use"); empty when
    // it is open.
    std::string OpenFailure() const;

    // The query host: VELK_QUERY_HOST ("host" or "host:port") when set, else
    // the built-in host name; empty means no query host (nothing is sent).
    static void GetQueryHost(std::string* host, uint16_t* port);

private:
    void AnswerTest(const std::string& address, uint16_t port, bool always = false);
    void AnswerKeyedTest(const uint8_t* data, size_t n, const std::string& address, uint16_t port);
    void AnswerQuery(const uint8_t* data, size_t n, const std::string& address, uint16_t port);
    // Sends an answer when the limit lets it go.
    void Answer(const void* data, size_t n, const std::string& address, uint16_t port);
    void SendToQueryHost(const void* data, size_t n);

    uint16_t m_port;
    int m_openError = 0;
    time_t m_tLastHeartbeat = 0;
    CUdpAnswerLimit m_limit;
};

extern CUdpServer* theUdpServer;

// The listener's part: theUdpServer on the port (6114 with "ProxySupport"),
// which Battle.net connections then use for their tests and heartbeats; and
// its deletion, which sends the stop datagrams.
void CreateUdpServer(uint16_t gamePort);
void DeleteUdpServer();
