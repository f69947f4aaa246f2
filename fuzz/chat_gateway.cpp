// Arbitrary bytes from a terminal client to a chat-gateway connection, in
// process: the prompts, guest and account logons (the account "Fuzz" with the
// password "pw" exists), telnet commands, overlong lines, chat lines and
// commands, with another chat user in the channel to receive the talk. The
// connection has no socket; what it is sent stays queued. Afterwards the
// connection's user is logged out and no guest account was ever saved.
#include "foundation/ConnectionUsers.h"
#include "foundation/PasswordGuard.h"
#include "foundation/PasswordHash.h"
#include "foundation/ServerConfig.h"
#include "fuzz/FuzzLoopback.h"
#include "protocols/ChatConnection.h"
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

class QueuedChatConnection : public CChatConnection {
public:
    void OnSend(int) override {}
};

class QueuedConnection : public CBufferedConnection {
public:
    void OnSend(int) override {}
};

std::string g_players;

void Start()
{
    theConfig.ResetForTest();
    theConfig.m_bLocalize = 1;
    StartScratchServer("chat_gateway", g_players);
    StartChat();
    uint8_t hash[kPasswordHashSize];
    HashPassword("pw", 2, hash);
    if (!theUserList.CreateAccount("Fuzz", hash))
        abort();
}

bool GuestSaved()
{
    for (const auto& entry : std::filesystem::directory_iterator(g_players))
        if (entry.path().filename().string().rfind("Guest", 0) == 0)
            return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    thePasswordGuard.Reset();  // each input is a peer with no failed passwords yet
    static const bool ready = (Start(), true);
    (void)ready;

    auto listener = std::make_unique<QueuedConnection>();
    CUser* watcher = theUserList.Login("Watcher", listener.get(), "127.0.0.1");
    watcher->SetChatClient();
    theChannelList.JoinChannel(watcher, "Starcraft Chat", nullptr, JOIN_EVENT_ERRORS);

    auto connection = std::make_unique<QueuedChatConnection>();
    connection->SendWelcome();
    connection->HandleInput(data, size);
    connection.reset();
    if (theUserList.GetCount() != 1 || theUserList.FindUser("Watcher") != watcher)
        abort();
    if (GuestSaved())
        abort();

    listener.reset();
    theChannelList.Reset();
    theUserList.Reset();
    return 0;
}
