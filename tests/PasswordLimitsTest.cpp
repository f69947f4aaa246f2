// The password limit as the line protocols meet it (chat gateway, Westwood
// chat logon, Westwood nick registration), driven in-process: each of them
// closes at its first wrong password, so an address is held after twenty
// connections with a wrong one, answered as a wrong password would be, while
// the right password from another address passes, and the address is free
// again once its failures are a minute old.
#include "foundation/LineConnection.h"
#include "foundation/PasswordGuard.h"
#include "foundation/PasswordHash.h"
#include "platform/Clock.h"
#include "protocols/ChatConnection.h"
#include "protocols/WestwoodChatConnection.h"
#include "protocols/WestwoodRegister.h"
#include "tests/support/ChatPumpTest.h"
#include "world/UserList.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cerrno>
#include <functional>
#include <string>

namespace {

constexpr time_t kStart = 1'000'000'000;

class PasswordLimitsTest : public ChatPumpTest {
protected:
    void SetUp() override
    {
        ChatPumpTest::SetUp();
        ClockFreeze(kStart);
        uint8_t hash[kPasswordHashSize];
        HashPassword("hunter2", 7, hash);
        ASSERT_TRUE(theUserList.CreateWestwoodAccount("Bob", hash, EncodeWestwoodPassword("hunter2")));
    }

    // Sends the bytes on a new connection from the source address and
    // returns all it is answered until the server ends the connection or
    // the awaited text arrives.
    std::string Attempt(CBufferedConnection* connection, const char* source, const std::string& bytes,
                        const std::string& awaited)
    {
        const int fd = AcceptFrom(connection, source);
        EXPECT_TRUE(SendAll(fd, bytes));
        std::string received;
        PumpUntil([&] {
            char buffer[4096];
            for (;;) {
                ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n > 0) {
                    received.append(buffer, static_cast<size_t>(n));
                    continue;
                }
                if (n == 0 || errno != EAGAIN)
                    return true;
                return received.find(awaited) != std::string::npos;
            }
        });
        return received;
    }
};

struct LineProtocol {
    const char* name;
    std::function<CBufferedConnection*()> make;
    std::string wrong;    // a logon with a wrong password
    std::string right;    // the same with the right one
    std::string refusal;  // in the answer to a wrong password
    std::string success;  // in the answer to the right one
};

TEST_F(PasswordLimitsTest, TwentyWrongPasswordsHoldTheAddressForAMinuteAndNoOtherAddress)
{
    const std::string apgar = EncodeWestwoodPassword("hunter2");
    const LineProtocol protocols[] = {
        {"chat gateway", [] { return new CChatConnection; }, "Bob\r\nwrong\r\n", "Bob\r\nhunter2\r\n",
         "Wrong Username or Password!\r\n", "2010 NAME Bob\r\n"},
        {"Westwood chat", [] { return new CWestwoodChatConnection; }, "NICK Bob\r\napgar aaaaaaaa\r\n",
         "NICK Bob\r\napgar " + apgar + "\r\nUSER a b c d\r\n",
         "ERROR :Closing Link Bob[Some.host]:(Password needed for that nickname.)\r\n", " 376 Bob :"},
        {"Westwood registration", [] { return new CWestwoodRegisterConnection; },
         "request=apireg_getnick\nnewnick=Bob\nnewpass=wrong\nend\n",
         "request=apireg_getnick\nnewnick=Bob\nnewpass=hunter2\nend\n", "HRESULT=-2147221248\n", "HRESULT=0\n"},
    };
    for (const LineProtocol& p : protocols) {
        SCOPED_TRACE(p.name);
        thePasswordGuard.Reset();
        m_log.Clear();
        for (uint32_t i = 0; i < CPasswordGuard::kFailuresPerAddress; ++i)
            ASSERT_NE(Attempt(p.make(), "127.0.0.1", p.wrong, p.refusal).find(p.refusal), std::string::npos);
        EXPECT_EQ(m_log.CountContaining("Logons from 127.0.0.1 are refused"), 0);

        // The right password from the guessing address is refused unchecked...
        std::string held = Attempt(p.make(), "127.0.0.1", p.right, p.success);
        EXPECT_NE(held.find(p.refusal), std::string::npos) << held;
        EXPECT_EQ(held.find(p.success), std::string::npos) << held;
        EXPECT_EQ(m_log.CountContaining("Logons from 127.0.0.1 are refused without a password check for 60 seconds"),
                  1);
        // ...from another address it passes at once...
        std::string other = Attempt(p.make(), "127.0.0.2", p.right, p.success);
        EXPECT_NE(other.find(p.success), std::string::npos) << other;
        theUserList.LogoutByName("Bob");
        // ...and a minute later from the first address too.
        ClockAdvance(CPasswordGuard::kWindowSeconds);
        std::string later = Attempt(p.make(), "127.0.0.1", p.right, p.success);
        EXPECT_NE(later.find(p.success), std::string::npos) << later;
        theUserList.LogoutByName("Bob");
    }
}

}  // namespace
