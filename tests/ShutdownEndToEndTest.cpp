// The end of a run of the real velksvc program on a networked server whose
// link to the (scripted) main server is online: every step of the shutdown
// runs once, in order, without a crash.
#include "foundation/PasswordHash.h"
#include "interserver/MainServerFrame.h"
#include "platform/Files.h"
#include "records/TrackerUser.h"
#include "tests/support/BnetTestClient.h"
#include "tests/support/FakeMainServer.h"
#include "tests/support/ServerProcess.h"
#include "world/User.h"
#include "world/UserDatabase.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// StarCraft 1.05 on the x86 platform.
constexpr uint32_t kExeVersion = 0x01000500;

bool FileExists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

}  // namespace

TEST(ShutdownEndToEnd, ANetworkedServerStopsInOrderWithItsLinkOnline)
{
    FakeMainServer mainServer;
    ServerProcess server;
    server.WriteDefaultConfiguration();
    server.SetDWord("Publish Server", 1);
    server.SetString("Main Server IP", "127.0.0.1");
    server.SetDWord("ProxySupport", 1);
    // An account in its file: the logon takes it from there, and its session's
    // save at the end goes into the user database.
    CUser stored("Keeper");
    const Hash20 hash = HuntertwoHash();
    stored.SetPasswordHash(hash.data());
    ASSERT_TRUE(WriteFileAtomic(server.Folder() + "/players/Keeper", stored.StoreStream()));

    ASSERT_TRUE(server.Start({"-d"}, {"VELK_MAIN_SERVER=127.0.0.1",
                                      "VELK_MAIN_SERVER_PORT=" + std::to_string(mainServer.Port())}));
    ASSERT_TRUE(mainServer.Accept()) << server.Log();
    EXPECT_EQ(mainServer.NextType(), MSG_PING);
    ASSERT_TRUE(mainServer.Send(FrameBytes(MSG_PING)));
    EXPECT_EQ(mainServer.NextType(), MSG_STARTUP);
    ASSERT_TRUE(mainServer.Send(FrameBytes(MSG_STARTUP_REPLY, U32(1))));
    ASSERT_TRUE(server.WaitForLog("Mainserverconnection: New State is ONLINE")) << server.Log();
    ASSERT_TRUE(server.WaitForLog("Setup Blizzard and Westwood listener"));

    BnetTestClient client;
    ASSERT_TRUE(client.Connect(server.GamePort()));
    ASSERT_TRUE(client.Hello());
    ASSERT_TRUE(client.VersionCheckData("68XI", "RATS", 5000));
    ASSERT_TRUE(client.Locale());
    ASSERT_TRUE(client.VersionCheck("68XI", "RATS", 0xBEEF, kExeVersion));
    const uint32_t token = client.ServerToken();
    ASSERT_EQ(client.Logon("Keeper", 7, token, LogonProof(7, token, hash)), 1u) << server.Log();
    ASSERT_TRUE(client.Send(0x27, BnetPayload().U32(1).U32(1).Str("").Str("profile\\location").Str("Harbour")));
    auto echo = client.ReadUserData({""}, {"profile\\location"});
    ASSERT_TRUE(echo);
    ASSERT_EQ(server.ReadFile(server.Folder() + "/data/userdb.idx"), "") << "nothing saved into the database yet";

    server.Signal(SIGTERM);
    int status = 0;
    ASSERT_TRUE(server.WaitForExit(status)) << server.Log();
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(FileExists(server.Folder() + "/velksvc.RPT")) << server.ReadFile(server.Folder() + "/velksvc.RPT");

    // The session's logout reached the main server before the link said ServerDown and closed.
    std::vector<uint32_t> frames;
    for (uint32_t type = mainServer.NextType(); type != 0; type = mainServer.NextType())
        frames.push_back(type);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back(), MSG_SERVER_DOWN);
    EXPECT_NE(std::find(frames.begin(), frames.end(), MSG_USER_LOGOUT), frames.end());

    // The online account was saved into the user database, which was closed whole.
    setenv("VELK_REGISTRY", server.StorePath().c_str(), 1);
    CUserDatabase database(server.Folder() + "/data");
    database.BuildIndex(nullptr);
    CTrackerUser record;
    ASSERT_TRUE(database.FindUser("Keeper", &record));
    CUser saved;
    ASSERT_TRUE(saved.LoadFromTrackerUser(record, "Keeper"));
    EXPECT_EQ(saved.GetRecord("profile\\location"), "Harbour");
    unsetenv("VELK_REGISTRY");

    // The log was closed and rotated: the last step of the shutdown ran.
    EXPECT_EQ(server.Log(), "");
    EXPECT_NE(server.ReadFile(server.LogPath() + ".1").find("Mainserverconnection: New State is ONLINE"),
              std::string::npos);
}
