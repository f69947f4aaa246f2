/*
 * Holds the connect dialog's state and runs its steps. InitDialog reads the server list from the
 * ini file and the installed games from the registry, then calls the choice handlers once so the
 * controls start consistent. OnServerChoice and OnGameChoice recompute what is enabled and route
 * through UpdateServerAddress to set m_address. OnConnect checks the chosen game and, for every
 * game but GAME_TIBERIAN_SUN, writes the server list to the registry before launching it. For
 * GAME_TIBERIAN_SUN it rewrites the hosts file before launching instead, and every failing step
 * adds one sentence to the outcome.
 */
#include "connect/ConnectModel.h"

#include "connect/HostsFile.h"
#include "connect/HostsHelper.h"
#include "connect/IniFile.h"
#include "platform/AsciiString.h"
#include "platform/Files.h"

#include <sys/stat.h>

// Kept outside the anonymous namespace because the header declares it extern.
const char* const kBattleNetConfigKey = "SOFTWARE\\Battle.Net\\Configuration";

namespace {

constexpr const char* kStarcraftKey = "SOFTWARE\\Blizzard Entertainment\\Starcraft";
constexpr const char* kArchivesKey = "SOFTWARE\\Blizzard Entertainment\\Archives";
constexpr const char* kTiberianSunKey = "SOFTWARE\\Westwood\\Tiberian Sun";
// The longest custom address the tool takes.
constexpr size_t kMaxAddress = 255;

}  // namespace

// Only references to the registry and launcher are kept, so both must outlive the model.
CConnectModel::CConnectModel(CWineRegistry& registry, CGameLauncher& launcher, HostResolver resolve,
                             std::string hostsPath)
    : m_registry(registry), m_launcher(launcher), m_resolve(std::move(resolve)), m_hostsPath(std::move(hostsPath))
{
}

void CConnectModel::InitDialog(const std::string& iniPath)
{
    // Slot 0 of both lists is the manual entry with an empty address, so m_comboIndex indexes
    // names and addresses in parallel and listed servers start at index 1.
    m_serverNames = {"<Enter IP manually>"};
    m_serverAddresses = {""};
    LoadServerList(iniPath);
    m_address = NetworkServerHostName();
    m_networkEnabled = !m_address.empty();
    if (!m_networkEnabled) {
        m_serverChoice = SERVER_OTHER;
        // Picks the first listed server when there is one, else the manual entry at index 0.
        m_comboIndex = m_serverNames.size() > 1 ? 1 : 0;
    }
    DetectStarcraft();
    DetectDiablo();
    // These two games have no detection and are always disabled.
    m_gameEnabled[GAME_DIABLO2] = false;
    m_gameEnabled[GAME_WARCRAFT2] = false;
    DetectTiberianSun();
    FillServerCombo();
    // Only the "other" choice needs this, to enable the combo and take the selected server's
    // address.
    if (m_serverChoice == SERVER_OTHER)
        OnServerChoice();
    // A radio group always shows one choice: start with the first installed game.
    for (int game = 0; game < kGameCount; ++game)
        if (m_gameEnabled[game]) {
            // If no game is installed, m_gameChoice stays -1, which OnConnect rejects.
            m_gameChoice = game;
            OnGameChoice();
            break;
        }
}

void CConnectModel::LoadServerList(const std::string& iniPath)
{
    CIniFile ini;
    ini.Open(iniPath);
    std::string name;
    std::string address;
    // Reads NAME1/IP1, NAME2/IP2 and so on, stopping at the first number missing either key; with
    // NAME1, IP1, NAME3 and IP3 only server 1 is loaded.
    for (unsigned n = 1; ini.Lookup(FormatString("NAME%u", n), name) && ini.Lookup(FormatString("IP%u", n), address);
         ++n) {
        m_serverNames.push_back(name);
        m_serverAddresses.push_back(address);
    }
    ini.Close();
}

void CConnectModel::FillServerCombo()
{
    m_comboItems = m_serverNames;
}

void CConnectModel::DetectStarcraft()
{
    // Both values are queried so each fills its member; the game counts as installed if either
    // exists.
    bool broodWar = m_registry.GetString(kStarcraftKey, "Brood War", m_broodWar);
    bool program = m_registry.GetString(kStarcraftKey, "Program", m_program);
    // The install path is read only when the program value exists.
    if (program)
        m_registry.GetString(kStarcraftKey, "InstallPath", m_installPath);
    if (broodWar)
        m_gameLabels[GAME_STARCRAFT] = "Starcraft/Brood War";
    m_gameEnabled[GAME_STARCRAFT] = broodWar || program;
}

void CConnectModel::DetectDiablo()
{
    bool found = m_registry.GetString(kArchivesKey, "DiabloInstall", m_diabloDirectory);
    if (found) {
        // The value ends in a backslash; a directory written without one still
        // names the program inside it.
        m_diabloProgram = m_diabloDirectory;
        // "C:\Diablo" becomes "C:\Diablo\Diablo.exe", and "C:\Diablo\" gets no second backslash;
        // an empty value yields plain "Diablo.exe" without calling back() on an empty string.
        if (!m_diabloProgram.empty() && m_diabloProgram.back() != '\\')
            m_diabloProgram += '\\';
        m_diabloProgram += "Diablo.exe";
    }
    m_gameEnabled[GAME_DIABLO] = found;
}

void CConnectModel::DetectTiberianSun()
{
    m_gameEnabled[GAME_TIBERIAN_SUN] = m_registry.GetString(kTiberianSunKey, "InstallPath", m_tiberianSunPath);
}

void CConnectModel::OnServerChoice()
{
    if (m_serverChoice == SERVER_OTHER) {
        FillServerCombo();
        m_comboEnabled = true;
        // The address is editable only while the manual entry (index 0) is selected.
        m_editEnabled = m_comboIndex == 0;
        // With index 0 this copies the empty address, clearing the field for manual entry.
        UpdateServerAddress(true);
    }
    else {
        m_comboEnabled = false;
        m_editEnabled = false;
        m_comboItems.clear();
        // -1 means no entry is selected, and UpdateServerAddress then leaves m_address alone.
        m_comboIndex = -1;
        UpdateServerAddress(false);
    }
}

void CConnectModel::OnGameChoice()
{
    m_otherEnabled = true;
    m_makerLabel = m_gameChoice == GAME_TIBERIAN_SUN ? "Westwood Online" : "Blizzard battle.net(tm)";
    UpdateServerAddress(m_serverChoice == SERVER_OTHER);
}

void CConnectModel::UpdateServerAddress(bool custom)
{
    if (custom) {
        // An out-of-range index, such as -1 or one past the list, keeps the current address.
        if (m_comboIndex >= 0 && static_cast<size_t>(m_comboIndex) < m_serverAddresses.size())
            m_address = m_serverAddresses[static_cast<size_t>(m_comboIndex)];
    }
    else if (m_serverChoice == SERVER_NETWORK)
        m_address = NetworkServerHostName();
    else
        m_address = m_gameChoice == GAME_TIBERIAN_SUN ? kWestwoodServerListHost : kBattleNetServerList;
}

ConnectOutcome CConnectModel::OnConnect()
{
    ConnectOutcome outcome;
    // The range is checked before indexing m_gameEnabled; a missing or invalid Wine prefix
    // replaces the generic message.
    if (m_gameChoice < 0 || m_gameChoice >= kGameCount || !m_gameEnabled[m_gameChoice]) {
        std::string problem = PrefixProblem();
        outcome.failures.push_back(problem.empty() ? "Choose a game that is installed." : problem);
        return outcome;
    }
    if (m_gameChoice != GAME_TIBERIAN_SUN) {
        if (m_address.empty()) {
            outcome.failures.push_back("No server address is given.");
            return outcome;
        }
        // If SetString fails, SetDWord is never attempted, and one failure is reported.
        if (!m_registry.SetString(kBattleNetConfigKey, "Server List", m_address) ||
            !m_registry.SetDWord(kBattleNetConfigKey, "Server Version", 1)) {
            outcome.failures.push_back("The server list could not be written: " + m_registry.LastError() + ".");
            return outcome;
        }
    }
    // Games without a case add neither a failure nor close.
    switch (m_gameChoice) {
    case GAME_STARCRAFT:
        Launch("Starcraft", m_installPath, m_program, outcome);
        break;
    case GAME_DIABLO:
        Launch("Diablo", m_diabloDirectory, m_diabloProgram, outcome);
        break;
    case GAME_TIBERIAN_SUN:
        // The network choice is neither maker nor custom, so RedirectAddress resolves the tracker
        // host instead.
        RedirectHostsAndLaunch(m_serverChoice == SERVER_MAKER, m_serverChoice == SERVER_OTHER, m_address, outcome);
        break;
    default:
        break;
    }
    return outcome;
}

void CConnectModel::RedirectHostsAndLaunch(bool maker, bool custom, const std::string& address,
                                           ConnectOutcome& outcome)
{
    std::string dotted;
    // With the maker choice dotted stays empty, so RedirectHosts removes the tool's lines and the
    // game uses its default servers.
    if (!maker && !RedirectAddress(custom, address, dotted, outcome))
        return;
    if (!RedirectHosts(dotted, outcome))
        return;
    // The game runs in its own folder, where it finds its files.
    size_t slash = m_tiberianSunPath.find_last_of('\\');
    // "C:\Games\TS\Game.exe" runs in "C:\Games\TS"; a path with no backslash gets an empty
    // directory.
    Launch("Tiberian Sun", slash == std::string::npos ? "" : m_tiberianSunPath.substr(0, slash), m_tiberianSunPath,
           outcome);
}

bool CConnectModel::RedirectHosts(const std::string& dotted, ConnectOutcome& outcome)
{
    std::string line;
    std::string error;
    // With an empty dotted no line is built, and the empty line goes to EditHostsFile.
    if (!dotted.empty() && !MakeRedirectLine(dotted, kWestwoodServerListHost, kWestwoodRegisterHost, line, error)) {
        outcome.failures.push_back("The hosts file was not changed: " + error + ".");
        return false;
    }
    bool denied = false;
    if (EditHostsFile(m_hostsPath, line, error, &denied))
        return true;
    // The elevated helper edits the system's hosts file only; another file the
    // player may not change stays a refusal.
    if (denied && !m_hostsHelper.empty() && m_hostsPath == kSystemHostsFile &&
        EditHostsElevated(m_hostsHelper, dotted, error))
        return true;
    // error holds the last attempt's message, from the helper if it ran.
    outcome.failures.push_back("The hosts file could not be changed: " + error + ".");
    return false;
}

std::string CConnectModel::PrefixProblem() const
{
    struct stat st;
    // The prefix must be an existing directory and must contain system.reg.
    if (stat(m_registry.Prefix().c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return "The Wine prefix " + m_registry.Prefix() +
               " does not exist; start the tool with WINEPREFIX set to the prefix the games are installed in.";
    if (stat(JoinPath(m_registry.Prefix(), "system.reg").c_str(), &st) != 0)
        return "The folder " + m_registry.Prefix() +
               " is no Wine prefix (it has no system.reg); start the tool with WINEPREFIX set to the prefix "
               "the games are installed in.";
    // Empty means the prefix looks usable, so OnConnect uses its generic message.
    return "";
}

bool CConnectModel::RedirectAddress(bool custom, const std::string& address, std::string& dotted,
                                    ConnectOutcome& outcome)
{
    std::string name = custom ? address : NetworkTrackerHostName();
    // The length limit applies only to a custom address, not to the tracker host name.
    if (custom && name.size() > kMaxAddress) {
        outcome.failures.push_back(FormatString("The hosts file was not changed: the address is longer than %zu "
                                                "characters.",
                                                kMaxAddress));
        return false;
    }
    // A dotted address is used as it is, without calling the resolver.
    if (IsDottedAddress(name)) {
        dotted = name;
        return true;
    }
    // An empty name is reported without calling the resolver.
    if (name.empty() || !m_resolve(name, dotted)) {
        outcome.failures.push_back("The hosts file was not changed: the address of \"" + name +
                                   "\" could not be found.");
        return false;
    }
    return true;
}

void CConnectModel::Launch(const char* game, const std::string& directory, const std::string& program,
                           ConnectOutcome& outcome)
{
    LaunchCommand command;
    std::string error;
    // The launcher runs only when the command was built; error comes from whichever step failed,
    // and close is set only on success.
    if (BuildWineLaunch(m_registry.Prefix(), directory, program, command, error) &&
        m_launcher.Launch(command, error))
        outcome.close = true;
    else
        outcome.failures.push_back(std::string(game) + " could not be started: " + error + ".");
}
