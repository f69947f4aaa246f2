/*
 * Drives the global socket pump theSocketManager through real loopback sockets and checks how it
 * dispatches hooks, deadlines, deferred sends and deletions. Recorder counts every hook call and
 * can run a callback set by the test in place of its default read. Listener accepts each pending
 * connection into a new Recorder. The fixture builds on PumpTest and adds a listener on an
 * ephemeral port and loopback datagram sockets, with one sender made on first use and shared by
 * all Datagram calls. Tests create sockets with new and leave them to the pump, which deletes them
 * on DeleteLater, Shutdown or end of stream; g_liveRecorders shows how many still exist.
 */
#include "foundation/BufferedConnection.h"
#include "foundation/SocketManager.h"
#include "platform/Clock.h"
#include "platform/NetErrors.h"
#include "tests/support/NetTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <set>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Raised by each Recorder constructor and lowered by its destructor, so a test can tell whether
// the pump really deleted the sockets handed to it.
int g_liveRecorders = 0;

// Records every hook call; on end of stream it closes and hands itself to the
// pump for deletion, as connections do.
class Recorder : public CNetSocket {
public:
    explicit Recorder(std::vector<std::string>* journal = nullptr, std::string name = {})
        : m_journal(journal), m_name(std::move(name))
    {
        ++g_liveRecorders;
    }
    ~Recorder() override { --g_liveRecorders; }

    // While this returns true the pump calls OnReceive in every poll, even when no data is
    // waiting.
    bool HasPendingWork() override { return m_pending; }
    void OnReceive(int) override
    {
        ++receives;
        if (m_journal)
            m_journal->push_back(m_name);
        // A test callback takes the place of the default read entirely, so the hook then neither
        // reads nor closes the socket itself.
        if (onReceive) {
            onReceive();
            return;
        }
        char buf[256];
        // At most 256 bytes are read per event; longer input comes over further OnReceive calls
        // and is appended to data.
        int n = Receive(buf, sizeof buf, 0);
        if (n > 0)
            data.append(buf, static_cast<size_t>(n));
        else if (n == 0 || GetLastSocketError() != WSAEWOULDBLOCK) {
            // Zero means the peer ended the stream, and any other error except would-block is
            // fatal. Either way the socket closes and hands itself to the pump to delete, so
            // nothing may touch it after this. A would-block result leaves it open for the next
            // event.
            Close();
            theSocketManager.DeleteLater(this);
        }
    }
    void OnSend(int) override
    {
        ++sends;
        if (onSend)
            onSend();
    }
    void OnAccept(int) override { ++accepts; }
    void OnClose(int error) override
    {
        ++closes;
        closeError = error;
    }
    void OnConnect(int error) override
    {
        ++connects;
        connectError = error;
        // A failed connect clears the whole mask, so the pump reports nothing more for the dead
        // socket.
        if (error != 0)
            SetEventMask(0);
    }
    void OnTimeout() override
    {
        ++timeouts;
        if (m_journal)
            m_journal->push_back(m_name + " timeout");
        if (onTimeout)
            onTimeout();
    }

    // These wrappers give the tests the protected CNetSocket members. DeferSend returns true when
    // the pump takes the send over for the end of the current pass, and false outside a pass.
    void SetKindForTest(uint32_t kind) { SetKind(kind); }
    void RequestServiceForTest() { RequestService(); }
    bool DeferSendForTest(size_t bytes = 1) { return DeferSend(bytes); }

    bool m_pending = false;
    std::function<void()> onReceive;
    std::function<void()> onTimeout;
    std::function<void()> onSend;
    std::string data;
    int receives = 0, sends = 0, accepts = 0, closes = 0, connects = 0, timeouts = 0;
    // A value of -1 shows the matching hook has not run; the hooks store the error code they were
    // given.
    int connectError = -1, closeError = -1;

private:
    std::vector<std::string>* m_journal;
    std::string m_name;
};

// Accepts every pending connection into a new Recorder.
class Listener : public CNetSocket {
public:
    // Port 0 lets the system choose the port, and mask 0 is given at creation. The result is false
    // if either the create or the listen fails.
    bool Start(int backlog = 128)
    {
        return Create(0, SOCKET_TYPE_STREAM, "127.0.0.1", 0) && Listen(backlog);
    }
    void OnAccept(int) override
    {
        ++acceptEvents;
        // Accepts until Accept fails, so one accept event drains every queued connection. The
        // Recorder made for the failed attempt belongs to no socket and is deleted here.
        for (;;) {
            auto* r = new Recorder;
            if (!Accept(r, &lastPeer, nullptr)) {
                delete r;
                return;
            }
            accepted.push_back(r);
        }
    }
    void OnReceive(int) override { ++receiveEvents; }

    // Raw pointers only: the pump deletes these Recorders. Tests clear the vector once the
    // connections may be gone.
    std::vector<Recorder*> accepted;
    std::string lastPeer;
    int acceptEvents = 0, receiveEvents = 0;
};

class SocketManagerTest : public PumpTest {
protected:
    // A backlog of 4096 leaves room for the 1150 connections queued in the many-connections test.
    // m_port records the port the system chose.
    Listener* StartListener()
    {
        auto* l = new Listener;
        EXPECT_TRUE(l->Start(4096));
        m_port = LocalPort(*l);
        return l;
    }
    // A datagram socket on loopback; a datagram makes it readable at once.
    Recorder* Udp(std::vector<std::string>* journal = nullptr, std::string name = {}, uint32_t mask = FD_READ)
    {
        auto* r = new Recorder(journal, std::move(name));
        EXPECT_TRUE(r->Create(0, SOCKET_TYPE_DATAGRAM, "127.0.0.1", mask));
        return r;
    }
    void Datagram(Recorder* to) { Datagram(LocalPort(*to)); }
    void Datagram(uint16_t port)
    {
        // The sender is made on first use with mask 0, so it asks the pump for no events. Later
        // calls reuse it.
        if (!m_sender)
            m_sender = Udp(nullptr, {}, 0);
        // Each call sends the single byte "d", which the descriptor-reuse test later finds in c's
        // data.
        EXPECT_EQ(m_sender->SendTo("d", 1, port, "127.0.0.1", 0), 1);
    }
    uint16_t m_port = 0;
    Recorder* m_sender = nullptr;
};

TEST_F(SocketManagerTest, ServesMoreThan1100ConnectionsWithDescriptorsAbove1024)
{
    // With 1150 connections and both ends open, the test needs more than 2300 descriptors, so many
    // of them are numbered above 1024.
    constexpr size_t kClients = 1150;
    Listener* listener = StartListener();
    std::vector<int> clients;
    for (size_t i = 0; i < kClients; ++i) {
        int fd = ConnectClientNonBlocking(m_port);
        ASSERT_GE(fd, 0);
        clients.push_back(fd);
        // Pumping twice after every 100 connects lets the listener drain its backlog while the
        // clients come in.
        if (i % 100 == 99)
            PumpTimes(2);
    }
    ASSERT_TRUE(PumpUntil([&] { return listener->accepted.size() == kClients; }));
    EXPECT_GT(OpenDescriptorCount(), 2 * static_cast<int>(kClients));  // server and client ends

    // Distinct handles show that no two accepted connections share an id.
    std::set<SOCKET> ids;
    for (Recorder* r : listener->accepted)
        ids.insert(r->GetHandle());
    EXPECT_EQ(ids.size(), kClients);

    // Client i sends the letter 'a' + i % 26; for example client 27 sends 'b'. Each server end is
    // then checked against its own client.
    for (size_t i = 0; i < kClients; ++i)
        ASSERT_TRUE(SendAll(clients[i], std::string(1, static_cast<char>('a' + i % 26))));
    ASSERT_TRUE(PumpUntil([&] {
        for (Recorder* r : listener->accepted)
            if (r->data.empty())
                return false;
        return true;
    }));
    for (size_t i = 0; i < kClients; ++i)
        EXPECT_EQ(listener->accepted[i]->data, std::string(1, static_cast<char>('a' + i % 26)));

    // Every peer closes: each connection sees its end and is deleted by the pump.
    for (int fd : clients)
        CloseClient(fd);
    // The pump deletes each Recorder after its end of stream, so the pointers are dropped before
    // they can dangle. Only the listener stays registered.
    listener->accepted.clear();
    ASSERT_TRUE(PumpUntil([&] { return theSocketManager.GetCount() == 1; }));
    EXPECT_EQ(g_liveRecorders, 0);
}

TEST_F(SocketManagerTest, ListenerGetsAcceptNotReceiveAndClientDataGetsReceive)
{
    Listener* listener = StartListener();
    // FD_READ on a listening socket must not turn incoming connections into OnReceive calls.
    listener->SetEventMask(FD_ACCEPT | FD_READ);
    int fd = ConnectClient(m_port);
    ASSERT_TRUE(PumpUntil([&] { return listener->accepted.size() == 1; }));
    EXPECT_EQ(listener->receiveEvents, 0);
    EXPECT_EQ(listener->lastPeer, "127.0.0.1");
    Recorder* r = listener->accepted[0];
    // The accepted socket gets read and write interest, not the listener's mask.
    EXPECT_EQ(r->GetEventMask(), FD_READ | FD_WRITE);

    SendAll(fd, "hello");
    ASSERT_TRUE(PumpUntil([&] { return r->data == "hello"; }));
    EXPECT_GE(r->sends, 1);  // FD_WRITE on a writable socket
    CloseClient(fd);
}

TEST_F(SocketManagerTest, NonBlockingConnectReachesOnConnectOnce)
{
    Listener* listener = StartListener();
    // One connect reaches the live listener. The other goes to an unused port and must end with
    // WSAECONNREFUSED.
    struct Case {
        const char* what;
        uint16_t port;
        bool refused;
    } cases[] = {{"completed", m_port, false}, {"refused", UnusedPort(), true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* client = new Recorder;
        ASSERT_TRUE(client->Create(0, SOCKET_TYPE_STREAM, "127.0.0.1", FD_READ));
        ASSERT_TRUE(client->Connect("127.0.0.1", c.port));
        // Connect adds FD_CONNECT to the mask, and the pump removes it once OnConnect has run.
        // That is why ten more polls bring no second call.
        EXPECT_TRUE(client->GetEventMask() & FD_CONNECT);
        ASSERT_TRUE(PumpUntil([&] { return client->connects > 0; }));
        PumpTimes(10);
        EXPECT_EQ(client->connects, 1);
        EXPECT_FALSE(client->GetEventMask() & FD_CONNECT);
        EXPECT_EQ(client->receives, 0);  // a failed connect is not a read
        if (c.refused)
            EXPECT_EQ(client->connectError, WSAECONNREFUSED);
        else
            EXPECT_EQ(client->connectError, 0);
    }
    // Only the completed case leaves a connection for the listener to accept.
    EXPECT_TRUE(PumpUntil([&] { return listener->accepted.size() == 1; }));
}

TEST_F(SocketManagerTest, DeadlineFiresOnceAfterItPassed)
{
    // The frozen clock makes deadlines depend only on ClockAdvance. A timeout of 10 set at
    // 1'000'000 is due at 1'000'010. The poll at that moment does nothing, and the poll at
    // 1'000'011 fires it and resets it to 0.
    ClockFreeze(1'000'000);
    auto* s = new Recorder;
    ASSERT_TRUE(s->Create(0, SOCKET_TYPE_DATAGRAM, "127.0.0.1", 0));
    s->SetTimeout(10);
    ClockAdvance(10);
    theSocketManager.Poll();
    EXPECT_EQ(s->timeouts, 0);  // fires only once the deadline lies in the past
    ClockAdvance(1);
    theSocketManager.Poll();
    EXPECT_EQ(s->timeouts, 1);
    EXPECT_EQ(s->GetTimeout(), 0);
    ClockAdvance(100);
    PumpTimes(3);
    EXPECT_EQ(s->timeouts, 1);
}

TEST_F(SocketManagerTest, HookDeletingItselfAndAnotherSocketDoesNotDerailThePass)
{
    Listener* listener = StartListener();
    std::vector<int> clients;
    for (int i = 0; i < 3; ++i)
        clients.push_back(ConnectClient(m_port));
    ASSERT_TRUE(PumpUntil([&] { return listener->accepted.size() == 3; }));
    Recorder* a = listener->accepted[0];
    Recorder* b = listener->accepted[1];
    Recorder* c = listener->accepted[2];
    // In the same poll, a's hook deletes b, which is also ready, and then deletes itself. The pass
    // must skip both and still serve c.
    a->onReceive = [a, b] {
        delete b;
        delete a;
    };
    for (int fd : clients)
        SendAll(fd, "x");
    // The pause lets the loopback data arrive, so one Poll finds all three sockets readable.
    usleep(5000);
    theSocketManager.Poll();  // all three readable in this one pass
    EXPECT_EQ(c->data, "x");
    EXPECT_EQ(theSocketManager.GetCount(), 2u);  // the listener and c
    EXPECT_EQ(g_liveRecorders, 1);
    for (int fd : clients)
        CloseClient(fd);
}

TEST_F(SocketManagerTest, PendingWorkGetsReceiveEveryPoll)
{
    auto* s = new Recorder;
    ASSERT_TRUE(s->Create(0, SOCKET_TYPE_DATAGRAM, "127.0.0.1", FD_READ));
    s->onReceive = [] {};
    // No data ever arrives, so all five receives come from HasPendingWork alone.
    s->m_pending = true;
    PumpTimes(5);
    EXPECT_EQ(s->receives, 5);
    s->m_pending = false;
    PumpTimes(3);
    EXPECT_EQ(s->receives, 5);
}

TEST_F(SocketManagerTest, MainServerConnectionIsServedAfterTheClients)
{
    std::vector<std::string> journal;
    auto* tracker = new Recorder(&journal, "tracker");
    // The main server socket is registered first, yet the journal shows it served after the plain
    // socket in the same poll.
    tracker->SetKindForTest(SOCKET_KIND_MAINSERVER);
    auto* client = new Recorder(&journal, "client");
    uint16_t ports[2];
    int i = 0;
    for (Recorder* r : {tracker, client}) {
        ASSERT_TRUE(r->Create(0, SOCKET_TYPE_DATAGRAM, "127.0.0.1", FD_READ));
        r->onReceive = [r] {
            char buf[16];
            r->Receive(buf, sizeof buf, 0);
        };
        ports[i++] = LocalPort(*r);
    }
    auto* sender = new Recorder;
    ASSERT_TRUE(sender->Create(0, SOCKET_TYPE_DATAGRAM, "127.0.0.1", 0));
    sender->SendTo("t", 1, ports[0], "127.0.0.1", 0);
    sender->SendTo("c", 1, ports[1], "127.0.0.1", 0);
    usleep(2000);
    theSocketManager.Poll();
    ASSERT_EQ(journal, (std::vector<std::string>{"client", "tracker"}));
}

TEST_F(SocketManagerTest, ThrowingHookIsLoggedAndItsSocketClosedWhileThePumpGoesOn)
{
    // The log line differs between a plain and a main server socket, but the outcome checked is
    // the same for both.
    for (uint32_t kind : {SOCKET_KIND_PLAIN, SOCKET_KIND_MAINSERVER}) {
        SCOPED_TRACE(kind);
        m_log.Clear();
        auto* bad = new Recorder;
        bad->SetKindForTest(kind);
        ASSERT_TRUE(bad->Create(0, SOCKET_TYPE_DATAGRAM, "127.0.0.1", FD_READ));
        bad->onReceive = [] { throw std::runtime_error("parser broke"); };
        // m_pending makes the throwing hook run in the poll even when no data is waiting.
        bad->m_pending = true;
        auto* timed = new Recorder;
        ASSERT_TRUE(timed->Create(0, SOCKET_TYPE_DATAGRAM, "127.0.0.1", 0));
        timed->SetTimeout(-5);  // the exception pass of the same poll still runs
        if (kind == SOCKET_KIND_MAINSERVER) {
            auto* sender = new Recorder;
            ASSERT_TRUE(sender->Create(0, SOCKET_TYPE_DATAGRAM, "127.0.0.1", 0));
            sender->SendTo("x", 1, LocalPort(*bad), "127.0.0.1", 0);
            usleep(2000);
        }
        theSocketManager.Poll();
        EXPECT_EQ(m_log.Count(kind == SOCKET_KIND_MAINSERVER ? "Caught unhandled tracker excpetion."
                                                              : "Caught unhandled excpetion."),
                  1);
        EXPECT_EQ(m_log.CountContaining("parser broke"), 1);
        // The exception closes the socket with error 0 and removes it from the pump, but does not
        // delete it. The test deletes it at the end of each round.
        EXPECT_EQ(bad->closes, 1);
        EXPECT_EQ(bad->closeError, 0);
        EXPECT_FALSE(theSocketManager.IsRegistered(bad));
        EXPECT_EQ(timed->timeouts, 1);
        delete bad;
    }
}

TEST_F(SocketManagerTest, FindSocketOnlyLooksByHandleAndKind)
{
    auto* listener = StartListener();  // not persistent
    int fd = ConnectClient(m_port);
    ASSERT_TRUE(PumpUntil([&] { return listener->accepted.size() == 1; }));
    Recorder* r = listener->accepted[0];
    r->SetKindForTest(SOCKET_KIND_BNET);
    EXPECT_EQ(theSocketManager.FindSocket(r->GetHandle(), SOCKET_KIND_BNET), r);
    // A lookup matches only when both the handle and the kind match.
    EXPECT_EQ(theSocketManager.FindSocket(r->GetHandle(), SOCKET_KIND_WWREGISTER), nullptr);
    EXPECT_EQ(theSocketManager.FindSocket(INVALID_SOCKET, SOCKET_KIND_PLAIN), nullptr);
    EXPECT_EQ(theSocketManager.FindSocket(listener->GetHandle(), SOCKET_KIND_PLAIN), listener);
    EXPECT_TRUE(listener->IsAlive());  // the lookup closed nothing
    EXPECT_EQ(theSocketManager.GetCount(), 2u);

    // A closed connection's id is never handed out again, so it is not found.
    SOCKET old = r->GetHandle();
    r->Close();
    delete r;
    auto* other = new Recorder;
    ASSERT_TRUE(other->Create(0, SOCKET_TYPE_DATAGRAM, "127.0.0.1", 0));
    EXPECT_GT(other->GetHandle(), old);
    other->SetKindForTest(SOCKET_KIND_BNET);
    EXPECT_EQ(theSocketManager.FindSocket(old, SOCKET_KIND_BNET), nullptr);
    CloseClient(fd);
}

TEST_F(SocketManagerTest, FindSocketFollowsTheHandleThroughCreateAndHandOver)
{
    auto* first = new Recorder;
    ASSERT_TRUE(first->Create(0, SOCKET_TYPE_DATAGRAM, "127.0.0.1", FD_READ));
    first->SetKindForTest(SOCKET_KIND_BNET);
    SOCKET handle = first->GetHandle();
    EXPECT_EQ(theSocketManager.FindSocket(handle, SOCKET_KIND_BNET), first);

    // The handle moves to another object, as the game port hands a client on.
    EXPECT_EQ(first->Detach(), handle);
    // Detach returns the handle and removes it from the lookup at once, before any object is
    // deleted.
    EXPECT_EQ(theSocketManager.FindSocket(handle, SOCKET_KIND_BNET), nullptr);
    auto* second = new Recorder;
    second->SetKindForTest(SOCKET_KIND_BNET);
    ASSERT_TRUE(second->Attach(handle, FD_READ));
    EXPECT_EQ(theSocketManager.FindSocket(handle, SOCKET_KIND_BNET), second);
    // Deleting the detached first object leaves the handle, now owned by second, untouched.
    delete first;
    EXPECT_EQ(theSocketManager.FindSocket(handle, SOCKET_KIND_BNET), second);

    // Leaving the pump in any way takes it out of the lookup.
    second->Close();
    EXPECT_EQ(theSocketManager.FindSocket(handle, SOCKET_KIND_BNET), nullptr);
    delete second;
    auto* third = new Recorder;
    ASSERT_TRUE(third->Create(0, SOCKET_TYPE_DATAGRAM, "127.0.0.1", FD_READ));
    SOCKET thirdHandle = third->GetHandle();
    // DeleteLater removes the socket from the lookup at once, before the pump frees the object.
    theSocketManager.DeleteLater(third);
    EXPECT_EQ(theSocketManager.FindSocket(thirdHandle, SOCKET_KIND_PLAIN), nullptr);
    auto* fourth = new Recorder;
    ASSERT_TRUE(fourth->Create(0, SOCKET_TYPE_DATAGRAM, "127.0.0.1", FD_READ));
    SOCKET fourthHandle = fourth->GetHandle();
    // Shutdown empties the lookup along with the pump.
    theSocketManager.Shutdown();
    EXPECT_EQ(theSocketManager.FindSocket(fourthHandle, SOCKET_KIND_PLAIN), nullptr);
}

TEST_F(SocketManagerTest, ShutdownClosesAndDeletesEverySocket)
{
    // The returned pointer is dropped; Shutdown still closes and deletes the listener.
    StartListener();
    for (int i = 0; i < 3; ++i) {
        auto* r = new Recorder;
        ASSERT_TRUE(r->Create(0, SOCKET_TYPE_DATAGRAM, "127.0.0.1", FD_READ));
    }
    auto* retired = new Recorder;
    // This Recorder was never created, so it holds no descriptor, yet Shutdown must still delete
    // it.
    theSocketManager.DeleteLater(retired);
    // The open sockets include the listener and the three datagram sockets. The retired one never
    // opened, so Shutdown closes exactly four.
    size_t open = SocketOpenCount();
    EXPECT_GE(open, 4u);
    theSocketManager.Shutdown();
    EXPECT_EQ(theSocketManager.GetCount(), 0u);
    EXPECT_EQ(g_liveRecorders, 0);
    EXPECT_EQ(SocketOpenCount(), open - 4);
}

TEST_F(SocketManagerTest, CreateSocketFailuresReturnInvalidWithTheError)
{
    auto* s = new Recorder;
    // An address that cannot be parsed fails with EINVAL and leaves the object unregistered. The
    // same object is used again below.
    EXPECT_FALSE(s->Create(0, SOCKET_TYPE_STREAM, "not an address", FD_READ));
    EXPECT_EQ(GetLastSocketError(), EINVAL);
    EXPECT_FALSE(theSocketManager.IsRegistered(s));

    // No address sharing on the datagram port: a second bind fails.
    auto* first = new Recorder;
    ASSERT_TRUE(first->Create(0, SOCKET_TYPE_DATAGRAM, "127.0.0.1", FD_READ));
    EXPECT_FALSE(s->Create(LocalPort(*first), SOCKET_TYPE_DATAGRAM, "127.0.0.1", FD_READ));
    EXPECT_EQ(GetLastSocketError(), WSAEADDRINUSE);
    EXPECT_EQ(s->GetHandle(), INVALID_SOCKET);
    EXPECT_EQ(theSocketManager.CreateSocket(SOCKET_TYPE_STREAM, 0, nullptr, nullptr), INVALID_SOCKET);
    delete s;
}

TEST_F(SocketManagerTest, DatagramLargerThanTheBufferIsAnError)
{
    auto* rx = new Recorder;
    auto* tx = new Recorder;
    ASSERT_TRUE(rx->Create(0, SOCKET_TYPE_DATAGRAM, "127.0.0.1", 0));
    ASSERT_TRUE(tx->Create(0, SOCKET_TYPE_DATAGRAM, "127.0.0.1", 0));
    // 2000 bytes cannot fit the 1024-byte buffer, so the first read fails with WSAEMSGSIZE. That
    // datagram is gone, and the next read returns the 2-byte one.
    std::string big(2000, 'q');
    ASSERT_EQ(tx->SendTo(big.data(), big.size(), LocalPort(*rx), "127.0.0.1", 0), 2000);
    ASSERT_EQ(tx->SendTo("ok", 2, LocalPort(*rx), "127.0.0.1", 0), 2);
    usleep(2000);
    char buf[1024];
    std::string from;
    uint16_t port = 0;
    EXPECT_EQ(rx->ReceiveFrom(buf, sizeof buf, &from, &port, 0), SOCKET_ERROR);
    EXPECT_EQ(GetLastSocketError(), WSAEMSGSIZE);
    EXPECT_EQ(rx->ReceiveFrom(buf, sizeof buf, &from, &port, 0), 2);
    EXPECT_EQ(from, "127.0.0.1");
    EXPECT_EQ(port, LocalPort(*tx));
    EXPECT_EQ(tx->SendTo("x", 1, 9, "no-such-host.invalid", 0), SOCKET_ERROR);
    EXPECT_EQ(GetLastSocketError(), 22);
}

TEST_F(SocketManagerTest, FullDescriptorTableDropsPendingConnectionsInsteadOfSpinning)
{
    Listener* listener = StartListener();
    // One ordinary accept first, so every path the pump takes below has run
    // once (the sanitizers need a free descriptor the first time they check a type).
    int early = ConnectClient(m_port);
    ASSERT_TRUE(PumpUntil([&] { return listener->accepted.size() == 1; }));
    listener->accepted.clear();
    std::vector<int> clients;
    for (int i = 0; i < 3; ++i)
        clients.push_back(ConnectClient(m_port));
    usleep(5000);
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // dup returns the lowest free descriptor. Closing it and setting the soft limit to its number
    // leaves no descriptor for the next accept. For example, if 9 is free, only descriptors 0 to 8
    // are allowed.
    int lowestFree = dup(0);
    close(lowestFree);
    rlimit tight = {static_cast<rlim_t>(lowestFree), saved.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    // With no descriptor to spare, the pump must drop the three queued connections rather than see
    // the listener as readable in every poll.
    PumpTimes(6);
    setrlimit(RLIMIT_NOFILE, &saved);

    EXPECT_TRUE(listener->accepted.empty());
    EXPECT_EQ(GetLastSocketError(), WSAEMFILE);
    for (int fd : clients)
        EXPECT_TRUE(WaitClosed(fd)) << "a pending connection was left in the queue";
    // No more accept events come once the queue is drained, so the pump is not spinning on the
    // listener.
    int events = listener->acceptEvents;
    PumpTimes(5);
    EXPECT_EQ(listener->acceptEvents, events);  // nothing left to accept
    // The reserve is back: a new client is accepted normally.
    int late = ConnectClient(m_port);
    EXPECT_TRUE(PumpUntil([&] { return listener->accepted.size() == 1; }));
    for (int fd : clients)
        CloseClient(fd);
    CloseClient(late);
    CloseClient(early);
}

TEST_F(SocketManagerTest, MaskChangesWhileRegisteredDecideWhatIsServed)
{
    // Mask 0: the socket is registered but asks for nothing, so a waiting datagram is not served.
    Recorder* s = Udp(nullptr, {}, 0);
    Datagram(s);
    PumpTimes(3);
    EXPECT_EQ(s->receives, 0) << "readable, but the mask asks for nothing";
    s->SetEventMask(FD_READ);
    theSocketManager.Poll();
    EXPECT_EQ(s->receives, 1);

    // The first toggle removes read interest, and the datagram waits in the kernel until the
    // second toggle restores it for the next Poll.
    s->ToggleEventMask(FD_READ);
    Datagram(s);
    PumpTimes(3);
    EXPECT_EQ(s->receives, 1);
    s->ToggleEventMask(FD_READ);
    theSocketManager.Poll();
    EXPECT_EQ(s->receives, 2);

    s->SetEventMask(FD_READ | FD_WRITE);  // a datagram socket is always writable
    PumpTimes(3);
    // Write interest brings one OnSend per poll: three polls give three sends, and none come once
    // FD_WRITE is removed.
    EXPECT_EQ(s->sends, 3);
    s->SetEventMask(FD_READ);
    PumpTimes(3);
    EXPECT_EQ(s->sends, 3);

    // Out of the pump and back with the same handle: served as its mask says.
    uint16_t port = LocalPort(*s);
    // While detached, the socket is out of the pump and its datagram stays unread. After Attach
    // with FD_READ, the next poll serves it.
    SOCKET handle = s->Detach();
    Datagram(port);
    PumpTimes(2);
    EXPECT_EQ(s->receives, 2);
    ASSERT_TRUE(s->Attach(handle, FD_READ));
    theSocketManager.Poll();
    EXPECT_EQ(s->receives, 3);
}

TEST_F(SocketManagerTest, WriteInterestGainedInAReadHookIsServedInTheSamePoll)
{
    Recorder* s = Udp();
    s->onReceive = [s] {
        char buf[16];
        s->Receive(buf, sizeof buf, 0);
        // Write interest added inside the read hook takes effect in the same Poll, which is why
        // there is one send.
        s->SetEventMask(FD_READ | FD_WRITE);
    };
    Datagram(s);
    theSocketManager.Poll();
    EXPECT_EQ(s->receives, 1);
    EXPECT_EQ(s->sends, 1);
}

TEST_F(SocketManagerTest, SendsDeferredInAPassAreServedOnceEachWhenThePassEnds)
{
    std::vector<std::string> journal;
    Recorder* trigger = Udp();
    Recorder* a = Udp(nullptr, {}, 0);  // mask 0: the write pass would never offer them a send
    Recorder* b = Udp(nullptr, {}, 0);
    Recorder* closed = Udp(nullptr, {}, 0);
    Recorder* bad = Udp(nullptr, {}, 0);
    a->onSend = [&] { journal.push_back("a"); };
    b->onSend = [&] { journal.push_back("b"); };
    closed->onSend = [&] { journal.push_back("closed"); };
    bad->onSend = [&] {
        journal.push_back("bad");
        throw std::runtime_error("send broke");
    };
    EXPECT_FALSE(a->DeferSendForTest());  // outside a pass the caller sends itself

    std::vector<bool> answers;
    trigger->onReceive = [&] {
        char buf[16];
        trigger->Receive(buf, sizeof buf, 0);
        // Requests come in the order b, bad, a, b, closed. The second request for b merges with
        // the first, and closed leaves the pump before the pass ends.
        answers = {b->DeferSendForTest(), bad->DeferSendForTest(), a->DeferSendForTest(),
                   b->DeferSendForTest(), closed->DeferSendForTest()};
        closed->Close();
        journal.push_back("hook ends");
    };
    Datagram(trigger);
    theSocketManager.Poll();
    EXPECT_EQ(answers, std::vector<bool>(5, true));
    // In the order asked, once each, after the hook; the one that threw is
    // closed alone, and a socket that left the pump is not served.
    EXPECT_EQ(journal, (std::vector<std::string>{"hook ends", "b", "bad", "a"}));
    // The exception in bad's send is logged once and closes only bad. a's deferred send still runs
    // after it.
    EXPECT_EQ(m_log.Count("Caught unhandled excpetion."), 1);
    EXPECT_EQ(bad->closes, 1);
    EXPECT_FALSE(theSocketManager.IsRegistered(bad));
    EXPECT_TRUE(theSocketManager.IsRegistered(a));
    // Deferred sends are not repeated, and with mask 0 the next poll offers no more, so a and b
    // together still have two sends.
    theSocketManager.Poll();
    EXPECT_EQ(a->sends + b->sends, 2);
    delete closed;
    delete bad;
}

TEST_F(SocketManagerTest, APassThatHoldsBackMuchOutputSendsItBeforeGoingOn)
{
    std::vector<std::string> journal;
    Recorder* first = Udp();
    Recorder* second = Udp();
    Recorder* out = Udp(nullptr, {}, 0);
    out->onSend = [&] { journal.push_back("send"); };
    auto hook = [&](Recorder* r, const char* name, size_t bytes) {
        // out is captured by value: the hook runs in later polls, after this helper lambda has
        // returned.
        r->onReceive = [&journal, r, name, bytes, out] {
            char buf[16];
            r->Receive(buf, sizeof buf, 0);
            out->DeferSendForTest(bytes);
            journal.push_back(name);
        };
    };
    // kMaxDeferredBytes - 1 stays below the bound, so the send waits. With second's 1 byte the
    // send comes only after second has run.
    hook(first, "first", CSocketManager::kMaxDeferredBytes - 1);
    hook(second, "second", 1);
    Datagram(first);
    Datagram(second);
    usleep(2000);
    theSocketManager.Poll();
    // Below the bound the send waits; reaching it, the send goes before the
    // pass serves the next socket.
    EXPECT_EQ(journal, (std::vector<std::string>{"first", "second", "send"}));

    journal.clear();
    // Reaching the bound inside first's own hook sends before second is served. Second's single
    // byte then waits until the pass ends.
    hook(first, "first", CSocketManager::kMaxDeferredBytes);
    Datagram(first);
    Datagram(second);
    usleep(2000);
    theSocketManager.Poll();
    EXPECT_EQ(journal, (std::vector<std::string>{"first", "send", "second", "send"}));
}

TEST_F(SocketManagerTest, SocketsAreServedInRegistrationOrderWhenPlacesAreReused)
{
    std::vector<std::string> journal;
    Recorder* a = Udp(&journal, "a");
    Recorder* b = Udp(&journal, "b");
    Recorder* c = Udp(&journal, "c");
    delete a;
    Recorder* d = Udp(&journal, "d");  // takes the place a left
    for (Recorder* r : {d, c, b})
        Datagram(r);
    // Datagrams go to d, c and b in that order, but the pass serves by registration. d comes last
    // though it took a's place.
    theSocketManager.Poll();
    EXPECT_EQ(journal, (std::vector<std::string>{"b", "c", "d"}));
}

// Linux gives a new socket the descriptor just freed: the pass must neither
// serve the deleted socket nor take the newcomer for it.
TEST_F(SocketManagerTest, SocketDeletedAndItsDescriptorReusedWithinOnePollIsNotServed)
{
    std::vector<std::string> journal;
    Recorder* a = Udp(&journal, "a");
    Recorder* b = Udp(&journal, "b");
    Recorder* c = nullptr;
    a->onReceive = [&] {
        char buf[16];
        a->Receive(buf, sizeof buf, 0);
        // b is closed and freed in the middle of the pass. c is made right after, may get b's
        // descriptor, and has a datagram waiting at once. The pass must serve neither.
        b->Close();
        delete b;
        c = Udp(&journal, "c");
        Datagram(c);
    };
    Datagram(a);
    Datagram(b);
    theSocketManager.Poll();
    EXPECT_EQ(journal, (std::vector<std::string>{"a"}));
    ASSERT_NE(c, nullptr);
    // c is served from the next poll on, reading the "d" byte from the shared sender.
    theSocketManager.Poll();
    EXPECT_EQ(journal, (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(c->data, "d");
    EXPECT_EQ(g_liveRecorders, 3);  // a, c and the sender
}

TEST_F(SocketManagerTest, PendingWorkRaisedOutsideAHookIsServedOnceAsked)
{
    Recorder* s = Udp();
    // The empty hook reads nothing, so receives count only the times the pump served the socket.
    s->onReceive = [] {};
    PumpTimes(3);
    EXPECT_EQ(s->receives, 0);
    s->m_pending = true;
    // RequestService asks the pump to serve the socket. From then on it gets OnReceive in each
    // poll for as long as HasPendingWork is true.
    s->RequestServiceForTest();
    PumpTimes(3);
    EXPECT_EQ(s->receives, 3) << "served in every poll while the work lasts";
    s->m_pending = false;
    PumpTimes(3);
    EXPECT_EQ(s->receives, 3);
}

TEST_F(SocketManagerTest, IdleConnectionClosedFromElsewhereIsClosedByTheNextPoll)
{
    Listener* listener = StartListener();
    listener->SetEventMask(0);  // accepted by hand below
    int idleClient = ConnectClient(m_port);
    int otherClient = ConnectClient(m_port);
    auto* idle = new CBufferedConnection;
    auto* other = new Recorder;
    // Accepting by hand puts the connections in a CBufferedConnection and a Recorder. With the
    // listener, that makes three registered sockets.
    ASSERT_TRUE(listener->Accept(idle, nullptr, nullptr));
    ASSERT_TRUE(listener->Accept(other, nullptr, nullptr));
    other->SetEventMask(FD_READ);
    PumpTimes(3);
    ASSERT_EQ(theSocketManager.GetCount(), 3u);

    // From another connection's handler.
    other->onReceive = [&] {
        char buf[16];
        other->Receive(buf, sizeof buf, 0);
        // SetClosing, called from another socket's hook, is acted on in the same poll. The pump
        // closes idle and removes it, and the count drops back to 2.
        idle->SetClosing();
    };
    SendAll(otherClient, "x");
    usleep(2000);
    theSocketManager.Poll();
    EXPECT_EQ(theSocketManager.GetCount(), 2u);
    EXPECT_TRUE(WaitClosed(idleClient));

    // Outside any poll.
    int lateClient = ConnectClient(m_port);
    auto* late = new CBufferedConnection;
    ASSERT_TRUE(listener->Accept(late, nullptr, nullptr));
    PumpTimes(3);
    // SetClosing outside any poll takes effect at the next Poll.
    late->SetClosing();
    theSocketManager.Poll();
    EXPECT_EQ(theSocketManager.GetCount(), 2u);
    EXPECT_TRUE(WaitClosed(lateClient));
    for (int fd : {idleClient, otherClient, lateClient})
        CloseClient(fd);
}

TEST_F(SocketManagerTest, MovedClearedAndReArmedDeadlinesFireOnceEach)
{
    // Each step moves the clock by advance and then checks the running total of timeouts. For
    // example, in "moved later" the deadline becomes 1'000'030, so nothing fires at +11, one fires
    // at +31, and none fire after.
    struct Step {
        time_t advance;
        int timeouts;  // in total after the poll
    };
    const struct {
        const char* what;
        std::function<void(Recorder*)> arm;
        std::vector<Step> steps;
    } cases[] = {
        {"moved later", [](Recorder* r) { r->SetTimeout(10); r->SetTimeout(30); }, {{11, 0}, {20, 1}, {100, 1}}},
        {"moved earlier", [](Recorder* r) { r->SetTimeout(30); r->SetTimeout(5); }, {{6, 1}, {30, 1}}},
        {"cleared", [](Recorder* r) { r->SetTimeout(10); r->ClearTimeout(); }, {{11, 0}, {100, 0}}},
        {"cleared and set again", [](Recorder* r) { r->SetTimeout(10); r->ClearTimeout(); r->SetTimeout(20); },
         {{11, 0}, {10, 1}, {100, 1}}},
        {"re-armed in its hook",
         [](Recorder* r) {
             r->SetTimeout(10);
             // Each re-arm counts 10 seconds from the clock at that moment, so deadlines fall at
             // +11, +22 and +33. The hook stops re-arming after the third timeout.
             r->onTimeout = [r] {
                 if (r->timeouts < 3)
                     r->SetTimeout(10);
             };
         },
         {{11, 1}, {11, 2}, {11, 3}, {11, 3}}},
        {"out of the pump and back",
         [](Recorder* r) {
             r->SetTimeout(10);
             // Detaching and attaching again keeps the deadline, and it still fires only once.
             r->Attach(r->Detach(), 0);
         },
         {{11, 1}, {100, 1}}},
    };
    // Each case starts again at 1'000'000 with a fresh socket with mask 0, which the case deletes
    // at the end.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        ClockFreeze(1'000'000);
        Recorder* r = Udp(nullptr, {}, 0);
        k.arm(r);
        for (const Step& step : k.steps) {
            ClockAdvance(step.advance);
            theSocketManager.Poll();
            EXPECT_EQ(r->timeouts, step.timeouts);
        }
        delete r;
    }

    // Set before the socket is registered; several due at once fire in
    // registration order, whatever their deadlines.
    std::vector<std::string> journal;
    auto* early = new Recorder(&journal, "early");
    // A deadline set before Create registers the socket still counts once the socket is
    // registered.
    early->SetTimeout(5);
    Recorder* b = Udp(&journal, "b", 0);
    ASSERT_TRUE(early->Create(0, SOCKET_TYPE_DATAGRAM, "127.0.0.1", 0));
    Recorder* c = Udp(&journal, "c", 0);
    b->SetTimeout(30);
    c->SetTimeout(20);
    ClockAdvance(31);
    theSocketManager.Poll();
    // All three are due at +31. They fire in registration order (b, early, c) and not by deadline
    // (30, 5, 20).
    EXPECT_EQ(journal, (std::vector<std::string>{"b timeout", "early timeout", "c timeout"}));
}

TEST_F(SocketManagerTest, WaitForActivityWakesForServedSocketsAndTheExtraDescriptor)
{
    using Clock = std::chrono::steady_clock;
    auto waited = [](Clock::time_point since) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
    };
    Recorder* quiet = Udp(nullptr, {}, 0);
    Recorder* s = Udp();
    s->onReceive = [s] {
        char buf[16];
        s->Receive(buf, sizeof buf, 0);
    };
    // quiet has a datagram waiting but a mask of 0, so it must not wake WaitForActivity.
    Datagram(quiet);
    PumpTimes(2);
    int extra = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(extra, 0);

    auto t0 = Clock::now();
    // With nothing to serve, the wait lasts its full 40 ms and returns false.
    EXPECT_FALSE(theSocketManager.WaitForActivity(extra, 40));
    EXPECT_GE(waited(t0), 35) << "a socket whose mask asks for nothing does not wake the loop";

    Datagram(s);
    t0 = Clock::now();
    // A readable socket that the pump serves ends the wait early. The result stays false, because
    // true is kept for the extra descriptor.
    EXPECT_FALSE(theSocketManager.WaitForActivity(extra, 10'000));
    EXPECT_LT(waited(t0), 5'000);
    theSocketManager.Poll();
    EXPECT_EQ(s->receives, 1);
    PumpTimes(2);

    s->m_pending = true;
    s->RequestServiceForTest();
    t0 = Clock::now();
    EXPECT_FALSE(theSocketManager.WaitForActivity(extra, 10'000));
    EXPECT_LT(waited(t0), 5'000);
    s->m_pending = false;
    PumpTimes(2);

    uint64_t one = 1;
    // Writing to the eventfd makes it readable, which is the only wake-up that returns true.
    ASSERT_EQ(write(extra, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    EXPECT_TRUE(theSocketManager.WaitForActivity(extra, 10'000));
    close(extra);
}

TEST(NetErrors, ErrnoBecomesTheWindowsSocketsCode)
{
    // EAGAIN and EINPROGRESS both become would-block, and ENOENT comes back as itself.
    const std::pair<int, int> table[] = {
        {0, 0},
        {EAGAIN, WSAEWOULDBLOCK},
        {EINPROGRESS, WSAEWOULDBLOCK},
        {ECONNREFUSED, WSAECONNREFUSED},
        {ECONNRESET, WSAECONNRESET},
        {EADDRINUSE, WSAEADDRINUSE},
        {ETIMEDOUT, WSAETIMEDOUT},
        {EMFILE, WSAEMFILE},
        {EMSGSIZE, WSAEMSGSIZE},
        {ENOTCONN, WSAENOTCONN},
        {EHOSTUNREACH, WSAEHOSTUNREACH},
        {ENOENT, ENOENT},
    };
    for (auto [error, code] : table)
        EXPECT_EQ(WsaErrorFromErrno(error), code) << error;
}

// The descriptor limit goes up to what the system allows, so that the pump's
// cap on sockets, not the descriptor limit, is what binds.
TEST(SocketStartup, RaisesTheDescriptorLimitToTheHardLimit)
{
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // The soft limit drops to 1024, or to the hard limit if that is lower, so the raise made by
    // SocketStartup can be seen.
    rlimit lowered = {std::min<rlim_t>(1024, saved.rlim_max), saved.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    SocketStartup();
    rlimit now;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
    EXPECT_EQ(now.rlim_cur, now.rlim_max);
    EXPECT_GE(now.rlim_max, saved.rlim_max);
}

}  // namespace
