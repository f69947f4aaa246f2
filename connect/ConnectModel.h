// Folder connect/: the players' connect tool velkconnect: its logic here, its window
// in connect/gui/. It stands apart on platform/ only.
//
// The connect dialog's state and decisions, apart from any toolkit: the server
// list, the player's choices, which games are installed, what each control
// shows, and what Connect does (the Battle.net clients' server list in the
// registry, or the hosts file for the Westwood host names, then the game's
// start). The window copies its controls into the members before each
// handler and shows the members afterwards. Every step of Connect that fails
// is reported in the outcome, and the game is started only when every step
// of its redirection succeeded.
#pragma once
#include "connect/GameLauncher.h"
#include "connect/ServiceHosts.h"
#include "platform/WineRegistry.h"

#include <string>
#include <vector>

// The radio groups' indexes.
enum ServerChoice { SERVER_NETWORK = 0, SERVER_OTHER = 1, SERVER_MAKER = 2 };
enum GameChoice { GAME_STARCRAFT = 0, GAME_DIABLO = 1, GAME_DIABLO2 = 2, GAME_WARCRAFT2 = 3, GAME_TIBERIAN_SUN = 4 };
constexpr int kGameCount = 5;

extern const char* const kBattleNetConfigKey;

struct ConnectOutcome {
    // What went wrong, one sentence each, in the order it happened.
    std::vector<std::string> failures;
    // The game was started: the dialog's work is done.
    bool close = false;
};

class CConnectModel {
public:
    CConnectModel(CWineRegistry& registry, CGameLauncher& launcher, HostResolver resolve, std::string hostsPath);

    // The dialog's set-up: the manual entry, the server list, the network's
    // address, the installed games, the combo's entries, and the first
    // installed game as the choice. Without the network's address its choice
    // is disabled and "Other Server" chosen, with the first listed server.
    void InitDialog(const std::string& iniPath);
    void LoadServerList(const std::string& iniPath);
    void FillServerCombo();
    void DetectStarcraft();
    void DetectDiablo();
    void DetectTiberianSun();

    void OnServerChoice();
    void OnGameChoice();
    void UpdateServerAddress(bool custom);
    ConnectOutcome OnConnect();
    void RedirectHostsAndLaunch(bool maker, bool custom, const std::string& address, ConnectOutcome& outcome);

    // The dialog's members.
    std::vector<std::string> m_serverNames;
    std::vector<std::string> m_serverAddresses;
    std::string m_address;
    int m_serverChoice = SERVER_NETWORK;
    int m_gameChoice = -1;
    int m_comboIndex = -1;
    std::string m_broodWar;
    std::string m_program;
    std::string m_installPath;
    std::string m_diabloProgram;
    std::string m_diabloDirectory;
    std::string m_tiberianSunPath;

    // The program whose hosts helper mode runs elevated when the player may
    // not change the hosts file; empty: none.
    std::string m_hostsHelper;

    // What the controls show.
    std::vector<std::string> m_comboItems;
    bool m_comboEnabled = false;
    bool m_editEnabled = false;
    bool m_otherEnabled = false;
    bool m_networkEnabled = true;
    std::string m_makerLabel = "Battle.net(tm)";
    std::string m_gameLabels[kGameCount] = {"Starcraft", "Diablo", "Diablo II", "Warcraft II Battle.net Edititon",
                                            "C&&C: Operation Tiberian Sun"};
    bool m_gameEnabled[kGameCount] = {};

private:
    void Launch(const char* game, const std::string& directory, const std::string& program,
                ConnectOutcome& outcome);
    // The address for the hosts line, or FALSE with the failure noted.
    bool RedirectAddress(bool custom, const std::string& address, std::string& dotted, ConnectOutcome& outcome);
    // Points the Westwood host names at dotted (empty: removes the tool's
    // lines), through the elevated helper when this user may not. FALSE with
    // the failure noted.
    bool RedirectHosts(const std::string& dotted, ConnectOutcome& outcome);
    // Why no game can be chosen: the prefix is missing or is none.
    std::string PrefixProblem() const;

    CWineRegistry& m_registry;
    CGameLauncher& m_launcher;
    HostResolver m_resolve;
    std::string m_hostsPath;
};
