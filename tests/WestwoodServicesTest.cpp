// The Westwood server list and nick registration in process: loopback clients
// talk to connections accepted by real service listeners in the test's own
// pump, with the real users online and account storage behind them; a nick
// registered here then logs on to the Westwood chat.
#include "protocols/WestwoodListener.h"
#include "protocols/WestwoodListeners.h"
#include "protocols/WestwoodRegister.h"
#include "protocols/WestwoodServerList.h"
#include "protocols/WestwoodServiceListener.h"

#include "foundation/AddressDetect.h"
#include "foundation/DescriptorShare.h"
#include "foundation/PasswordHash.h"
#include "foundation/Registry.h"
#include "foundation/ServerConfig.h"
#include "foundation/SocketManager.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/UnreachableMainServer.h"
#include "tests/support/UserListPumpTest.h"
#include "world/ChannelList.h"
#include "world/User.h"
#include "world/UserEvents.h"
#include "world/UserList.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const std::string kRefusalMessage =
    "This nick is already in use. If you used this nick already to connect to Velk using Blizzard games, you need "
    "to give the same password you used for the Blizzard games. If you used a password longer than 8 chars you "
    "need to change the password to a 8 char long one frist.";

std::string Success(const std::string& nick, const std::string& pass)
{
    return "HRESULT=0\nMessage=The nick can now be used for all Velk Supported games. Have Fun!\nNewNick=" + nick +
           "\nNewPass=" + pass + "\nAge=((Age))\nConsent=((Consent))\nEND\n";
}

std::string Refusal(const std::string& nick, const std::string& pass, const std::string& message = kRefusalMessage)
{
    return "HRESULT=-2147221248\nMessage=" + message + "\nNewNick=" + nick + "\nNewPass=" + pass +
           "\nAge=((Age))\nConsent=((Consent))\nEND\n";
}

std::string GetNickRequest(const std::string& nick, const std::string& pass)
{
    return "request=apireg_getnick\r\nnewnick=" + nick + "\r\nnewpass=" + pass + "\r\nend\r\n";
}

std::vector<uint8_t> HashOf(const std::string& text)
{
    std::vector<uint8_t> hash(kPasswordHashSize);
    HashPassword(text.data(), text.size(), hash.data());
    return hash;
}

class WestwoodServicesTest : public UserListPumpTest {
protected:
    void SetUp() override
    {
        UserListPumpTest::SetUp();
        setenv("VELK_REGISTRY", (m_dir / "velk.reg").c_str(), 1);
        unsetenv("VELK_WESTWOOD_CHAT_HOST");
        theConfig.m_bPublishServer = 0;
        m_serverList = new CWestwoodServiceListener(
            []() -> CLineConnection* { return new CServerServerConnection; }, "ServerServer");
        ASSERT_TRUE(m_serverList->Listen(0, "127.0.0.1"));
        m_register = new CWestwoodServiceListener(
            []() -> CLineConnection* { return new CWestwoodRegisterConnection; }, "Register");
        ASSERT_TRUE(m_register->Listen(0, "127.0.0.1"));
    }

    void TearDown() override
    {
        for (int fd : m_fds)
            CloseClient(fd);
        SetAtomicWriteFault(nullptr);
        theConfig.m_bPublishServer = 0;
        theUserHooks = {};
        UserListPumpTest::TearDown();
        theChannelList.Reset();
        unsetenv("VELK_REGISTRY");
        ClockReset();
    }

    struct Peer {
        int fd = -1;
        std::string received;
    };

    Peer Connect(CNetSocket& listener)
    {
        Peer peer;
        peer.fd = ConnectClient(LocalPort(listener));
        m_fds.push_back(peer.fd);
        const size_t before = theSocketManager.GetCount();
        EXPECT_TRUE(PumpUntil([&] { return theSocketManager.GetCount() > before; }));
        return peer;
    }

    // Reads what is there; TRUE when the server has closed its sending side.
    static bool Drain(Peer& peer)
    {
        char buffer[8192];
        for (;;) {
            ssize_t n = recv(peer.fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                peer.received.append(buffer, static_cast<size_t>(n));
                continue;
            }
            return n == 0 || (n < 0 && errno != EAGAIN);
        }
    }

    bool AwaitShutdown(Peer& peer)
    {
        return PumpUntil([&] { return Drain(peer); });
    }

    void Type(Peer& peer, const std::string& bytes)
    {
        ASSERT_TRUE(SendAll(peer.fd, bytes));
        PumpTimes(20);
    }

    // The whole answer of the registration to one request block.
    std::string Register(const std::string& bytes)
    {
        Peer peer = Connect(*m_register);
        Type(peer, bytes);
        EXPECT_TRUE(AwaitShutdown(peer)) << peer.received;
        return peer.received;
    }

    // The registration connection of that handle while it waits, else NULL.
    static CWestwoodRegisterConnection* WaitingRegistration(uint32_t handle)
    {
        auto* connection = dynamic_cast<CWestwoodRegisterConnection*>(
            theSocketManager.FindSocket(static_cast<SOCKET>(handle), SOCKET_KIND_WWREGISTER));
        return connection && connection->IsWaiting() ? connection : nullptr;
    }

    static std::string StoredWestwoodPassword(const std::string& name)
    {
        CUser* account = theUserList.LoadUser(name);
        if (!account)
            return "<none>";
        std::string text = account->GetRecord("WW\\Password");
        theUserList.ReleaseUser(account);
        return text;
    }

    CWestwoodServiceListener* m_serverList = nullptr;
    CWestwoodServiceListener* m_register = nullptr;
    std::vector<int> m_fds;
};

TEST_F(WestwoodServicesTest, ServerListAnswersAnyRequestWithTheSixLines)
{
    const std::string local = DetectLocalAddress();
    const std::string expected =
        ".irc.westwood.com 602 UserName :Update record non-existant\r\n"
        ":irc.westwood.com 610 UserName 1\r\n"
        ":irc.westwood.com 605 UserName :" + local + " 4000 'Live chat server' -8 36.1083 -115.0582\r\n"
        ":irc.westwood.com 608 UserName :" + local + " 4001 'Gameres server' -8 36.1083 -115.0582\r\n"
        ":irc.westwood.com 609 UserName :" + local + " 4002 'Ladder server' -8 36.1083 -115.0582\r\n"
        ":irc.westwood.com 607 UserName :goodbye\r\n";
    for (const std::string& request : {std::string("x"), std::string("whereto 1 2\r\n"), std::string(2000, 'q')}) {
        Peer peer = Connect(*m_serverList);
        Type(peer, request);
        ASSERT_TRUE(AwaitShutdown(peer));
        EXPECT_EQ(peer.received, expected) << request.size();
    }
    EXPECT_EQ(m_log.Count("ServerServer Connection from 127.0.0.1."), 3);
    EXPECT_EQ(m_log.Count("Sent serverlist"), 3);

    // Addresses from the registry and the host name from the environment.
    CRegistry registry(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(registry.SetString("SOFTWARE\\Velk", "WW ServerServer", "10.0.0.1"));
    ASSERT_TRUE(registry.SetString("SOFTWARE\\Velk", "WW LadderServer", "ladder.example"));
    setenv("VELK_WESTWOOD_CHAT_HOST", "chat.example", 1);
    Peer peer = Connect(*m_serverList);
    Type(peer, "?");
    ASSERT_TRUE(AwaitShutdown(peer));
    EXPECT_EQ(peer.received,
              ".chat.example 602 UserName :Update record non-existant\r\n"
              ":chat.example 610 UserName 1\r\n"
              ":chat.example 605 UserName :10.0.0.1 4000 'Live chat server' -8 36.1083 -115.0582\r\n"
              ":chat.example 608 UserName :" + local + " 4001 'Gameres server' -8 36.1083 -115.0582\r\n"
              ":chat.example 609 UserName :ladder.example 4002 'Ladder server' -8 36.1083 -115.0582\r\n"
              ":chat.example 607 UserName :goodbye\r\n");
}

TEST_F(WestwoodServicesTest, ConnectionsPastTheUsableDescriptorsAreClosedAtOnce)
{
    theDescriptorShare.SetUsableLimitForTest(SocketOpenCount());  // every one in use
    for (CWestwoodServiceListener* listener : {m_serverList, m_register}) {
        Peer peer;
        peer.fd = ConnectClient(LocalPort(*listener));
        m_fds.push_back(peer.fd);
        ASSERT_TRUE(AwaitShutdown(peer));
        EXPECT_EQ(peer.received, "");
    }
    EXPECT_EQ(m_log.CountContaining("Connection from 127.0.0.1 refused: all "), 2);
}

TEST_F(WestwoodServicesTest, ServerListConnectionsEndWithTheClientOrTheirDeadline)
{
    const size_t idle = theSocketManager.GetCount();
    // Closed without a word: nothing sent, the object gone.
    Peer silent = Connect(*m_serverList);
    CloseClient(silent.fd);
    std::erase(m_fds, silent.fd);
    ASSERT_TRUE(PumpUntil([&] { return theSocketManager.GetCount() == idle; }));
    EXPECT_EQ(m_log.Count("Gone"), 1);
    EXPECT_EQ(m_log.Count("Sent serverlist"), 0);

    // A client that never sends is closed after 60 seconds.
    ClockFreeze(1000000);
    Peer idler = Connect(*m_serverList);
    ClockAdvance(60);
    PumpTimes(5);
    EXPECT_GT(theSocketManager.GetCount(), idle);
    ClockAdvance(1);
    ASSERT_TRUE(AwaitShutdown(idler));
    EXPECT_EQ(idler.received, "");
    EXPECT_EQ(theSocketManager.GetCount(), idle);
}

TEST_F(WestwoodServicesTest, RegisteredNickLogsOnToTheChat)
{
    const size_t idle = theSocketManager.GetCount();
    EXPECT_EQ(Register(GetNickRequest("Alice", "Secret12")), Success("Alice", "Secret12"));
    EXPECT_EQ(m_log.Count("Register Connection from 127.0.0.1."), 1);
    // The client's close ends the connection.
    for (int fd : m_fds)
        CloseClient(fd);
    m_fds.clear();
    ASSERT_TRUE(PumpUntil([&] { return theSocketManager.GetCount() == idle; }));
    EXPECT_EQ(m_log.Count("Closing"), 1);
    EXPECT_EQ(m_log.Count("Register gone"), 1);
    EXPECT_EQ(StoredWestwoodPassword("Alice"), EncodeWestwoodPassword("Secret12"));
    // The account is an ordinary one: its hash is that of the lower-cased password.
    CUser* account = theUserList.LoadUser("Alice");
    ASSERT_NE(account, nullptr);
    EXPECT_TRUE(account->CheckPasswordHash(HashOf("secret12").data()));
    theUserList.ReleaseUser(account);

    theChannelList.Reset();
    CWestwoodListener chat;
    ASSERT_TRUE(chat.Listen(0, "127.0.0.1"));
    Peer peer = Connect(chat);
    Type(peer, "CVERS 11015 9472\r\nNICK Alice\r\napgar " + EncodeWestwoodPassword("Secret12") +
                   "\r\nSETOPT 17,32\r\nUSER UserName HostName irc.westwood.com :RealName\r\n");
    ASSERT_TRUE(PumpUntil([&] {
        Drain(peer);
        return peer.received.find(" 376 Alice ") != std::string::npos;
    })) << peer.received;
    EXPECT_NE(theUserList.FindUser("Alice"), nullptr);
}

TEST_F(WestwoodServicesTest, ExistingAccountsNeedTheirPassword)
{
    EXPECT_TRUE(theUserList.CreateAccount("Bob", HashOf("hunter2").data()));
    // Another password: refused, nothing changed.
    EXPECT_EQ(Register(GetNickRequest("bob", "other")), Refusal("bob", "other"));
    EXPECT_EQ(StoredWestwoodPassword("Bob"), "");
    // The same password in other letters: the Westwood password is added.
    EXPECT_EQ(Register(GetNickRequest("BOB", "Hunter2")), Success("BOB", "Hunter2"));
    EXPECT_EQ(StoredWestwoodPassword("Bob"), EncodeWestwoodPassword("Hunter2"));
    // Registered again with the same password in yet other letters: a new text.
    EXPECT_EQ(Register(GetNickRequest("Bob", "HUNTER2")), Success("Bob", "HUNTER2"));
    EXPECT_EQ(StoredWestwoodPassword("Bob"), EncodeWestwoodPassword("HUNTER2"));
}

// A registration is answered with success only once it is stored: on a full
// disk a new nick is refused and created nowhere, and an existing account
// keeps its old Westwood password.
TEST_F(WestwoodServicesTest, RegistrationsThatCannotBeStoredAreRefused)
{
    EXPECT_TRUE(theUserList.CreateAccount("Bob", HashOf("hunter2").data()));
    SetAtomicWriteFault([](const std::string&) { return ENOSPC; });
    const std::string notStored = "The nick could not be stored. Please try again later.";
    EXPECT_EQ(Register(GetNickRequest("Carl", "pw")), Refusal("Carl", "pw", notStored));
    EXPECT_EQ(Register(GetNickRequest("Bob", "hunter2")), Refusal("Bob", "hunter2", notStored));
    SetAtomicWriteFault(nullptr);
    EXPECT_FALSE(theUserList.AccountExists("Carl"));
    EXPECT_EQ(StoredWestwoodPassword("Bob"), "");
    EXPECT_EQ(m_log.Count("The nick Bob was not registered: it could not be stored"), 1);
    EXPECT_EQ(m_log.Count("Account Carl was not created: it could not be stored"), 1);
}

// A client that knows the password registers its nick again and again: on a
// full disk each try fails, and its lines (the store's own and the
// registration's) are bounded for the client's address.
TEST_F(WestwoodServicesTest, RegistrationsThatCannotBeStoredAgainAndAgainWriteBoundedLines)
{
    EXPECT_TRUE(theUserList.CreateAccount("Bob", HashOf("hunter2").data()));
    SetAtomicWriteFault([](const std::string&) { return ENOSPC; });
    m_log.Clear();
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(Register(GetNickRequest("Bob", "hunter2")),
                  Refusal("Bob", "hunter2", "The nick could not be stored. Please try again later."));
    ExpectBoundedLines(m_log, {"The nick Bob was not registered: it could not be stored"}, "nick registration",
                       "127.0.0.1");
    ExpectBoundedLines(m_log, {"Could not save Bob("}, "account save", "127.0.0.1");
}

// A nick registered while its account is online stays registered when that
// session saves the account later.
TEST_F(WestwoodServicesTest, RegistrationOfAnOnlineAccountOutlivesTheSession)
{
    EXPECT_TRUE(theUserList.CreateAccount("Bob", HashOf("hunter2").data()));
    CBufferedConnection session;
    CUser* online = theUserList.Login("Bob", &session, "127.0.0.1");
    ASSERT_NE(online, nullptr);
    online->SetRecord("profile\\location", "Here");  // a change the session saves at its logout
    EXPECT_EQ(Register(GetNickRequest("Bob", "hunter2")), Success("Bob", "hunter2"));
    theUserList.Logout(&session);
    EXPECT_EQ(StoredWestwoodPassword("Bob"), EncodeWestwoodPassword("hunter2"));
}

TEST_F(WestwoodServicesTest, InvalidNicksAndEmptyPasswordsAreRefusedAndCreateNothing)
{
    const std::string passwordRequired = "A password is required.";
    const struct {
        std::string nick, pass, message;
    } cases[] = {
        {"", "pw", kRefusalMessage},
        {".hidden", "pw", kRefusalMessage},
        {"a/b", "pw", kRefusalMessage},
        {"a b", "pw", kRefusalMessage},
        {std::string(32, 'n'), "pw", kRefusalMessage},
        {"..\\evil", "pw", kRefusalMessage},
        // No account that anyone could log on to; the refusal says why.
        {"Ok", "", passwordRequired},
        {"Bob", "", passwordRequired},
    };
    EXPECT_TRUE(theUserList.CreateAccount("Bob", HashOf("").data()));
    for (const auto& c : cases) {
        EXPECT_EQ(Register(GetNickRequest(c.nick, c.pass)), Refusal(c.nick, c.pass, c.message)) << c.nick;
        EXPECT_EQ(theUserList.AccountExists(c.nick), c.nick == "Bob") << c.nick;
    }
    EXPECT_EQ(StoredWestwoodPassword("Bob"), "");
}

TEST_F(WestwoodServicesTest, NetworkedRegistrationSendsTheChangedAccountAsAnUpdate)
{
    EXPECT_TRUE(theUserList.CreateAccount("Bob", HashOf("hunter2").data()));
    theConfig.m_bPublishServer = 1;
    static std::vector<std::string> sent;
    sent.clear();
    // (Loading a file account on a networked server sends it as a user record
    // of its own; that is the storage's, not the registration's.)
    theUserHooks.sendUpdateUser = [](CUser& user) {
        sent.push_back(user.GetName() + " " + user.GetRecord("WW\\Password"));
    };

    EXPECT_EQ(Register(GetNickRequest("Bob", "other")), Refusal("Bob", "other"));
    EXPECT_EQ(sent, std::vector<std::string>{}) << "a refusal changes and sends nothing";
    EXPECT_EQ(Register(GetNickRequest("Bob", "Hunter2")), Success("Bob", "Hunter2"));
    EXPECT_EQ(sent, std::vector<std::string>{"Bob " + EncodeWestwoodPassword("Hunter2")});
}

TEST_F(WestwoodServicesTest, RequestLinesAreReadByKeyWithoutCase)
{
    // Age question with upper-case keys and values, CR-less lines, junk lines between.
    EXPECT_EQ(Register("REQUEST=APIREG_AGEVERIFY\nnoequals\n=\n\nfoo=bar\nEnd=\n"),
              "HRESULT=0\nMessage=((Message))\nNewNick=((NewNick))\nNewPass=((NewPass))\nAge=29\nConsent=0\nEND\n");
    // The last value of a key counts; a value may hold '='.
    EXPECT_EQ(Register("Request=apireg_getnick\nNewNick=First\nNEWNICK=Carol\nnewpass=a=b\nEND\n"),
              Success("Carol", "a=b"));
    EXPECT_TRUE(theUserList.AccountExists("Carol"));
    EXPECT_FALSE(theUserList.AccountExists("First"));

    // No "end", or an unknown request: no reply, the connection stays.
    for (const std::string& block : {GetNickRequest("Dave", "pw").substr(0, 40), std::string("request=other\nend\n")}) {
        Peer peer = Connect(*m_register);
        Type(peer, block);
        PumpTimes(20);
        EXPECT_FALSE(Drain(peer));
        EXPECT_EQ(peer.received, "");
    }
    EXPECT_FALSE(theUserList.AccountExists("Dave"));

    // A line that never ends closes the connection.
    Peer flood = Connect(*m_register);
    Type(flood, std::string(5000, 'x'));
    EXPECT_TRUE(AwaitShutdown(flood));
    EXPECT_EQ(flood.received, "");
}

TEST_F(WestwoodServicesTest, WestwoodPasswordEncoding)
{
    EXPECT_EQ(EncodeWestwoodPassword(""), "aaaaaaaa");
    // Worked by hand: "ab" -> c='a'(97, odd): (194 & 0) = 0; c='b'(98, even): 98 ^ 'b' = 0.
    EXPECT_EQ(EncodeWestwoodPassword("ab"), "aaaaaaaa");
    // "b": 98 ^ 0 = 98, 98 & 63 = 34 -> 'I'.
    EXPECT_EQ(EncodeWestwoodPassword("b"), "Iaaaaaaa");
    // "ba": 'b' ^ 0 -> 'I'; 'a' odd: 194 & 'a'(97) = 0 -> 'a'.
    EXPECT_EQ(EncodeWestwoodPassword("ba"), "Iaaaaaaa");
    EXPECT_EQ(EncodeWestwoodPassword("Passw0rd"), "qaIGMdbf");
    EXPECT_EQ(EncodeWestwoodPassword("abcdefgh1234"), EncodeWestwoodPassword("abcdefgh"));
    EXPECT_EQ(EncodeWestwoodPassword("abcdefgh1234"), EncodeWestwoodPassword("abcdefghXYZW"));
    EXPECT_EQ(EncodeWestwoodPassword("Hunter2"), "iICraCha");
    EXPECT_EQ(EncodeWestwoodPassword("hunter2"), "OICraCha");
    for (const char* text : {"x", "Passw0rd", "longer than eight", "\x7f\x80\xff"})
        EXPECT_EQ(EncodeWestwoodPassword(text).size(), 8u);
}

TEST_F(WestwoodServicesTest, NetworkedRegistrationWaitsForTheMainServer)
{
    ClockFreeze(1000000);
    theConfig.m_bPublishServer = 1;
    static std::vector<std::pair<std::string, uint32_t>> asked;
    asked.clear();
    theUserListHooks.requestUser = [](const std::string& name, uint32_t waiting, COutsider*) {
        asked.emplace_back(name, waiting);
        return true;
    };

    struct {
        RequestAnswer answer;
        std::string nick;
        bool storedMeanwhile;
        bool success;
        bool exists;
    } cases[] = {
        {RequestAnswer::NotFound, "Erin", false, true, true},
        {RequestAnswer::Found, "Frank", true, true, true},
        {RequestAnswer::Failed, "Gina", false, false, false},
        // Found, but the record never arrived: refused, nothing created, not asked again.
        {RequestAnswer::Found, "Hank", false, false, false},
    };
    for (const auto& c : cases) {
        asked.clear();
        Peer peer = Connect(*m_register);
        Type(peer, GetNickRequest(c.nick, "pw"));
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].first, c.nick);
        CWestwoodRegisterConnection* waiting = WaitingRegistration(asked[0].second);
        ASSERT_NE(waiting, nullptr) << c.nick;
        EXPECT_FALSE(Drain(peer));
        EXPECT_EQ(peer.received, "");
        // A second "end" while waiting asks nothing more.
        Type(peer, "end\n");
        EXPECT_EQ(asked.size(), 1u);

        if (c.storedMeanwhile) {
            EXPECT_TRUE(theUserList.CreateAccount(c.nick, HashOf("pw").data()));
        }
        // An answer for another name does not resume it.
        CWestwoodRegisterConnection::ResumeRegistration(asked[0].second, "Somebody", RequestAnswer::NotFound);
        EXPECT_EQ(WaitingRegistration(asked[0].second), waiting);
        CWestwoodRegisterConnection::ResumeRegistration(asked[0].second, c.nick, c.answer);
        ASSERT_TRUE(AwaitShutdown(peer)) << c.nick;
        EXPECT_EQ(peer.received, c.success ? Success(c.nick, "pw") : Refusal(c.nick, "pw")) << c.nick;
        EXPECT_EQ(theUserList.AccountExists(c.nick), c.exists) << c.nick;
        EXPECT_EQ(asked.size(), 1u) << c.nick;
        if (c.success) {
            EXPECT_EQ(StoredWestwoodPassword(c.nick), EncodeWestwoodPassword("pw"));
        }
    }

    // The connection has gone before the answer: nothing happens.
    asked.clear();
    Peer gone = Connect(*m_register);
    Type(gone, GetNickRequest("Ivan", "pw"));
    ASSERT_EQ(asked.size(), 1u);
    const size_t idle = theSocketManager.GetCount() - 1;
    CloseClient(gone.fd);
    std::erase(m_fds, gone.fd);
    ASSERT_TRUE(PumpUntil([&] { return theSocketManager.GetCount() == idle; }));
    CWestwoodRegisterConnection::ResumeRegistration(asked[0].second, "Ivan", RequestAnswer::NotFound);
    EXPECT_FALSE(theUserList.AccountExists("Ivan"));
}

// A networked server registers a new nick only once the main server said it
// has none: when it cannot be asked, the registration is refused at once. An
// existing account needs no answer from the main server.
TEST_F(WestwoodServicesTest, ANetworkedServerThatCannotAskTheMainServerCreatesNothing)
{
    theConfig.m_bPublishServer = 1;
    EXPECT_TRUE(theUserList.CreateAccount("Bob", HashOf("hunter2").data()));
    for (const UnreachableMainServer& c : kUnreachableMainServers) {
        SCOPED_TRACE(c.what);
        theUserListHooks.requestUser = c.requestUser;
        m_log.Clear();
        EXPECT_EQ(Register(GetNickRequest("Newcomer", "pw")),
                  Refusal("Newcomer", "pw", "The network cannot be reached to register a new nick. Please try again later."));
        EXPECT_FALSE(theUserList.AccountExists("Newcomer"));
        EXPECT_EQ(m_log.Count("Account Newcomer not created: the mainserver cannot be asked"), 1);
        EXPECT_EQ(Register(GetNickRequest("Bob", "hunter2")), Success("Bob", "hunter2"));
    }
}

// A burst of clients finds room in each Westwood listener's queue at once,
// and one poll takes many of them in.
TEST_F(WestwoodServicesTest, EachListenerTakesABurstOfConnections)
{
    constexpr size_t kBurst = 100;
    CWestwoodListener* chat = new CWestwoodListener;  // the pump deletes it at the end
    ASSERT_TRUE(chat->Listen(0, "127.0.0.1"));
    for (CNetSocket* listener : {static_cast<CNetSocket*>(chat), static_cast<CNetSocket*>(m_serverList),
                                 static_cast<CNetSocket*>(m_register)}) {
        const size_t idle = theSocketManager.GetCount();
        std::vector<pollfd> clients;
        for (size_t i = 0; i < kBurst; ++i)
            clients.push_back({ConnectClientNonBlocking(LocalPort(*listener)), POLLOUT, 0});
        // Nobody accepts yet: a connect completes only while the queue has room for it.
        size_t connected = 0;
        for (int waited = 0; waited < 10000 && connected < kBurst; waited += 10) {
            poll(clients.data(), clients.size(), 10);
            connected = std::count_if(clients.begin(), clients.end(), [](const pollfd& p) {
                return (p.revents & POLLOUT) != 0;
            });
        }
        EXPECT_EQ(connected, kBurst);

        theSocketManager.Poll();
        EXPECT_EQ(theSocketManager.GetCount() - idle, static_cast<size_t>(CNetSocket::kAcceptsPerEvent));

        for (const pollfd& p : clients)
            close(p.fd);
        ASSERT_TRUE(PumpUntil([&] { return theSocketManager.GetCount() == idle; }));
    }
}

TEST_F(WestwoodServicesTest, StartUpOpensTheServiceListeners)
{
    for (const char* port : {"VELK_WESTWOOD_PORT", "VELK_WESTWOOD_SERVERLIST_PORT", "VELK_WESTWOOD_REGISTER_PORT"})
        setenv(port, "0", 1);
    OpenWestwoodListeners();
    ASSERT_NE(GetServerListListener(), nullptr);
    ASSERT_NE(GetRegisterListener(), nullptr);
    EXPECT_NE(LocalPort(*GetServerListListener()), 0);
    EXPECT_TRUE(GetRegisterListener()->IsPersistent());
    // Registration through the listener the start-up opened.
    Peer peer = Connect(*GetRegisterListener());
    Type(peer, GetNickRequest("Judy", "pw"));
    ASSERT_TRUE(AwaitShutdown(peer));
    EXPECT_EQ(peer.received, Success("Judy", "pw"));

    // Ports already taken: logged, the objects stay.
    setenv("VELK_WESTWOOD_SERVERLIST_PORT", std::to_string(LocalPort(*m_serverList)).c_str(), 1);
    setenv("VELK_WESTWOOD_REGISTER_PORT", std::to_string(LocalPort(*m_register)).c_str(), 1);
    theUserList.Reset();
    CloseWestwoodListeners();
    OpenWestwoodListeners();
    EXPECT_EQ(m_log.Count("Error setting up WWServer-Listener"), 1);
    EXPECT_EQ(m_log.Count("Error setting up WWRegister-Listener"), 1);
    EXPECT_NE(GetRegisterListener(), nullptr);
    CloseWestwoodListeners();
    for (const char* port : {"VELK_WESTWOOD_PORT", "VELK_WESTWOOD_SERVERLIST_PORT", "VELK_WESTWOOD_REGISTER_PORT"})
        unsetenv(port);
}

}  // namespace
