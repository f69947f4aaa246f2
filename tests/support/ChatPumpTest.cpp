/*
 * Prepares the chat pump fixture on top of the user-list pump, with keeper and location settings,
 * a reset channel list, chat started and a loopback listener. Accept and AcceptFrom connect a
 * client to that listener and hand its server side to the given connection. CreateAccount stores
 * an account and checks that its file exists.
 */
#include "tests/support/ChatPumpTest.h"

#include "foundation/BufferedConnection.h"
#include "foundation/PasswordHash.h"
#include "foundation/ServerConfig.h"
#include "world/ChannelList.h"
#include "world/CommandProcessor.h"
#include "world/UserEvents.h"
#include "world/UserList.h"

#include <filesystem>

void ChatPumpTest::SetUp()
{
    UserListPumpTest::SetUp();
    theConfig.m_strKeeper = "Keeper Kate";
    theConfig.m_strLocation = "Harbour";
    theConfig.m_bLocalize = 1;
    theChannelList.Reset();
    StartChat();
    m_listener = new CNetSocket;
    // Port 0 lets the system choose a free port, which AcceptFrom reads back with LocalPort.
    ASSERT_TRUE(m_listener->Create(0, SOCKET_TYPE_STREAM, "127.0.0.1", 0));
    ASSERT_TRUE(m_listener->Listen(8));
}

void ChatPumpTest::TearDown()
{
    for (int fd : m_clients)
        CloseClient(fd);
    UserListPumpTest::TearDown();
    theChannelList.Reset();
    theUserHooks = {};
}

int ChatPumpTest::Accept(CBufferedConnection* connection)
{
    return AcceptFrom(connection, "127.0.0.1");
}

int ChatPumpTest::AcceptFrom(CBufferedConnection* connection, const char* source)
{
    // The client connects first, so the listener's Accept finds a pending connection. The
    // descriptor is recorded before that check, so TearDown closes it even when Accept fails.
    int fd = ConnectClientFrom(LocalPort(*m_listener), source);
    m_clients.push_back(fd);
    EXPECT_TRUE(m_listener->Accept(connection, nullptr, nullptr));
    connection->SetEventMask(FD_READ | FD_WRITE | FD_CLOSE);
    return fd;
}

void ChatPumpTest::CreateAccount(const std::string& name, const std::string& password)
{
    uint8_t hash[kPasswordHashSize];
    HashPassword(password.data(), password.size(), hash);
    EXPECT_TRUE(theUserList.CreateAccount(name, hash));
    ASSERT_TRUE(std::filesystem::exists(m_dir / name));
}
