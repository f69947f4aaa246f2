// How many accounts one address may create: the limit's own windows on a
// frozen clock (a minute, an hour, a clock set back, many addresses), and
// every way a peer creates an account in the real velksvc, which all count
// into one share per address.
#include "foundation/CreationLimit.h"
#include "platform/Clock.h"
#include "tests/support/BnetTestClient.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/ServerProcess.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace {

class CreationLimitTest : public FrozenClockLogTest {
protected:
    // Creations of new names from the address; how many were admitted.
    int Create(const std::string& address, int times)
    {
        int admitted = 0;
        for (int i = 0; i < times; ++i)
            admitted += m_limit.MayCreate(address, "Name" + std::to_string(m_next++));
        return admitted;
    }

    int Count(const std::string& text) const { return m_log.CountContaining(text); }

    CCreationLimit m_limit;
    int m_next = 0;
};

TEST_F(CreationLimitTest, ThirtyTwoWithinAnyMinuteThenOnlyAsTheOldestAge)
{
    // Half at the start, half nine seconds later: a LAN of newcomers gets them all.
    EXPECT_EQ(Create("10.0.0.1", 16), 16);
    ClockAdvance(9);
    EXPECT_EQ(Create("10.0.0.1", 16), 16);
    EXPECT_FALSE(m_limit.MayCreate("10.0.0.1", "Extra"));
    EXPECT_FALSE(m_limit.MayCreate("10.0.0.1", "Again"));
    EXPECT_EQ(Count("Account Extra not created: 32 accounts were created from 10.0.0.1 within a minute; further "
                    "ones are refused for 51 seconds"),
              1);
    EXPECT_EQ(m_log.Lines().size(), 1u) << "one line for the whole stretch";
    EXPECT_EQ(Create("10.0.0.2", 32), 32) << "another address is never held up";

    ClockAdvance(50);
    EXPECT_EQ(Create("10.0.0.1", 1), 0);
    ClockAdvance(1);
    // The first half has aged out of the minute, the second has not.
    EXPECT_EQ(Create("10.0.0.1", 17), 16);
    EXPECT_EQ(Count("further ones are refused for 9 seconds"), 1) << "a new stretch writes its own line";
}

TEST_F(CreationLimitTest, TwoHundredFiftySixWithinAnyHour)
{
    // A minute's share every minute for eight minutes: the hour's share.
    for (int minute = 0; minute < 8; ++minute, ClockAdvance(60))
        ASSERT_EQ(Create("10.0.0.1", 32), 32) << "minute " << minute;
    EXPECT_EQ(Create("10.0.0.1", 1), 0);
    EXPECT_EQ(Count("256 accounts were created from 10.0.0.1 within an hour; further ones are refused for 3120 "
                    "seconds"),
              1);
    ClockFreeze(kStart + CCreationLimit::kHour - 1);
    EXPECT_EQ(Create("10.0.0.1", 1), 0);
    ClockAdvance(1);
    EXPECT_EQ(Create("10.0.0.1", 33), 32) << "the first minute's creations are an hour old";
}

TEST_F(CreationLimitTest, AClockSetBackHoldsAnAddressNoLongerThanAMinute)
{
    EXPECT_EQ(Create("10.0.0.1", 32), 32);
    ClockFreeze(kStart - 86400);
    EXPECT_EQ(Create("10.0.0.1", 1), 0);
    ClockAdvance(CCreationLimit::kMinute);
    EXPECT_EQ(Create("10.0.0.1", 1), 1);
}

TEST_F(CreationLimitTest, MemoryStaysBoundedAndForgetsTheAddressesThatCreatedLongestAgo)
{
    auto address = [](size_t i) { return "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) +
                                         "." + std::to_string(i % 256); };
    ASSERT_EQ(Create(address(0), 32), 32);
    for (size_t i = 1; i <= CCreationLimit::kMaxAddresses; ++i)
        ASSERT_TRUE(m_limit.MayCreate(address(i), "Name"));
    EXPECT_EQ(m_limit.AddressCount(), CCreationLimit::kMaxAddresses);
    EXPECT_EQ(Count("Accounts are created from more than 4096 addresses: the oldest are forgotten"), 1);
    EXPECT_EQ(Create(address(0), 1), 1) << "the oldest was forgotten first";
    EXPECT_EQ(Create(address(2), 32), 31) << "a younger one was not";

    ClockAdvance(CCreationLimit::kHour);
    EXPECT_EQ(Create("10.255.0.1", 1), 1);
    EXPECT_EQ(m_limit.AddressCount(), 1u) << "addresses whose creations are an hour old are forgotten";
}

// ---- Every way of creating an account, in the real server ----------------

// One creation of a new name from the address: TRUE when the server answered
// "created", FALSE for its refusal, none without an answer.
using CreateFrom = std::function<std::optional<bool>(const char* from, const std::string& name)>;

std::string Le16(uint16_t v)
{
    return {static_cast<char>(v), static_cast<char>(v >> 8)};
}

std::string SdkFrame(uint16_t id, const std::string& payload)
{
    return Le16(id) + Le16(static_cast<uint16_t>(payload.size() + 4)) + payload;
}

// Reads whole SDK messages until one of the id; its first payload word.
std::optional<uint32_t> SdkAnswer(int fd, uint16_t id)
{
    std::string in;
    char buffer[4096];
    for (;;) {
        while (in.size() >= 4) {
            const size_t length = static_cast<uint8_t>(in[2]) | static_cast<uint8_t>(in[3]) << 8;
            if (length < 4 || in.size() < length)
                break;
            const uint16_t got = static_cast<uint16_t>(static_cast<uint8_t>(in[0]) | static_cast<uint8_t>(in[1]) << 8);
            if (got == id && length >= 8)
                return static_cast<uint8_t>(in[4]) | static_cast<uint8_t>(in[5]) << 8 |
                       static_cast<uint8_t>(in[6]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(in[7])) << 24;
            in.erase(0, length);
        }
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return std::nullopt;
        in.append(buffer, static_cast<size_t>(n));
    }
}

// The text the server sends until it closes (or its read time-out).
std::string ReadToClose(int fd)
{
    std::string all;
    char buffer[4096];
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;)
        all.append(buffer, static_cast<size_t>(n));
    return all;
}

TEST(CreationLimitEndToEnd, EveryWayOfCreatingStopsAnAddressAtThirtyTwoAMinute)
{
    constexpr uint16_t kSdkLogin = 2;
    constexpr uint32_t kSdkAccountCreated = 1;
    ServerProcess server;
    server.WriteDefaultConfiguration();
    // Only the errors: the connections' lines of detail would take the peer
    // log's allowance of a minute for all addresses before the refusals come.
    server.SetDWord("Log Level", 0);
    const uint16_t registerPort = UnusedPort();
    ASSERT_TRUE(server.Start({"-d"}, {"VELK_WESTWOOD_REGISTER_PORT=" + std::to_string(registerPort)}))
        << server.Output();
    ASSERT_TRUE(server.WaitForLog("Setup Blizzard and Westwood listener")) << server.Output();

    const CreateFrom battleNet = [&](const char* from, const std::string& name) -> std::optional<bool> {
        BnetTestClient client;
        if (!client.Connect(server.GamePort(), true, from) || !client.Hello())
            return std::nullopt;
        const std::optional<uint32_t> result = client.CreateAccount(name, HuntertwoHash());
        return result ? std::optional<bool>(*result == 1) : std::nullopt;
    };
    const CreateFrom sdk = [&](const char* from, const std::string& name) -> std::optional<bool> {
        const int fd = server.Connect(from);
        std::string field = name;
        field.resize(17, '\0');
        if (fd < 0 || !SendAll(fd, "\x19" + SdkFrame(kSdkLogin, field + "secret" + '\0'))) {
            close(fd);
            return std::nullopt;
        }
        const std::optional<uint32_t> result = SdkAnswer(fd, kSdkLogin);
        close(fd);
        return result ? std::optional<bool>(*result == kSdkAccountCreated) : std::nullopt;
    };
    const CreateFrom westwood = [&](const char* from, const std::string& name) -> std::optional<bool> {
        const int fd = server.Connect(from, registerPort);
        if (fd < 0 || !SendAll(fd, "request=apireg_getnick\nnewnick=" + name + "\nnewpass=secret\nend\n")) {
            close(fd);
            return std::nullopt;
        }
        const std::string answer = ReadToClose(fd);
        close(fd);
        if (answer.find("\nEND\n") == std::string::npos)
            return std::nullopt;
        return answer.find("HRESULT=0\n") == 0;
    };

    const struct {
        const char* way;
        const char* from;
        const char* prefix;
        const CreateFrom& create;
    } ways[] = {
        {"Battle.net account creation", "127.0.0.51", "bnet", battleNet},
        {"an SDK logon of a new name", "127.0.0.52", "sdk", sdk},
        {"a Westwood nick registration", "127.0.0.53", "wwreg", westwood},
    };
    for (const auto& w : ways) {
        SCOPED_TRACE(w.way);
        for (uint32_t i = 0; i < CCreationLimit::kPerMinute; ++i)
            ASSERT_EQ(w.create(w.from, w.prefix + std::to_string(i)), std::optional<bool>(true)) << i;
        const std::string over = w.prefix + std::string("over");
        EXPECT_EQ(w.create(w.from, over), std::optional<bool>(false));
        EXPECT_FALSE(fs::exists(server.Folder() + "/players/" + over));
        EXPECT_EQ(w.create("127.0.0.54", w.prefix + std::string("other")), std::optional<bool>(true))
            << "another address is not held up";
    }
    // One share for every way: the address that used it on one is refused on the others.
    for (const auto& w : ways)
        EXPECT_EQ(w.create("127.0.0.51", w.prefix + std::string("cross")), std::optional<bool>(false)) << w.way;

    const std::string log = server.Log();
    for (const auto& w : ways)
        EXPECT_EQ(CountOf(log, std::string("32 accounts were created from ") + w.from + " within a minute"), 1u)
            << w.way;
    EXPECT_EQ(CountOf(log, "New Player bnet0. created from 127.0.0.51"), 1u);
}

}  // namespace
