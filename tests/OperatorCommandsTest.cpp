// The operator's commands without their dialogs: messages, throw-outs, the
// shutdown countdown, the game client's server list, new accounts and the
// profile editor on a stand-alone and a networked server.
#include "window/OperatorCommands.h"
#include "window/UserProfile.h"

#include "platform/WineRegistry.h"
#include "foundation/BufferedConnection.h"
#include "foundation/CreationLimit.h"
#include "foundation/PasswordHash.h"
#include "foundation/ServerConfig.h"
#include "platform/Files.h"
#include "tests/support/UserListPumpTest.h"
#include "world/ChatEvent.h"
#include "world/CommandProcessor.h"
#include "world/User.h"
#include "world/UserDatabase.h"
#include "world/UserDatabaseAccounts.h"
#include "world/UserList.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A connection that writes down the chat events delivered to its user (a
// Westwood client: the server hands those over as events).
class RecordingConnection : public CBufferedConnection {
public:
    // Each event is stored as its number, a space, then its text, so event 6 with "Message from
    // Serveroperator: hello" becomes "6 Message from Serveroperator: hello", the form the expected
    // lists below use.
    void OnChannelEvent(uint32_t event, CChannel*, CUser*, const char* text) override
    {
        events.push_back(std::to_string(event) + " " + text);
    }
    // The events delivered to this connection's user, in the order they arrived.
    std::vector<std::string> events;
};

class OperatorCommandsTest : public UserListPumpTest {
protected:
    // The write fault is cleared first so that saves at logout write normally. Every connection is
    // logged out before the vector that owns it is cleared, because the user list was handed raw
    // pointers to them. The user database is closed only when a networked test opened it.
    void TearDown() override
    {
        SetAtomicWriteFault(nullptr);
        for (auto& c : m_connections)
            theUserList.Logout(c.get());
        m_connections.clear();
        if (theUserDatabase)
            CloseUserDatabase();
        UserListPumpTest::TearDown();
    }

    // Connections are kept in login order, so the n-th LogIn of a test is ConnectionOf(n - 1).
    CUser* LogIn(const std::string& name)
    {
        m_connections.push_back(std::make_unique<RecordingConnection>());
        CUser* user = theUserList.Login(name, m_connections.back().get(), "127.0.0.1");
        user->SetClientTag("STWW");
        return user;
    }
    RecordingConnection& ConnectionOf(size_t i) { return *m_connections[i]; }

    std::vector<std::unique_ptr<RecordingConnection>> m_connections;
};

// Names match without regard to case: "alice" reaches Alice. Empty texts, and a message to a user
// who has logged out, return false and deliver nothing. So Alice gets both lines and Bob only the
// announcement.
TEST_F(OperatorCommandsTest, MessagesReachTheirUsersAndNobodyWhoLeft)
{
    LogIn("Alice");
    LogIn("Bob");
    EXPECT_TRUE(SendOperatorMessage("alice", "hello"));
    EXPECT_TRUE(SendAnnouncement("restart at noon"));
    EXPECT_FALSE(SendOperatorMessage("Bob", "")) << "an empty text sends nothing";
    EXPECT_FALSE(SendAnnouncement(""));
    theUserList.Logout(&ConnectionOf(1));
    EXPECT_FALSE(SendOperatorMessage("Bob", "are you there?")) << "the dialog held a user who left meanwhile";

    EXPECT_EQ(ConnectionOf(0).events, (std::vector<std::string>{"6 Message from Serveroperator: hello",
                                                                 "6 Announcement from sysop: restart at noon"}));
    EXPECT_EQ(ConnectionOf(1).events, (std::vector<std::string>{"6 Announcement from sysop: restart at noon"}));
}

// Only a user with a local connection can be thrown out. The remote user and an unknown name
// return false. Closing does not log the user out at once, so the count stays at 2 (Alice and the
// remote user) until the pump runs.
TEST_F(OperatorCommandsTest, ThrowOutClosesLocalConnectionsOnly)
{
    LogIn("Alice");
    theUserList.AddRemoteUser(std::make_unique<CUser>("Faraway"), "10.1.2.3");
    EXPECT_TRUE(ThrowOut("ALICE"));
    EXPECT_TRUE(ConnectionOf(0).IsClosing());
    EXPECT_FALSE(ThrowOut("Faraway"));
    EXPECT_FALSE(ThrowOut("Nobody"));
    EXPECT_EQ(theUserList.GetCount(), 2u) << "the close logs the user out, in the pump";
}

// Three minutes give three broadcasts, counting down from 3 to 1. The third Tick returns true to
// end the countdown. StatusText gives the minutes still left: 1 after two ticks.
TEST_F(OperatorCommandsTest, ShutdownCountdownBroadcastsEachMinuteAndEndsAtZero)
{
    LogIn("Alice");
    CShutdownCountdown countdown;
    // Only periods from 1 to 10 are valid.
    EXPECT_FALSE(CShutdownCountdown::IsValid(0));
    EXPECT_FALSE(CShutdownCountdown::IsValid(11));
    countdown.Start(3);
    EXPECT_EQ(countdown.StatusText(), "Shutdown in progress. 3 Minutes remaining.");
    EXPECT_FALSE(countdown.Tick());
    EXPECT_FALSE(countdown.Tick());
    EXPECT_EQ(countdown.StatusText(), "Shutdown in progress. 1 Minutes remaining.");
    EXPECT_TRUE(countdown.Tick());
    EXPECT_EQ(ConnectionOf(0).events, (std::vector<std::string>{"6 Systemmessage: Server is going down in 3 Minutes!",
                                                                 "6 Systemmessage: Server is going down in 2 Minutes!",
                                                                 "6 Systemmessage: Server is going down in 1 Minutes!"}));

    CShutdownCountdown oneMinute;
    oneMinute.Start(1);
    // The event count grows from 3 to 4.
    EXPECT_TRUE(oneMinute.Tick()) << "a grace period of 1 sends one broadcast and ends after a minute";
    EXPECT_EQ(ConnectionOf(0).events.size(), 4u);
}

// ReadMinutes tells text that is not an integer apart from an integer out of range. Surrounding
// spaces are accepted, as in " 7 ", but trailing text is not, as in "5 min". "4294967297" is 2^32
// + 1, which would become 1 if cut to 32 bits. It is refused as out of range rather than read as
// 1.
TEST(ShutdownGracePeriodTest, APeriodOutsideOneToTenIsRefusedNotBroughtIntoRange)
{
    const std::string range = "Please enter an integer between 1 and 10.";
    const struct {
        const char* text;
        std::string message;  // empty: accepted
        int minutes;
    } cases[] = {
        {"1", "", 1},
        {"10", "", 10},
        {" 7 ", "", 7},
        {"0", range, 0},
        {"11", range, 0},
        {"-3", range, 0},
        {"4294967297", range, 0},
        {"", "Please enter an integer.", 0},
        {"five", "Please enter an integer.", 0},
        {"5 min", "Please enter an integer.", 0},
    };
    for (const auto& c : cases) {
        // Seeded with -1 so the check below sees that a refused text leaves minutes untouched.
        int minutes = -1;
        std::string message;
        bool accepted = CShutdownCountdown::ReadMinutes(c.text, minutes, message);
        EXPECT_EQ(accepted, c.message.empty()) << c.text;
        EXPECT_EQ(message, c.message) << c.text;
        EXPECT_EQ(minutes, accepted ? c.minutes : -1) << c.text;
    }
}

// The first RegisterServer backs up the original list. The second one replaces the list but keeps
// that first backup, so UnregisterServer brings back "useast.example.net", not 192.168.1.5.
// Unregistering before any backup exists is answered with the "not found" text. The key is read as
// "SOFTWARE" although the file writes "Software", so lookup ignores case.
TEST_F(OperatorCommandsTest, RegisterTwiceThenUnregisterRestoresTheFirstList)
{
    std::string prefix = (m_dir / "wine").string();
    fs::create_directories(prefix);
    std::ofstream(prefix + "/system.reg") << "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n"
                                             "#arch=win32\n\n"
                                             "[Software\\\\Battle.Net\\\\Configuration] 1600000000\n"
                                             "\"Server List\"=\"useast.example.net\"\n";
    CWineRegistry registry(prefix);
    EXPECT_EQ(UnregisterServer(registry), "Registry-Backup of the original Serverlist not found.");
    const std::string placed =
        "Your Server has been placed in the Registry. You can now connect with Starcraft(tm)";
    EXPECT_EQ(RegisterServer(registry, "192.168.1.5"), placed);
    EXPECT_EQ(RegisterServer(registry, "192.168.1.6"), placed);
    std::string list;
    ASSERT_TRUE(registry.GetString("SOFTWARE\\Battle.Net\\Configuration", "Server List", list));
    EXPECT_EQ(list, "192.168.1.6");
    EXPECT_EQ(UnregisterServer(registry), "Your original Serverlist has been restored.");
    ASSERT_TRUE(registry.GetString("SOFTWARE\\Battle.Net\\Configuration", "Server List", list));
    EXPECT_EQ(list, "useast.example.net");

    // A prefix folder that does not exist makes the write fail. rfind(..., 0) == 0 checks that the
    // answer starts with the failure text.
    CWineRegistry missing((m_dir / "no-prefix").string());
    EXPECT_EQ(RegisterServer(missing, "192.168.1.5").rfind("The server list could not be written: ", 0), 0u);
}

// The password is lower-cased before hashing: the 9-byte hash of "huntertwo" matches the account
// created with "HunterTwo". LoadUser is paired with ReleaseUser.
TEST_F(OperatorCommandsTest, CreatePlayerStoresTheLowerCasedPasswordOnce)
{
    EXPECT_EQ(CreatePlayer("Alice", "HunterTwo", true), CreatePlayerResult::Created);
    CUser* alice = theUserList.LoadUser("alice");
    ASSERT_NE(alice, nullptr);
    uint8_t hash[kPasswordHashSize];
    HashPassword("huntertwo", 9, hash);
    EXPECT_TRUE(alice->CheckPasswordHash(hash));
    EXPECT_TRUE(alice->IsLogged());
    theUserList.ReleaseUser(alice);

    // The existence check ignores case, so "ALICE" collides with Alice. A name with a slash is
    // refused as invalid.
    EXPECT_EQ(CreatePlayer("ALICE", "other", false), CreatePlayerResult::Exists);
    EXPECT_STREQ(CreatePlayerMessage(CreatePlayerResult::Exists), "User already exists!");
    EXPECT_EQ(CreatePlayer("bad/name", "pw", false), CreatePlayerResult::InvalidName);
    // On a stand-alone server the list shows the name as created, "Alice"; the networked test
    // below gets "alice".
    EXPECT_EQ(EditablePlayerNames(), std::vector<std::string>{"Alice"});
}

// The operator's creations are no peer's: any number of them, and no
// address's share of creations is taken by them.
TEST_F(OperatorCommandsTest, CreatePlayerIsNotCountedAsAnAddresssCreation)
{
    // kPerMinute + 1 creations in a row all succeed, and none of them is charged to an address.
    for (uint32_t i = 0; i <= CCreationLimit::kPerMinute; ++i)
        ASSERT_EQ(CreatePlayer("Made" + std::to_string(i), "pw", false), CreatePlayerResult::Created) << i;
    EXPECT_EQ(theCreationLimit.AddressCount(), 0u);
}

TEST_F(OperatorCommandsTest, CreatePlayerAnswersFailureWhenTheStoreCannotBeWritten)
{
    // A player folder that does not exist makes the store fail, which is answered as NotStored.
    theConfig.m_strPlayerDirectory = (m_dir / "missing").string();
    EXPECT_EQ(CreatePlayer("Alice", "pw", false), CreatePlayerResult::NotStored);
}

// Stand-alone: an account that is not online is loaded, changed and saved.
TEST_F(OperatorCommandsTest, EditPlayerStandAloneChangesTheStoredAccount)
{
    // texts[2] is stored as "profile\location", texts[0] as "profile\sex", and records[0] as the
    // wins of "Record\Star\0". An empty string from ApplyUserProfile means the change was applied
    // without a notice.
    ASSERT_EQ(CreatePlayer("Alice", "pw", false), CreatePlayerResult::Created);
    UserProfile profile;
    ASSERT_TRUE(OpenUserProfile("alice", profile));
    EXPECT_TRUE(profile.normal);
    profile.texts[2] = "Berlin";
    profile.records[0] = 12;
    profile.admin = true;
    EXPECT_EQ(ApplyUserProfile(profile), "");

    // The account is loaded into a fresh CUser, so the check reads what was stored, not the copy
    // in memory.
    CUser stored("Alice");
    ASSERT_TRUE(theUserList.LoadAccount("Alice", stored, false));
    EXPECT_EQ(stored.GetRecord("profile\\location"), "Berlin");
    EXPECT_EQ(stored.GetRecordInt("Record\\Star\\0\\wins"), 12);

    // Online, the changes go to the user online.
    CUser* alice = LogIn("Alice");
    // The admin flag set while the account was offline was not kept, and it reads false here.
    // Applied to the user online, it sets USER_SERVER_ADMIN.
    ASSERT_TRUE(OpenUserProfile("Alice", profile));
    EXPECT_FALSE(profile.admin) << "the admin flag is granted while online only";
    profile.texts[0] = "f";
    profile.admin = true;
    EXPECT_EQ(ApplyUserProfile(profile), "");
    EXPECT_EQ(alice->GetRecord("profile\\sex"), "f");
    EXPECT_TRUE(alice->GetFlags() & USER_SERVER_ADMIN);

    // Opening an unknown name returns false.
    EXPECT_FALSE(OpenUserProfile("Nobody", profile));
}

// Networked: the stored record is shown; only a user online takes changes.
TEST_F(OperatorCommandsTest, EditPlayerNetworkedChangesOnlineUsersOnly)
{
    // Publishing the server and opening the user database make accounts live in that database. Its
    // names are listed lower-cased. A change for a user who is offline is refused with
    // kUserLoggedOutNotice.
    theConfig.m_bPublishServer = 1;
    OpenUserDatabase(nullptr);
    ASSERT_EQ(CreatePlayer("Alice", "pw", false), CreatePlayerResult::Created);
    EXPECT_EQ(EditablePlayerNames(), std::vector<std::string>{"alice"});

    UserProfile profile;
    ASSERT_TRUE(OpenUserProfile("Alice", profile));
    profile.texts[2] = "Berlin";
    EXPECT_EQ(ApplyUserProfile(profile), kUserLoggedOutNotice);

    // The profile was opened before the login, yet applying it now reaches the user online. So the
    // user is looked up when the change is applied, not when the profile is opened.
    CUser* alice = LogIn("Alice");
    EXPECT_EQ(ApplyUserProfile(profile), "");
    EXPECT_EQ(alice->GetRecord("profile\\location"), "Berlin");

    // A user who leaves while the dialog is open: the changes are ignored.
    theUserList.Logout(&ConnectionOf(0));
    profile.texts[2] = "Paris";
    EXPECT_EQ(ApplyUserProfile(profile), kUserLoggedOutNotice);
}

// The editor shows a session whose save failed (a full disk at logout), also
// on a networked server, where it reads the user database itself; a change
// that cannot be stored is answered so, and is not stored later behind the
// operator's back.
TEST_F(OperatorCommandsTest, EditPlayerOnAFullDiskShowsTheUnsavedSessionAndSaysWhatWasNotStored)
{
    // Both stores run in one test. The networked pass uses "Bob" so that it does not meet the
    // Alice account made by the first pass. A disk is made full either by a fault that answers
    // ENOSPC to every atomic write, or by growing userdb.dat to 16 bytes under 2^32.
    for (bool networked : {false, true}) {
        SCOPED_TRACE(networked ? "user database" : "account files");
        theConfig.m_bPublishServer = networked ? 1 : 0;
        if (networked)
            OpenUserDatabase(nullptr);
        const std::string name = networked ? "Bob" : "Alice";
        ASSERT_EQ(CreatePlayer(name, "pw", false), CreatePlayerResult::Created);
        LogIn(name)->SetRecord("profile\\location", "Harbour");
        if (networked)  // sparse: the data file at its limit without taking the space
            fs::resize_file(m_dir / "userdb.dat", (uint64_t{1} << 32) - 16);
        else
            SetAtomicWriteFault([](const std::string&) { return ENOSPC; });
        // This logout's save fails, so the session with "Harbour" stays unsaved.
        theUserList.Logout(&ConnectionOf(m_connections.size() - 1));

        UserProfile profile;
        ASSERT_TRUE(OpenUserProfile(name, profile));
        EXPECT_EQ(profile.texts[2], "Harbour");
        // On the networked pass only the display of the unsaved session is checked.
        if (networked)
            continue;
        profile.texts[0] = "f";
        EXPECT_EQ(ApplyUserProfile(profile), kProfileNotStoredNotice);
        // Once the fault is cleared, SaveUnsaved stores the session's "Harbour". The refused "f"
        // is not there, so a change refused with kProfileNotStoredNotice is dropped, not kept for
        // a later save.
        SetAtomicWriteFault(nullptr);
        theUserList.SaveUnsaved();
        CUser stored(name);
        ASSERT_TRUE(theUserList.LoadAccount(name, stored, false));
        EXPECT_EQ(stored.GetRecord("profile\\location"), "Harbour");
        EXPECT_EQ(stored.GetRecord("profile\\sex"), "");
    }
}

// A remote user's profile can be opened, and applying a change answers with an empty string, yet
// the user's record stays empty.
TEST_F(OperatorCommandsTest, RemoteUsersAreNeverChanged)
{
    theUserList.AddRemoteUser(std::make_unique<CUser>("Faraway"), "10.1.2.3");
    UserProfile profile;
    ASSERT_TRUE(OpenUserProfile("Faraway", profile));
    profile.texts[2] = "Berlin";
    EXPECT_EQ(ApplyUserProfile(profile), "");
    EXPECT_EQ(theUserList.FindUser("Faraway")->GetRecord("profile\\location"), "");
}

}  // namespace
