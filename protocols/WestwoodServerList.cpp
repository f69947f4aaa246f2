/*
 * Answers each server-list client with one reply made from the chat host name and three server
 * addresses, each read from the registry under kConfigKey or else taken from DetectLocalAddress.
 * OnReceive reads and discards whatever arrives, builds and sends the reply once, then shuts down
 * the sending side, so later arrivals are read but get no answer.
 */
#include "protocols/WestwoodServerList.h"

#include "foundation/AddressDetect.h"
#include "foundation/Log.h"
#include "foundation/PeerLog.h"
#include "foundation/Registry.h"
#include "platform/NetErrors.h"
#include "protocols/WestwoodServiceListener.h"

#include <cstdlib>

namespace {

constexpr const char* kConfigKey = "SOFTWARE\\Velk";
constexpr const char* kDefaultChatHost = "irc.westwood.com";

// Returns the stored text of the named value, or localAddress when GetString finds no such value.
std::string ServerAddress(const CRegistry& registry, const char* value, const std::string& localAddress)
{
    std::string text;
    if (!registry.GetString(kConfigKey, value, text))
        return localAddress;
    return text;
}

}  // namespace

std::string WestwoodChatHostName()
{
    // An unset variable and an empty one both give kDefaultChatHost.
    const char* env = getenv("VELK_WESTWOOD_CHAT_HOST");
    return env && *env ? env : kDefaultChatHost;
}

uint16_t ConfiguredServerListPort()
{
    return ConfiguredPort(kServerListPortVariable);
}

std::string BuildServerListReply(const std::string& host, const std::string& chatServer,
                                 const std::string& gameresServer, const std::string& ladderServer)
{
    // The first line starts with "." and the others with ":"; for host "h" the first two lines are
    // ".h 602 UserName :Update record non-existant" and ":h 610 UserName 1". The three server
    // lines give ports 4000, 4001 and 4002.
    const std::string prefix = ":" + host;
    const char* location = " -8 36.1083 -115.0582\r\n";
    return "." + host + " 602 UserName :Update record non-existant\r\n" +  //
           prefix + " 610 UserName 1\r\n" +                                //
           prefix + " 605 UserName :" + chatServer + " 4000 'Live chat server'" + location +
           prefix + " 608 UserName :" + gameresServer + " 4001 'Gameres server'" + location +
           prefix + " 609 UserName :" + ladderServer + " 4002 'Ladder server'" + location +
           prefix + " 607 UserName :goodbye\r\n";
}

CServerServerConnection::~CServerServerConnection()
{
    thePeerLog.Write(PeerAddress(), "connection", LOG_ERROR, "Gone");
}

void CServerServerConnection::OnReceive(int)
{
    if (IsClosing())
        return;
    uint8_t buffer[kReceiveSize];
    int received = Receive(buffer, sizeof buffer, 0);
    // Would-block and in-progress mean there is nothing to read yet, so the connection stays open
    // for the next arrival.
    if (received < 0 && (GetLastSocketError() == WSAEWOULDBLOCK || GetLastSocketError() == WSAEINPROGRESS))
        return;
    // Zero means the peer closed, and any other negative value is a real error; both end the
    // connection.
    if (received <= 0) {
        SetClosing();
        return;
    }
    if (IsShuttingDown())
        return;  // answered once; the client is to close now
    // The registry and the local address are read again for every reply, so a changed value
    // applies to the next client without a restart.
    const CRegistry registry(HKEY_LOCAL_MACHINE);
    const std::string local = DetectLocalAddress();
    const std::string reply =
        BuildServerListReply(WestwoodChatHostName(), ServerAddress(registry, "WW ServerServer", local),
                             ServerAddress(registry, "WW GameresServer", local),
                             ServerAddress(registry, "WW LadderServer", local));
    SendLine(reply, false, false);
    thePeerLog.Write(PeerAddress(), "connection", LOG_DETAIL, "Sent serverlist");
    ShutdownAfterSend();
}

void CServerServerConnection::OnTimeout()
{
    SetClosing();
}
