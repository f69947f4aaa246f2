/*
 * Drives the server's link to the network's main server against a FakeMainServer in the same
 * process. SetUp points the link at the fake's port and at a registry file in the test directory
 * through environment variables, and turns publishing on. GoOnline starts the link and plays the
 * main server's side of the handshake, and Deliver sends one frame and waits until the link has
 * answered past it. LocalChatUser and ReadUntil add chat users on loopback sockets and read what
 * they receive. TearDown deletes the link before it closes the user database and the client
 * sockets.
 */
#include "tests/support/MainServerLinkTest.h"

#include "foundation/BufferedConnection.h"
#include "foundation/ServerConfig.h"
#include "interserver/MainServerConnection.h"
#include "records/TrackerUser.h"
#include "world/ChannelList.h"
#include "world/GameList.h"
#include "world/User.h"
#include "world/UserDatabaseAccounts.h"
#include "world/UserList.h"

#include <cstdlib>

std::string UserRecordBytes(const std::string& name, const std::string& home, uint32_t wins)
{
    CUser user(name);
    // With wins of 0 the WAR3 wins record is left unset.
    if (wins)
        user.SetRecord("record\\WAR3\\0\\wins", std::to_string(wins));
    CTrackerUser record;
    user.ToTrackerUser(record);
    // The last address is set after the conversion, so home replaces whatever the conversion put
    // there.
    record.m_lastAddress = home;
    return Stored(record);
}

void MainServerLinkTest::SetUp()
{
    UserListPumpTest::SetUp();
    setenv("VELK_REGISTRY", (m_dir / "velk.reg").c_str(), 1);
    setenv("VELK_MAIN_SERVER_PORT", std::to_string(m_fake.Port()).c_str(), 1);
    theConfig.m_bPublishServer = 1;
    theConfig.m_bLocalize = 1;
    theConfig.m_strMainServerIP = "127.0.0.1";
    theConfig.m_strOwnAddress = "10.1.2.3";
    theMainServerHooks = {};
    theChannelList.Reset();
    theGameList.Reset();
}

void MainServerLinkTest::TearDown()
{
    DeleteMainServerLink();
    CloseUserDatabase();
    theMainServerHooks = {};
    theChannelList.Reset();
    theGameList.Reset();
    for (int fd : m_clients)
        CloseClient(fd);
    unsetenv("VELK_MAIN_SERVER_PORT");
    unsetenv("VELK_REGISTRY");
    UserListPumpTest::TearDown();
}

bool MainServerLinkTest::GoOnline()
{
    StartMainServerLink();
    // The handshake runs in this order. The fake accepts the link, pumps until the link has sent
    // its ping, reads that MSG_PING and answers with one. It then reads MSG_STARTUP and answers
    // with a startup reply whose word is 1. The first failing step ends the chain with false.
    if (!m_fake.Accept() || !PumpUntil([] { return theMainServer->GetState() == PINGSENT; }) ||
        m_fake.NextType() != MSG_PING || !m_fake.Send(FrameBytes(MSG_PING)) || m_fake.NextType() != MSG_STARTUP ||
        !m_fake.Send(FrameBytes(MSG_STARTUP_REPLY, U32(1))))
        return false;
    return PumpUntil([] { return theMainServer->IsOnline(); });
}

bool MainServerLinkTest::Deliver(uint32_t type, const std::string& payload)
{
    // The alive ping after the frame marks the end. Frames from the server are read until one of
    // type MSG_ALIVE_PING comes, and a read that gets nothing (type 0) fails.
    if (!m_fake.Send(FrameBytes(type, payload) + FrameBytes(MSG_ALIVE_PING)))
        return false;
    for (uint32_t got = m_fake.NextType(); got != MSG_ALIVE_PING; got = m_fake.NextType())
        if (got == 0)
            return false;
    return theMainServer->IsOnline();
}

CUser* MainServerLinkTest::LocalChatUser(const std::string& name, int* client)
{
    // The listener is created on first use and kept for later users.
    if (!m_listener) {
        m_listener = new CNetSocket;
        if (!m_listener->Create(0, SOCKET_TYPE_STREAM, "127.0.0.1", 0) || !m_listener->Listen(4))
            return nullptr;
    }
    *client = ConnectClient(LocalPort(*m_listener));
    m_clients.push_back(*client);
    auto* connection = new CBufferedConnection;
    if (!m_listener->Accept(connection, nullptr, nullptr))
        return nullptr;
    CUser* user = theUserList.Login(name, connection, "127.0.0.1");
    user->SetChatClient();
    return user;
}

std::string MainServerLinkTest::ReadUntil(int client, const std::string& text)
{
    std::string got;
    // Reads are appended until the text appears. An empty read ends the loop, so the returned text
    // may lack it and the caller has to check.
    while (got.find(text) == std::string::npos) {
        std::string more = ReadSome(client, 1, 10000);
        if (more.empty())
            break;
        got += more;
    }
    return got;
}
