// Feeds arbitrary chat lines through the command interpreter for a few users
// online (a game client, a chat-gateway user, a Westwood user) whose
// connections have no socket: everything they are sent stays queued. A remote
// user and a game with the game client in it are there too.
#include "foundation/BufferedConnection.h"
#include "foundation/ConnectionUsers.h"
#include "foundation/ServerConfig.h"
#include "world/ChannelList.h"
#include "world/CommandProcessor.h"
#include "world/GameList.h"
#include "world/TeamList.h"
#include "world/User.h"
#include "world/UserEvents.h"
#include "world/UserList.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

class QueueOnlyConnection : public CBufferedConnection {
public:
    void OnSend(int) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        theConfig.ResetForTest();
        theConfig.m_bLocalize = 1;
        theConfig.m_strPlayerDirectory = "/nonexistent";
        theConfig.m_strDataDirectory = "/nonexistent";
        setenv("VELK_REGISTRY", "/nonexistent/velk.reg", 1);
        theUserHooks.findChannel = [](const std::string& name) { return theChannelList.FindChannel(name); };
        theUserHooks.findGame = [](const std::string& name) { return theGameList.FindGame(name); };
        SetConnectionUsers(&theUserList);
        return true;
    }();
    (void)ready;

    std::vector<std::unique_ptr<QueueOnlyConnection>> connections;
    std::vector<CUser*> users;
    for (const char* name : {"Gamer", "Chatter", "Tiber"}) {
        connections.push_back(std::make_unique<QueueOnlyConnection>());
        users.push_back(theUserList.Login(name, connections.back().get(), "127.0.0.1"));
    }
    users[1]->SetChatClient();
    users[2]->SetClientTag("STWW");
    theUserList.AddRemoteUser(std::make_unique<CUser>("Remote"), "10.0.0.9");
    theGameList.AddGame("Game")->AddPlayer("Gamer");
    users[0]->SetGame("Game");

    // Lines separated by LF; the first byte of each picks the user who says it.
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start < input.size()) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos)
            end = input.size();
        std::string line = input.substr(start, end - start);
        start = end + 1;
        if (!line.empty())
            theCommandProcessor.Execute(users[static_cast<uint8_t>(line[0]) % users.size()], line.substr(1));
    }
    connections.clear();
    theGameList.Reset();
    theChannelList.Reset();
    theUserList.Reset();
    theTeamList.ResetForTest();
    return 0;
}
