/*
 * Starts a separate server process for each test, with the default configuration, proxy support
 * on, the channel quota at zero and whatever Configure adds, and waits for its listener log line.
 * ConnectGameClient runs connect, hello, version-check data, locale and version check in that
 * order, before any logon.
 */
#include "tests/support/ChatServerTest.h"

#include <csignal>
#include <optional>

void ChatServerTest::SetUp()
{
    m_server.WriteDefaultConfiguration();
    m_server.SetDWord("ProxySupport", 1);  // the version-check data comes without waiting for UDP
    m_server.SetDWord("Channel Quota", 0);
    Configure();
    ASSERT_TRUE(m_server.Start()) << m_server.Output();
    ASSERT_TRUE(m_server.WaitForLog("Setup Blizzard and Westwood listener")) << m_server.Output();
}

void ChatServerTest::TearDown()
{
    m_clients.clear();
    m_server.Signal(SIGTERM);
    EXPECT_TRUE(m_server.WaitForExit(m_exitStatus));
}

void ConnectGameClient(BnetTestClient& c, uint16_t port, const char* product)
{
    constexpr uint32_t kExeVersion = 0x01090001;
    EXPECT_TRUE(c.Connect(port));
    EXPECT_TRUE(c.Hello());
    EXPECT_TRUE(c.VersionCheckData("68XI", product).has_value());
    EXPECT_TRUE(c.Locale("Germany"));
    EXPECT_TRUE(c.VersionCheck("68XI", product, 0xC9, kExeVersion).has_value());
}

BnetTestClient& ChatServerTest::NewGameClient(const char* product)
{
    auto client = std::make_unique<BnetTestClient>();
    BnetTestClient& c = *client;
    // The fixture takes ownership before the connection steps run, so the client lives until
    // TearDown even if a step fails. The returned reference stays valid when the vector grows,
    // because the unique_ptr keeps the object in place.
    m_clients.push_back(std::move(client));
    ConnectGameClient(c, m_server.GamePort(), product);
    return c;
}

void ChatServerTest::CreateAndLogOn(BnetTestClient& c, const std::string& name)
{
    // Both replies must be the result word 1. The client token 77 goes into the message and into
    // the proof, which is also computed over the last server token.
    EXPECT_EQ(c.CreateAccount(name, HuntertwoHash()), std::optional<uint32_t>(1));
    EXPECT_EQ(c.Logon(name, 77, c.ServerToken(), LogonProof(77, c.ServerToken(), HuntertwoHash())),
              std::optional<uint32_t>(1));
}
