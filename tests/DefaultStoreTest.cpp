// The stand-alone set-up that tools/run and the package make with
// packaging/velk-make-store: its folders and store, what it keeps on a second
// run, and a server started on it that takes a terminal's logon and answers
// every command its help file names.
#include "tests/support/ServerProcess.h"
#include "tests/support/TerminalPeer.h"
#include "tests/support/TestDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace {

const std::string kScript = std::string(VELK_SOURCE_DIR) + "/packaging/velk-make-store";

std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the script on folder with the store in VELK_REGISTRY ("" leaves it
// unset); returns what it printed, or "failed" when it did not succeed.
std::string MakeStore(const std::string& folder, const std::string& store = "")
{
    std::string output = folder + ".out";
    std::string environment = store.empty() ? "env -u VELK_REGISTRY" : "env VELK_REGISTRY='" + store + "'";
    bool ok = system((environment + " '" + kScript + "' '" + folder + "' > '" + output + "' 2>&1").c_str()) == 0;
    std::string printed = ReadText(output);
    fs::remove(output);
    return ok ? printed : "failed: " + printed;
}

mode_t Mode(const std::string& path)
{
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(DefaultStore, MakesTheFoldersAndTheStoreAndKeepsWhatIsThere)
{
    std::string dir = FreshTestDir();
    std::string root = dir + "/my \"velk\" \\data";
    EXPECT_EQ(MakeStore(root), "Wrote a default configuration to " + root + "/velk.reg\n"
                                "Wrote a help file to " + root + "/data/help.txt\n"
                                "Wrote terms of use to " + root + "/data/tos.txt\n");
    for (const char* sub : {"data", "players", "logs", "reports"})
        EXPECT_TRUE(fs::is_directory(root + "/" + sub)) << sub;
    std::string store = ReadText(root + "/velk.reg");
    EXPECT_EQ(store.rfind("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velk]\n", 0), 0u) << store;
    EXPECT_NE(store.find("\"Player Directory\"=\"" + dir + "/my \\\"velk\\\" \\\\data/players\"\n"), std::string::npos)
        << store;
    EXPECT_NE(store.find("\"Publish Server\"=dword:00000000\n"), std::string::npos) << store;
    EXPECT_EQ(Mode(root + "/velk.reg"), 0600u) << "the store holds the remote administration password";

    // A second run changes nothing an operator may have edited.
    std::ofstream(root + "/data/help.txt") << "#ALL\nmine\n";
    std::ofstream(root + "/velk.reg", std::ios::app) << "\"MOTD\"=\"mine\"\n";
    std::string edited = ReadText(root + "/velk.reg");
    EXPECT_EQ(MakeStore(root), "");
    EXPECT_EQ(ReadText(root + "/velk.reg"), edited);
    EXPECT_EQ(ReadText(root + "/data/help.txt"), "#ALL\nmine\n");

    // A store named elsewhere without a Velk section gets one, after what it held.
    std::string other = dir + "/other.reg";
    std::ofstream(other) << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Battle.net\\Configuration]\n\"x\"=\"y\"\n";
    fs::permissions(other, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(MakeStore(root, other), "Added a default configuration to " + other + "\n");
    std::string added = ReadText(other);
    EXPECT_EQ(added.rfind("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Battle.net\\Configuration]\n\"x\"=\"y\"\n\n"
                          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velk]\n",
                          0),
              0u)
        << added;
    EXPECT_EQ(Mode(other), 0640u) << "an existing store keeps its mode";
    EXPECT_FALSE(fs::exists(other + ".new"));

    EXPECT_EQ(MakeStore(""), "failed: usage: velk-make-store FOLDER\n");
    fs::remove_all(dir);
}

// The words a line of the help file offers as commands ("/who", ...).
std::set<std::string> CommandsOfTheHelp(const std::string& help)
{
    std::string all = help.substr(0, help.find("\n\n"));
    std::set<std::string> words;
    std::regex word("/([a-z]+)");
    for (auto it = std::sregex_iterator(all.begin(), all.end(), word); it != std::sregex_iterator(); ++it)
        words.insert((*it)[1]);
    return words;
}

TEST(DefaultStore, AServerOnItAnswersEveryCommandItsHelpNames)
{
    ServerProcess server;
    ASSERT_NE(MakeStore(server.Folder()).rfind("Wrote a default configuration", 0), std::string::npos);
    server.SetString("InternetAddress", "127.0.0.1");  // loopback only, as every test
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(server.WaitForLog("Listening... ")) << server.Output();

    TerminalPeer peer;
    ASSERT_TRUE(peer.Start(server.GamePort()));
    ASSERT_TRUE(peer.Send("\x03"));
    ASSERT_TRUE(peer.WaitFor("Username:")) << peer.Output();
    ASSERT_TRUE(peer.Send("guest\r\n") && peer.WaitFor("Password:\r\n") && peer.Send("\r\n"));
    ASSERT_TRUE(peer.WaitFor("1018 INFO \"This Server is hosted by")) << peer.Output();

    // What each command is given so that it has something to answer.
    const std::map<std::string, std::string> arguments = {
        {"whisper", " Guest1 hi"}, {"w", " Guest1 hi"}, {"m", " Guest1 hi"}, {"msg", " Guest1 hi"},
        {"me", " waves"}, {"who", " Starcraft Chat"}, {"whois", " Guest1"}, {"whereis", " Guest1"},
        {"join", " Elsewhere"}, {"rejoin", ""}, {"users", ""}, {"stats", ""}, {"away", " out"}, {"dnd", " busy"},
        {"ignore", ""}, {"watch", ""}, {"unwatch", " Nobody"}, {"time", ""}, {"version", ""}, {"team", ""},
        {"teamgame", ""}, {"help", ""},
    };
    // A command whose answer ends what the one before it answered.
    const std::string fence = "/set\r\n";
    const std::string fenceAnswer = "\"No such option available.\"\r\n";

    std::set<std::string> commands = CommandsOfTheHelp(ReadText(server.Folder() + "/data/help.txt"));
    EXPECT_GE(commands.size(), 15u);
    size_t fences = 0;
    for (const std::string& command : commands) {
        auto argument = arguments.find(command);
        if (argument == arguments.end()) {
            ADD_FAILURE() << "the help offers /" << command << ", which this test does not know";
            continue;
        }
        peer.ClearOutput();
        ASSERT_TRUE(peer.Send("/" + command + argument->second + "\r\n" + fence));
        ASSERT_TRUE(peer.WaitFor(fenceAnswer)) << command << ": " << peer.Output();
        ++fences;
        std::string answer = peer.Output().substr(0, peer.Output().rfind("1019 ERROR " + fenceAnswer));
        EXPECT_FALSE(answer.empty()) << "/" << command << " answered nothing";
        EXPECT_EQ(answer.find("Unknown Command"), std::string::npos) << "/" << command << ": " << answer;
        EXPECT_EQ(answer.find("Not yet implemented"), std::string::npos) << "/" << command << ": " << answer;
    }
    EXPECT_EQ(fences, commands.size());

    server.Signal(SIGTERM);
    int status = 0;
    ASSERT_TRUE(server.WaitForExit(status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << server.Output();
}

}  // namespace
