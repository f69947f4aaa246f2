// The limits against hostile peers leave well-behaved clients alone: many
// chat-gateway users (account holders) from one address and a LAN of 16
// behind another, all in one channel of the real velksvc, log on, and every
// line said there reaches every one of them, with no limit acting.
#include "foundation/PasswordHash.h"
#include "platform/Files.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/ServerProcess.h"
#include "world/User.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Reads from the client until the text has arrived (the server's read
// time-out of 5 seconds ends a wait); what arrived is kept in seen.
bool ReadUntil(int fd, const std::string& text, std::string& seen)
{
    char buffer[4096];
    while (seen.find(text) == std::string::npos) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        seen.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

struct Terminal {
    int fd = -1;
    std::string name;
    std::string seen;
};

TEST(WellBehavedClients, ManyFromOneAddressAndALanOfSixteenAreNeverLimited)
{
    constexpr int kMany = 150;
    constexpr int kLan = 16;
    ServerProcess server;
    server.WriteDefaultConfiguration();
    // Each has an account of its own (the password "x"): guests are few per address.
    uint8_t hash[kPasswordHashSize];
    HashPassword("x", 1, hash);
    for (int i = 0; i < kMany + kLan; ++i) {
        CUser account("well" + std::to_string(i));
        account.ReplacePasswordHash(hash);
        ASSERT_TRUE(WriteFileAtomic(server.Folder() + "/players/" + account.GetName(), account.StoreStream(), 0600));
    }
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(server.WaitForLog("Listening... ")) << server.Output();

    // More from one address than may wait for their logon at once.
    std::vector<Terminal> users;
    auto arrive = [&](const char* from) {
        Terminal g;
        const std::string name = "well" + std::to_string(users.size());
        g.fd = server.Connect(from);
        ASSERT_GE(g.fd, 0);
        ASSERT_TRUE(SendAll(g.fd, "\x03" + name + "\r\nx\r\n"));
        ASSERT_TRUE(ReadUntil(g.fd, "2010 NAME ", g.seen)) << from << " " << users.size() << ": " << g.seen;
        ASSERT_TRUE(ReadUntil(g.fd, "\r\n", g.seen));
        const size_t at = g.seen.find("2010 NAME ") + 10;
        g.name = g.seen.substr(at, g.seen.find("\r\n", at) - at);
        users.push_back(g);
    };
    for (int i = 0; i < kMany; ++i)
        ASSERT_NO_FATAL_FAILURE(arrive("127.0.0.2"));
    for (int i = 0; i < kLan; ++i)
        ASSERT_NO_FATAL_FAILURE(arrive("127.0.0.3"));

    // One of the LAN and one of the many talk; everyone else hears both.
    for (Terminal* speaker : {&users.back(), &users.front()}) {
        ASSERT_TRUE(SendAll(speaker->fd, "hello from " + speaker->name + "\r\n"));
        const std::string heard = "TALK " + speaker->name + " 0010 \"hello from " + speaker->name + "\"";
        for (Terminal& g : users) {
            if (&g != speaker) {
                EXPECT_TRUE(ReadUntil(g.fd, heard, g.seen)) << g.name;
            }
        }
    }

    const std::string log = server.Log();
    EXPECT_EQ(CountOf(log, "CHAT-Login of well"), users.size());
    EXPECT_EQ(CountOf(log, "refused"), 0u) << log;
    EXPECT_EQ(CountOf(log, "Closing connection"), 0u) << log;
    for (Terminal& g : users)
        close(g.fd);
}

}  // namespace
