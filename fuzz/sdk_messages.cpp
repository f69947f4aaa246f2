// Arbitrary message sequences from a loopback client to one SDK connection,
// driven in-process: the connection cuts the bytes into messages and runs the
// hello, login, join, leave and chat handlers, which read accounts from and
// write them to a scratch player directory; another user in the channel
// "Fuzz" receives the talk. With the first input byte odd the client first
// says hello, logs in and joins that channel, so the logged-on handlers are
// reached too. Afterwards no user of the connection is left online.
#include "foundation/CreationLimit.h"
#include "foundation/PasswordGuard.h"
#include "fuzz/FuzzLoopback.h"
#include "protocols/SdkConnection.h"
#include "world/ChannelList.h"
#include "world/CommandProcessor.h"
#include "world/User.h"
#include "world/UserList.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// Keeps what it is sent queued: the other user has no socket.
class QueuedConnection : public CBufferedConnection {
public:
    void OnSend(int) override {}
};

CNetSocket* g_listener = nullptr;
uint16_t g_port = 0;
std::string g_players;

void Start()
{
    StartScratchServer("sdk_messages", g_players);
    StartChat();
    g_listener = ListenLoopback(g_port);
}

void AppendSdkFrame(std::vector<uint8_t>& out, uint16_t id, const std::vector<uint8_t>& payload)
{
    size_t total = payload.size() + 4;
    out.push_back(static_cast<uint8_t>(id));
    out.push_back(static_cast<uint8_t>(id >> 8));
    out.push_back(static_cast<uint8_t>(total));
    out.push_back(static_cast<uint8_t>(total >> 8));
    out.insert(out.end(), payload.begin(), payload.end());
}

// Hello of the retail client, login as "Fuzzer" (password "pw") and the join of "Fuzz".
std::vector<uint8_t> Prelude()
{
    std::vector<uint8_t> out;
    std::vector<uint8_t> hello = {'S', 'T', 'R', 'T'};
    hello.resize(CSdkConnection::kHelloSize, 0);
    AppendSdkFrame(out, SDK_HELLO, hello);
    std::vector<uint8_t> login = {'F', 'u', 'z', 'z', 'e', 'r'};
    login.resize(CSdkConnection::kNameField, 0);
    login.insert(login.end(), {'p', 'w', 0});
    AppendSdkFrame(out, SDK_LOGIN, login);
    AppendSdkFrame(out, SDK_JOIN_CHANNEL, {2, 0, 0, 0, 'F', 'u', 'z', 'z', 0});
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    thePasswordGuard.Reset();  // each input is a peer with no failed passwords yet
    theCreationLimit.Reset();  // nor accounts created
    if (!g_listener)
        Start();
    if (size == 0 || size > 30000)
        return 0;

    auto other = std::make_unique<QueuedConnection>();
    CUser* listener = theUserList.Login("Listener", other.get(), "127.0.0.1");
    theChannelList.JoinChannel(listener, "Fuzz", nullptr, JOIN_EVENT_ERRORS);

    auto* connection = new CSdkConnection;
    int fd = AcceptLoopback(g_listener, g_port, connection);
    if (data[0] & 1) {
        std::vector<uint8_t> prelude = Prelude();
        FeedConnection(fd, connection, prelude.data(), prelude.size());
        CUser* user = connection->GetUser();
        if (!user || user->GetChannelName() != "Fuzz")
            abort();
    }
    FeedConnection(fd, connection, data + 1, size - 1);

    delete connection;  // logs its user out
    close(fd);
    // Only the other user may be left (unless a login under its name threw it out).
    for (size_t i = 0; i < theUserList.GetCount(); ++i)
        if (theUserList.GetUser(i)->GetConnection() != other.get())
            abort();
    other.reset();
    theChannelList.Reset();
    if (theUserList.GetCount() != 0)
        abort();
    PruneScratchAccounts(g_players, "Fuzzer");
    return 0;
}
