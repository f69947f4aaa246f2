/*
 * Drives CConnectModel the way its dialog would, inside a temporary Wine prefix that has a
 * registry of installed games, a server list ini, a private hosts file and environment variables
 * for the network's server and tracker. Each test calls InitDialog (done in SetUp), then picks a
 * game and a server through Choose, then calls OnConnect. It checks the fields the dialog shows,
 * the registry and hosts files written, the commands given to RecordingLauncher and the failure
 * texts returned. Name lookups go through a lambda over m_names that records every name asked, so
 * a test can prove that no lookup happened.
 */
#include "connect/ConnectModel.h"

#include "connect/HostsFile.h"
#include "tests/support/TestDir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

// Binary mode keeps CR and LF bytes as they are, so whole files can be compared exactly; a file
// that cannot be opened gives an empty string.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces the whole file; binary mode writes the CRLF line ends of the ini texts unchanged.
void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Records what it is asked to start, and fails when told to.
class RecordingLauncher : public CGameLauncher {
public:
    // Every command is stored, even one told to fail, so tests can count attempts. On failure the
    // error text is what the model quotes, as in "Starcraft could not be started: no such
    // program.".
    bool Launch(const LaunchCommand& command, std::string& error) override
    {
        m_commands.push_back(command);
        if (m_fail)
            error = "no such program";
        return !m_fail;
    }
    // Grows by one per OnConnect that reaches the launch; tests compare its size before and after
    // to show that nothing started.
    std::vector<LaunchCommand> m_commands;
    bool m_fail = false;
};

// A registry in the system.reg form, with backslashes doubled once for the file and again for C++.
// It has three install keys: a Diablo install folder with no program, a Starcraft key with Brood
// War, InstallPath and Program, and a Tiberian Sun InstallPath that names the executable itself.
// There is no Diablo II or Warcraft II key, so those games must come out disabled.
const char* const kInstalledGames =
    "WINE REGISTRY Version 2\n"
    ";; All keys relative to \\\\Machine\n"
    "\n"
    "#arch=win32\n"
    "\n"
    "[Software\\\\Blizzard Entertainment\\\\Archives] 1600000000\n"
    "\"DiabloInstall\"=\"C:\\\\Games\\\\Diablo\"\n"
    "\n"
    "[Software\\\\Blizzard Entertainment\\\\Starcraft] 1600000000\n"
    "\"Brood War\"=\"1\"\n"
    "\"InstallPath\"=\"C:\\\\Program Files\\\\Starcraft\"\n"
    "\"Program\"=\"C:\\\\Program Files\\\\Starcraft\\\\StarCraft.exe\"\n"
    "\n"
    "[Software\\\\Westwood\\\\Tiberian Sun] 1600000000\n"
    "\"InstallPath\"=\"C:\\\\Westwood\\\\Sun\\\\Game.exe\"\n";

class ConnectModelTest : public testing::Test {
protected:
    // The folders differ in case from the registry ("program files/StarCraft" against "Program
    // Files\\Starcraft"), and the launch test still expects the directory on disk. This means the
    // model has to match folder names regardless of case. The dosdevices/c: link to drive_c is the
    // path the launch directories are expected under.
    void SetUp() override
    {
        m_dir = FreshTestDir();
        m_prefix = m_dir + "/prefix";
        std::filesystem::create_directories(m_prefix + "/drive_c/program files/StarCraft");
        std::filesystem::create_directories(m_prefix + "/drive_c/Games/Diablo");
        std::filesystem::create_directories(m_prefix + "/drive_c/Westwood/Sun");
        std::filesystem::create_directories(m_prefix + "/dosdevices");
        std::filesystem::create_directory_symlink("../drive_c", m_prefix + "/dosdevices/c:");
        WriteFile(m_prefix + "/system.reg", kInstalledGames);
        WriteFile(m_dir + "/velkconnect.ini", "NAME1=Lan Party\r\nIP1=192.168.1.5\r\nNAME2=Friend\r\nIP2=friend.example.org\r\n");
        m_hosts = m_dir + "/hosts";
        WriteFile(m_hosts, "127.0.0.1 localhost\n");
        // VELK_MAIN_SERVER becomes the network's address in m_address, and VELK_TRACKER is the
        // name looked up when the network is chosen for the hosts file. WINE is unset, and the
        // launch test expects argv to start with plain "wine".
        setenv("VELK_MAIN_SERVER", "public.velk.test", 1);
        setenv("VELK_TRACKER", "tracker.velk.test", 1);
        unsetenv("WINE");
        m_registry = std::make_unique<CWineRegistry>(m_prefix);
        // The lookup answers only from m_names and fails for any other name. The model is given
        // m_hosts, so hosts changes go to the test's own file.
        m_model = std::make_unique<CConnectModel>(
            *m_registry, m_launcher,
            [this](const std::string& name, std::string& dotted) {
                m_lookups.push_back(name);
                auto it = m_names.find(name);
                if (it == m_names.end())
                    return false;
                dotted = it->second;
                return true;
            },
            m_hosts);
        m_model->InitDialog(m_dir + "/velkconnect.ini");
    }
    void TearDown() override
    {
        unsetenv("VELK_MAIN_SERVER");
        unsetenv("VELK_TRACKER");
        std::filesystem::remove_all(m_dir);
    }

    // The player picks a game, then a server (and for "Other Server" an entry of the list).
    void Choose(int game, int server, int comboIndex = -1)
    {
        // The game is set and handled first, because the server step's address, list and maker
        // label depend on it (Westwood Online for GAME_TIBERIAN_SUN). A comboIndex of -1 selects
        // no list entry.
        m_model->m_gameChoice = game;
        m_model->OnGameChoice();
        m_model->m_serverChoice = server;
        m_model->m_comboIndex = comboIndex;
        m_model->OnServerChoice();
    }

    std::string m_dir;
    std::string m_prefix;
    std::string m_hosts;
    std::unique_ptr<CWineRegistry> m_registry;
    RecordingLauncher m_launcher;
    std::map<std::string, std::string> m_names = {{"tracker.velk.test", "203.0.113.7"},
                                                  {"friend.example.org", "198.51.100.3"}};
    std::vector<std::string> m_lookups;
    std::unique_ptr<CConnectModel> m_model;
};

const std::string kWestwoodHosts = " servserv.westwood.com apireg.westwood.com " + std::string(kHostsMarker) + "\n";

}  // namespace

TEST_F(ConnectModelTest, SetUpFindsTheInstalledGamesAndTheServerList)
{
    // Names and addresses are parallel lists that start with the manual entry and its empty
    // address. Addresses stay as the ini gives them, and names are not resolved here.
    EXPECT_EQ(m_model->m_comboItems, (std::vector<std::string>{"<Enter IP manually>", "Lan Party", "Friend"}));
    EXPECT_EQ(m_model->m_serverAddresses, (std::vector<std::string>{"", "192.168.1.5", "friend.example.org"}));
    EXPECT_EQ(m_model->m_address, "public.velk.test");
    EXPECT_TRUE(m_model->m_gameEnabled[GAME_STARCRAFT]);
    // The label adds "/Brood War" only when that value is in the registry; with an empty registry
    // it is plain "Starcraft".
    EXPECT_EQ(m_model->m_gameLabels[GAME_STARCRAFT], "Starcraft/Brood War");
    EXPECT_TRUE(m_model->m_gameEnabled[GAME_DIABLO]);
    // Diablo's program is derived from its install folder: "C:\\Games\\Diablo" + "\\Diablo.exe".
    EXPECT_EQ(m_model->m_diabloProgram, "C:\\Games\\Diablo\\Diablo.exe");
    EXPECT_FALSE(m_model->m_gameEnabled[GAME_DIABLO2]);
    EXPECT_FALSE(m_model->m_gameEnabled[GAME_WARCRAFT2]);
    EXPECT_TRUE(m_model->m_gameEnabled[GAME_TIBERIAN_SUN]);
    EXPECT_EQ(m_model->m_gameChoice, GAME_STARCRAFT);

    // Without games in the prefix every game is off and none is chosen.
    WriteFile(m_prefix + "/system.reg", "WINE REGISTRY Version 2\n");
    // This model gets the real LookupIPv4, but it fails before any address is needed, so no lookup
    // is made.
    CConnectModel empty(*m_registry, m_launcher, LookupIPv4, m_hosts);
    empty.InitDialog(m_dir + "/missing.ini");
    EXPECT_EQ(empty.m_comboItems, (std::vector<std::string>{"<Enter IP manually>"}));
    for (bool enabled : empty.m_gameEnabled)
        EXPECT_FALSE(enabled);
    EXPECT_EQ(empty.m_gameChoice, -1);
    EXPECT_EQ(empty.m_gameLabels[GAME_STARCRAFT], "Starcraft");
    EXPECT_EQ(empty.OnConnect().failures, (std::vector<std::string>{"Choose a game that is installed."}));
    EXPECT_TRUE(m_launcher.m_commands.empty());

    // A prefix that is missing, or a folder that is none, is named as such.
    std::filesystem::create_directories(m_dir + "/not-a-prefix");
    // Each pair gives a folder and the words its single failure must start with, followed by the
    // folder's full path. A folder that does not exist is "The Wine prefix …", and one that exists
    // without a registry is "The folder …".
    for (auto [folder, start] : {std::pair<std::string, std::string>{"/nowhere", "The Wine prefix "},
                                 {"/not-a-prefix", "The folder "}}) {
        CWineRegistry registry(m_dir + folder);
        CConnectModel model(registry, m_launcher, LookupIPv4, m_hosts);
        model.InitDialog(m_dir + "/missing.ini");
        std::vector<std::string> failures = model.OnConnect().failures;
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].find(start + m_dir + folder), 0u) << failures[0];
    }
    EXPECT_TRUE(m_launcher.m_commands.empty());
}

TEST_F(ConnectModelTest, WithoutTheNetworksAddressItsChoiceIsNeverPreselected)
{
    // With no network address, the server choice becomes SERVER_OTHER. The first listed server is
    // preselected when the list has one (combo 1, edit off); otherwise the manual entry is (combo
    // 0, edit on, empty address).
    unsetenv("VELK_MAIN_SERVER");
    struct Case {
        const char* ini;
        int combo;
        std::string address;
        bool editEnabled;
    } cases[] = {
        {"NAME1=Lan Party\nIP1=192.168.1.5\n", 1, "192.168.1.5", false},
        {"", 0, "", true},
    };
    for (const Case& c : cases) {
        WriteFile(m_dir + "/list.ini", c.ini);
        CConnectModel model(*m_registry, m_launcher, LookupIPv4, m_hosts);
        model.InitDialog(m_dir + "/list.ini");
        EXPECT_FALSE(model.m_networkEnabled) << c.ini;
        EXPECT_EQ(model.m_serverChoice, SERVER_OTHER) << c.ini;
        EXPECT_EQ(model.m_comboIndex, c.combo) << c.ini;
        EXPECT_TRUE(model.m_comboEnabled) << c.ini;
        EXPECT_EQ(model.m_editEnabled, c.editEnabled) << c.ini;
        EXPECT_EQ(model.m_address, c.address) << c.ini;
    }
    // m_model was set up while VELK_MAIN_SERVER was still set.
    EXPECT_TRUE(m_model->m_networkEnabled) << "with the address set the network stays the first choice";
    EXPECT_EQ(m_model->m_serverChoice, SERVER_NETWORK);
}

TEST_F(ConnectModelTest, ServerListEndsAtTheFirstMissingKey)
{
    // The lowercase "name1" still matches, because keys ignore case. NAME2 has no IP2, so the list
    // stops after "One", and IP3/NAME3 are never read.
    WriteFile(m_dir + "/gap.ini", "name1=One\nIP1=1.1.1.1\nNAME2=Two\nIP3=3.3.3.3\nNAME3=Three\n");
    // The list is reset to the manual entry alone, because InitDialog already loaded the fixture's
    // servers and the expected result shows LoadServerList adding after what is there.
    m_model->m_serverNames = {"<Enter IP manually>"};
    m_model->m_serverAddresses = {""};
    m_model->LoadServerList(m_dir + "/gap.ini");
    EXPECT_EQ(m_model->m_serverNames, (std::vector<std::string>{"<Enter IP manually>", "One"}));
    EXPECT_EQ(m_model->m_serverAddresses, (std::vector<std::string>{"", "1.1.1.1"}));
}

TEST_F(ConnectModelTest, ServerAndGameChoicesSetTheAddressAndControls)
{
    struct Case {
        const char* what;
        int game;
        int server;
        int combo;
        std::string address;
        bool editEnabled;
        std::string makerLabel;
    } cases[] = {
        {"the network", GAME_STARCRAFT, SERVER_NETWORK, -1, "public.velk.test", false, "Blizzard battle.net(tm)"},
        {"a listed server", GAME_STARCRAFT, SERVER_OTHER, 1, "192.168.1.5", false, "Blizzard battle.net(tm)"},
        {"the manual entry", GAME_STARCRAFT, SERVER_OTHER, 0, "", true, "Blizzard battle.net(tm)"},
        {"Battle.net", GAME_DIABLO, SERVER_MAKER, -1, kBattleNetServerList, false, "Blizzard battle.net(tm)"},
        {"Westwood Online", GAME_TIBERIAN_SUN, SERVER_MAKER, -1, kWestwoodServerListHost, false, "Westwood Online"},
    };
    // The cases run one after another on the same model, so each Choose must reset the address,
    // edit, combo and label that the case before it left. The combo is enabled and filled only for
    // SERVER_OTHER.
    for (const Case& c : cases) {
        Choose(c.game, c.server, c.combo);
        EXPECT_EQ(m_model->m_address, c.address) << c.what;
        EXPECT_EQ(m_model->m_editEnabled, c.editEnabled) << c.what;
        EXPECT_EQ(m_model->m_comboEnabled, c.server == SERVER_OTHER) << c.what;
        EXPECT_EQ(m_model->m_comboItems.empty(), c.server != SERVER_OTHER) << c.what;
        EXPECT_EQ(m_model->m_makerLabel, c.makerLabel) << c.what;
        EXPECT_TRUE(m_model->m_otherEnabled) << c.what;
    }
}

TEST_F(ConnectModelTest, BattleNetGameGetsTheServerListAndStarts)
{
    // Combo entry 1 is "Lan Party", which has the address 192.168.1.5.
    Choose(GAME_STARCRAFT, SERVER_OTHER, 1);
    ConnectOutcome outcome = m_model->OnConnect();
    EXPECT_TRUE(outcome.failures.empty());
    EXPECT_TRUE(outcome.close);

    // The server list goes into a new Battle.net Configuration key with Server Version dword 1.
    // The original registry text must stay unchanged at the start of the file.
    std::string reg = ReadFile(m_prefix + "/system.reg");
    EXPECT_NE(reg.find("[SOFTWARE\\\\Battle.Net\\\\Configuration]"), std::string::npos);
    EXPECT_NE(reg.find("\n\"Server List\"=\"192.168.1.5\"\n\"Server Version\"=dword:00000001\n"), std::string::npos);
    EXPECT_EQ(reg.substr(0, std::string(kInstalledGames).size()), kInstalledGames);

    ASSERT_EQ(m_launcher.m_commands.size(), 1u);
    const LaunchCommand& command = m_launcher.m_commands[0];
    // The directory is the Windows install path reached through dosdevices/c:, using the folder's
    // case on disk. argv passes the Windows program path to wine, and winePrefix sets the prefix.
    EXPECT_EQ(command.directory, m_prefix + "/dosdevices/c:/program files/StarCraft");
    EXPECT_EQ(command.argv, (std::vector<std::string>{"wine", "C:\\Program Files\\Starcraft\\StarCraft.exe"}));
    EXPECT_EQ(command.winePrefix, m_prefix);
    // A game that uses the server list leaves the hosts file as it was.
    EXPECT_EQ(ReadFile(m_hosts), "127.0.0.1 localhost\n");

    // The maker's service replaces the list; Diablo starts in its own folder.
    Choose(GAME_DIABLO, SERVER_MAKER);
    EXPECT_TRUE(m_model->OnConnect().close);
    EXPECT_NE(ReadFile(m_prefix + "/system.reg").find(std::string("\"Server List\"=\"") + kBattleNetServerList + "\""),
              std::string::npos);
    ASSERT_EQ(m_launcher.m_commands.size(), 2u);
    EXPECT_EQ(m_launcher.m_commands[1].directory, m_prefix + "/dosdevices/c:/Games/Diablo");
    EXPECT_EQ(m_launcher.m_commands[1].argv[1], "C:\\Games\\Diablo\\Diablo.exe");
}

TEST_F(ConnectModelTest, EveryFailedStepIsReported)
{
    // Registry refused (not a Wine registry any more): reported, and the game
    // does not start at the server it used before.
    WriteFile(m_prefix + "/system.reg", std::string(kInstalledGames).replace(0, 4, "XINE"));
    Choose(GAME_STARCRAFT, SERVER_NETWORK);
    // The program and folder are set by hand before connecting, so only the refused registry write
    // can fail.
    m_model->m_program = "C:\\Program Files\\Starcraft\\StarCraft.exe";
    m_model->m_installPath = "C:\\Program Files\\Starcraft";
    ConnectOutcome outcome = m_model->OnConnect();
    ASSERT_EQ(outcome.failures.size(), 1u);
    EXPECT_NE(outcome.failures[0].find("The server list could not be written"), std::string::npos);
    EXPECT_FALSE(outcome.close);
    EXPECT_TRUE(m_launcher.m_commands.empty());
    // The valid registry is restored so that the next connects get past the server-list write.
    WriteFile(m_prefix + "/system.reg", kInstalledGames);

    // A launch that fails keeps the dialog open.
    m_launcher.m_fail = true;
    // A launch failure gives one failure of the form "<label> could not be started: <error>." and
    // keeps the dialog open (close is false).
    outcome = m_model->OnConnect();
    ASSERT_EQ(outcome.failures.size(), 1u);
    EXPECT_EQ(outcome.failures[0], "Starcraft could not be started: no such program.");
    EXPECT_FALSE(outcome.close);
    m_launcher.m_fail = false;

    // A folder that is not there is reported and nothing starts.
    size_t started = m_launcher.m_commands.size();
    // The install folder is checked before launching, so the launcher's count must not change.
    m_model->m_installPath = "C:\\Nowhere";
    outcome = m_model->OnConnect();
    ASSERT_EQ(outcome.failures.size(), 1u);
    EXPECT_NE(outcome.failures[0].find("\"C:\\Nowhere\" does not exist"), std::string::npos);
    EXPECT_EQ(m_launcher.m_commands.size(), started);

    // No address for a Battle.net game: nothing is written or started.
    std::string reg = ReadFile(m_prefix + "/system.reg");
    // The manual entry with an empty address fails before the registry is written, which the
    // snapshot above shows.
    Choose(GAME_STARCRAFT, SERVER_OTHER, 0);
    outcome = m_model->OnConnect();
    EXPECT_EQ(outcome.failures, (std::vector<std::string>{"No server address is given."}));
    EXPECT_EQ(ReadFile(m_prefix + "/system.reg"), reg);
    EXPECT_EQ(m_launcher.m_commands.size(), started);
}

TEST_F(ConnectModelTest, TiberianSunRedirectsTheWestwoodNamesInTheHostsFile)
{
    // The snapshot is used below to show that Tiberian Sun never writes the server list.
    std::string reg = ReadFile(m_prefix + "/system.reg");

    // A custom address typed as a dotted number is written as typed, without a lookup.
    Choose(GAME_TIBERIAN_SUN, SERVER_OTHER, 0);
    m_model->m_address = "10.0.0.9";
    ConnectOutcome outcome = m_model->OnConnect();
    EXPECT_TRUE(outcome.failures.empty());
    EXPECT_TRUE(outcome.close);
    // The new line is added after the file's own content: the address, the redirected names and
    // the marker.
    EXPECT_EQ(ReadFile(m_hosts), "127.0.0.1 localhost\n10.0.0.9" + kWestwoodHosts);
    EXPECT_TRUE(m_lookups.empty());
    ASSERT_EQ(m_launcher.m_commands.size(), 1u);
    EXPECT_EQ(m_launcher.m_commands[0].directory, m_prefix + "/dosdevices/c:/Westwood/Sun");
    EXPECT_EQ(m_launcher.m_commands[0].argv[1], "C:\\Westwood\\Sun\\Game.exe");
    // Tiberian Sun leaves the Battle.net server list alone.
    EXPECT_EQ(ReadFile(m_prefix + "/system.reg"), reg);

    // Another custom server, given by name, replaces the line with one new line.
    Choose(GAME_TIBERIAN_SUN, SERVER_OTHER, 2);
    EXPECT_TRUE(m_model->OnConnect().failures.empty());
    EXPECT_EQ(ReadFile(m_hosts), "127.0.0.1 localhost\n198.51.100.3" + kWestwoodHosts);
    EXPECT_EQ(m_lookups, (std::vector<std::string>{"friend.example.org"}));

    // The network: its tracker's address.
    Choose(GAME_TIBERIAN_SUN, SERVER_NETWORK);
    EXPECT_TRUE(m_model->OnConnect().failures.empty());
    EXPECT_EQ(ReadFile(m_hosts), "127.0.0.1 localhost\n203.0.113.7" + kWestwoodHosts);

    // The maker's service removes the line.
    Choose(GAME_TIBERIAN_SUN, SERVER_MAKER);
    EXPECT_TRUE(m_model->OnConnect().failures.empty());
    EXPECT_EQ(ReadFile(m_hosts), "127.0.0.1 localhost\n");
    // There is one launch per successful connect: two custom servers, the network and the maker.
    EXPECT_EQ(m_launcher.m_commands.size(), 4u);
}

TEST_F(ConnectModelTest, UnresolvableOrInvalidAddressLeavesTheHostsFileAlone)
{
    // The file starts with a marked line, so each failed case can show that it neither replaced
    // nor removed it.
    WriteFile(m_hosts, "127.0.0.1 localhost\n10.0.0.9" + kWestwoodHosts);
    const std::string before = ReadFile(m_hosts);
    struct Case {
        std::string address;
        const char* failure;
    } cases[] = {
        {"unknown.example.org", "The hosts file was not changed: the address of \"unknown.example.org\" could not be found."},
        {"1.2.3.4 evil.example.org", "The hosts file was not changed: the address of \"1.2.3.4 evil.example.org\" could not be found."},
        {std::string(256, 'a'), "The hosts file was not changed: the address is longer than 255 characters."},
        {"", "The hosts file was not changed: the address of \"\" could not be found."},
    };
    // Every case must leave the hosts file byte for byte unchanged and start nothing. An address
    // with a space is looked up as one name and fails, instead of being written into the line.
    for (const Case& c : cases) {
        Choose(GAME_TIBERIAN_SUN, SERVER_OTHER, 0);
        m_model->m_address = c.address;
        ConnectOutcome outcome = m_model->OnConnect();
        EXPECT_EQ(outcome.failures, (std::vector<std::string>{c.failure})) << c.address;
        EXPECT_EQ(ReadFile(m_hosts), before) << c.address;
        EXPECT_FALSE(outcome.close) << c.address;  // not started at the previous server
    }
    EXPECT_TRUE(m_launcher.m_commands.empty());
    // A name that resolves to something that is no IPv4 address is refused too.
    m_names["odd.example.org"] = "not-an-address";
    Choose(GAME_TIBERIAN_SUN, SERVER_OTHER, 0);
    m_model->m_address = "odd.example.org";
    ConnectOutcome outcome = m_model->OnConnect();
    ASSERT_EQ(outcome.failures.size(), 1u);
    EXPECT_NE(outcome.failures[0].find("is not an IPv4 address"), std::string::npos);
    EXPECT_EQ(ReadFile(m_hosts), before);

    // A hosts file that cannot be written is reported.
    std::filesystem::remove(m_hosts);
    std::filesystem::create_directories(m_hosts);
    Choose(GAME_TIBERIAN_SUN, SERVER_OTHER, 1);
    outcome = m_model->OnConnect();
    ASSERT_EQ(outcome.failures.size(), 1u);
    EXPECT_NE(outcome.failures[0].find("The hosts file could not be changed"), std::string::npos);
    EXPECT_TRUE(m_launcher.m_commands.empty());
}

// A hosts file the player may not change, other than the system's, is refused:
// the elevated helper would change the system's file instead.
TEST_F(ConnectModelTest, OnlyTheSystemHostsFileIsChangedThroughElevation)
{
    // Root is needed so the child can switch to uid 65534 (nobody).
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to act as another user in a child process";
    const uid_t nobody = 65534;
    // 0755 lets nobody traverse the test folder and run the script, while the root-owned hosts
    // file stays unwritable for nobody.
    std::filesystem::permissions(m_dir, std::filesystem::perms(0755));
    const std::string calls = m_dir + "/calls";
    // The script appends its arguments to the calls file next to it. calls is given to nobody so
    // the script can write there as that user, which makes any run of the helper visible.
    WriteFile(m_dir + "/elevate", "#!/bin/sh\necho \"$*\" >> \"$(dirname \"$0\")/calls\"\n");
    std::filesystem::permissions(m_dir + "/elevate", std::filesystem::perms(0755));
    WriteFile(calls, "");
    ASSERT_EQ(chown(calls.c_str(), nobody, nobody), 0);
    // VELK_ELEVATE names the script and m_hostsHelper names a helper path, so a model unable to
    // write the hosts file has an elevation route to choose.
    setenv("VELK_ELEVATE", (m_dir + "/elevate").c_str(), 1);
    m_model->m_hostsHelper = "/usr/bin/velkconnect";
    Choose(GAME_TIBERIAN_SUN, SERVER_OTHER, 0);
    m_model->m_address = "10.0.0.9";

    // Only the child drops privileges; the parent stays root to check and remove the files. The
    // child answers through _exit, which skips the test framework's cleanup in the copy: 10 if
    // switching user failed, 0 only for exactly one "could not be changed" failure and no launch.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (setgid(nobody) != 0 || setuid(nobody) != 0)
            _exit(10);
        ConnectOutcome outcome = m_model->OnConnect();
        bool refused = outcome.failures.size() == 1 &&
                       outcome.failures[0].rfind("The hosts file could not be changed: ", 0) == 0;
        _exit(refused && m_launcher.m_commands.empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // VELK_ELEVATE is unset before the assertions, so a failed ASSERT cannot leave it set for
    // later tests.
    unsetenv("VELK_ELEVATE");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // An empty calls file means the helper never ran, and the hosts file keeps its content.
    EXPECT_EQ(ReadFile(calls), "") << "the helper was run for another file";
    EXPECT_EQ(ReadFile(m_hosts), "127.0.0.1 localhost\n");
}
