// A fixture for tests of the link to the main server against the scripted
// main server on loopback: a publishing server (own address "10.1.2.3"), empty
// channel and game lists, the link taken online by a ping and an accepted
// start-up, frames delivered and waited for, and local chat-gateway users
// whose text lines the test reads. Everything is undone after each test.
#pragma once
#include "platform/Archive.h"
#include "tests/support/FakeMainServer.h"
#include "tests/support/UserListPumpTest.h"

#include <string>
#include <vector>

class CNetSocket;
class CUser;

// The record bytes as the archive writer stores them.
std::string Stored(const auto& record)
{
    ArchiveWriter out;
    record.Store(out);
    return Bytes(out.Bytes());
}

// The user record another server sends for its user, with the wins record
// "record\WAR3\0\wins" when wins is not 0.
std::string UserRecordBytes(const std::string& name, const std::string& home, uint32_t wins = 0);

class MainServerLinkTest : public UserListPumpTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the link; the fake takes it, pings, and accepts the start-up.
    bool GoOnline();
    // Sends the frame and waits until the server has read it (it answers the
    // alive ping behind it); frames the server sent meanwhile are passed over.
    // FALSE when the link is no longer online after it.
    bool Deliver(uint32_t type, const std::string& payload);
    // A local chat-gateway user on a loopback connection; the test reads its lines.
    CUser* LocalChatUser(const std::string& name, int* client);
    // Lines the client got until one holds the text (or 10 s pass).
    std::string ReadUntil(int client, const std::string& text);

    FakeMainServer m_fake;
    CNetSocket* m_listener = nullptr;
    std::vector<int> m_clients;
};
