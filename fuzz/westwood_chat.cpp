// Arbitrary bytes from a Westwood chat client to a Westwood chat connection,
// in process: the logon lines (the account "Fuzz" exists with the Westwood
// password "abcdefgh"), channel joins, talk, pages, commands, control bytes and
// lines that never end, with another Westwood user in "Tiberian Sun-1" to
// receive what is said. The connections have no socket; what they are sent
// stays queued. Afterwards the fuzzed connection's user is logged out and the
// other user is untouched.
#include "foundation/ConnectionUsers.h"
#include "foundation/PasswordGuard.h"
#include "foundation/PasswordHash.h"
#include "foundation/ServerConfig.h"
#include "fuzz/FuzzLoopback.h"
#include "protocols/WestwoodChatConnection.h"
#include "world/ChannelList.h"
#include "world/CommandProcessor.h"
#include "world/User.h"
#include "world/UserList.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

class QueuedWestwoodConnection : public CWestwoodChatConnection {
public:
    void OnSend(int) override {}
};

std::string g_players;

void Start()
{
    theConfig.ResetForTest();
    theConfig.m_bLocalize = 1;
    StartScratchServer("westwood_chat", g_players);
    StartChat();
    uint8_t hash[kPasswordHashSize];
    HashPassword("pw", 2, hash);
    if (!theUserList.CreateWestwoodAccount("Fuzz", hash, "abcdefgh"))
        abort();
    if (!theUserList.CreateWestwoodAccount("Watcher", hash, "abcdefgh"))
        abort();
}

void Feed(CWestwoodChatConnection& connection, const std::string& bytes)
{
    connection.TakeReceived(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    thePasswordGuard.Reset();  // each input is a peer with no failed passwords yet
    static const bool ready = (Start(), true);
    (void)ready;

    CreateStartupChannels();
    auto watcherConnection = std::make_unique<QueuedWestwoodConnection>();
    Feed(*watcherConnection, "NICK Watcher\r\napgar abcdefgh\r\nUSER a b srv d\r\nJOIN #Lob_18_0\r\n");
    CUser* watcher = theUserList.FindUser("Watcher");
    if (!watcher || watcher->GetChannelName() != "Tiberian Sun-1")
        abort();

    auto connection = std::make_unique<QueuedWestwoodConnection>();
    connection->TakeReceived(data, size);
    connection.reset();
    if (theUserList.GetCount() != 1 || theUserList.FindUser("Watcher") != watcher)
        abort();

    watcherConnection.reset();
    theChannelList.Reset();
    theUserList.Reset();
    return 0;
}
