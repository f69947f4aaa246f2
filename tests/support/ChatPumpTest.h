// A users-online pump test for the chat protocols: the real channels and
// command interpreter behind the connections (the "Keeper" and "Location"
// settings set), and a loopback listener into which each test accepts the
// server side of its client sockets. The clients are closed after the test.
#pragma once
#include "tests/support/UserListPumpTest.h"

#include <string>
#include <vector>

class CBufferedConnection;
class CNetSocket;

class ChatPumpTest : public UserListPumpTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A connected client socket whose server side the connection takes over,
    // served for read, write and close events.
    int Accept(CBufferedConnection* connection);
    // The same with the client on another loopback address (such as "127.0.0.2").
    int AcceptFrom(CBufferedConnection* connection, const char* source);
    // Stores a new account whose password hash is made from the text as given.
    void CreateAccount(const std::string& name, const std::string& password);

    CNetSocket* m_listener = nullptr;
    std::vector<int> m_clients;
};
