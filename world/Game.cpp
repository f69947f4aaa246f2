/*
 * Implements CGame: the player lists, the state changes and the end of a game, reaching the
 * window, the main-server link and the rating and report parts only through theGameHooks, where a
 * null hook is skipped. AddPlayer puts a player at the front of m_players. A player moves to
 * m_finished when removed from a game that is no longer open, and at a ladder adjustment or
 * FinishPlayers. Close runs the guarded end steps while both lists are still filled and empties
 * them at its end. Notices reach players online by name, through SendMessage.
 */
#include "world/Game.h"

#include "foundation/Log.h"
#include "foundation/PeerLog.h"
#include "foundation/ServerConfig.h"
#include "platform/AsciiString.h"
#include "platform/Clock.h"
#include "world/CommandProcessor.h"
#include "world/GameHooks.h"
#include "world/User.h"
#include "world/UserList.h"

#include <cstdlib>
#include <exception>
#include <utility>

GameHooks theGameHooks;

namespace {

// Runs one step of a game's end; a step that throws is logged and the next one still runs.
template <typename Step>
void Guarded(const CGame& game, const char* step, Step&& run)
{
    // An exception never leaves Guarded. A std::exception adds what() to the logged line, while
    // anything else is logged with only the step's name.
    try {
        run();
    } catch (const std::exception& e) {
        thePeerLog.WriteForWork(CGame::kEndLines, LOG_ERROR, "Closing game %s: %s failed: %s", game.GetName().c_str(),
                                step, e.what());
    } catch (...) {
        thePeerLog.WriteForWork(CGame::kEndLines, LOG_ERROR, "Closing game %s: %s failed", game.GetName().c_str(),
                                step);
    }
}

// Nothing for a name not online. Event 0 becomes talk in SendMessage, or an error for a user in a
// game.
void SendNotice(const std::string& name, const std::string& text)
{
    if (CUser* user = theUserList.FindUser(name))
        CCommandProcessor::SendMessage(user, text, 0);
}

}  // namespace

// The creation time; Start later overwrites it with the start time.
CGame::CGame() : m_created(ClockNow()) {}

void CGame::Init(const std::string& name)
{
    m_name = name;
    m_state = m_requestedState = kStateOpen;
    // Without a viewAddGame hook the tree item is 0, which Close then treats as no node.
    SetTreeItem(theGameHooks.viewAddGame ? theGameHooks.viewAddGame(name) : 0);
}

// m_closed is set before any step, so a step that reaches Close again returns at once. Report runs
// before AdjustLadder and so still sees m_players, which AdjustLadder then moves to m_finished.
void CGame::Close()
{
    if (m_closed)
        return;
    m_closed = true;
    Guarded(*this, "window", [this] {
        if (GetTreeItem() != 0 && theGameHooks.viewRemoveItem)
            theGameHooks.viewRemoveItem(GetTreeItem());
        SetTreeItem(0);
    });
    if (!IsRemote() && (IsLadder() || IsTeamGame()))
        Guarded(*this, "report", [this] { Report(); });
    // A ladder is adjusted here only for a local, unsettled, started or otherwise non-open game
    // while the server is not publishing.
    if (!IsRemote() && IsLadder() && !IsSettled() && m_state != kStateOpen && !IsPublishServer())
        Guarded(*this, "ladder", [this] { AdjustLadder(); });
    if (IsTeamGame())
        Guarded(*this, "team game", [this] { EvaluateTeamGame(); });
    if (IsPublishServer() && !IsRemote())
        Guarded(*this, "removal", [this] {
            if (theGameHooks.sendRemoveGame)
                theGameHooks.sendRemoveGame(m_name);
        });
    // The lists are emptied only after every step; the game object itself stays with its owner.
    m_players.clear();
    m_finished.clear();
}

// Unlike FinishPlayers, a result of 0 is kept here. SaveLocalLadders runs even when no
// adjustRatings hook is set.
void CGame::AdjustLadder()
{
    for (CGamePlayer& player : m_players) {
        if (player.m_result == CGamePlayer::kNoResult)
            player.m_result = RESULT_DISCONNECT;
        m_finished.push_back(std::move(player));
    }
    m_players.clear();
    thePeerLog.WriteForWork(kEndLines, LOG_INFO, "Adjusting Ladderratings");
    if (theGameHooks.adjustRatings)
        theGameHooks.adjustRatings(*this);
    theConfig.SaveLocalLadders();
}

// Example: results -1 and 0 both become RESULT_DISCONNECT, and a 2 stays 2. Finished players keep
// list order, newest first.
void CGame::FinishPlayers()
{
    for (CGamePlayer& player : m_players) {
        if (player.m_result == CGamePlayer::kNoResult || player.m_result == 0)
            player.m_result = RESULT_DISCONNECT;
        m_finished.push_back(std::move(player));
    }
    m_players.clear();
}

void CGame::Report()
{
    if (theGameHooks.report)
        theGameHooks.report(*this);
}

void CGame::EvaluateTeamGame()
{
    if (theGameHooks.evaluateTeamGame)
        theGameHooks.evaluateTeamGame(*this);
}

// Kinds other than 2, 3 or odd give FALSE. Example: for info "a,b,c,d,2,x" the loop leaves start
// at 8, just past the fourth comma, and the field is "2", so TRUE. For "a,b,c" it gives FALSE, and
// "a,b,c,d,x" gives atoi 0, so FALSE.
bool CGame::IsStatFieldTwo() const
{
    if (m_kind != kKindExpansion && m_kind != kKindShareware && (m_kind & 1) == 0)
        return false;
    size_t start = 0;
    for (int field = 0; field < 4; ++field) {
        start = m_info.find(',', start);
        if (start == std::string::npos)
            return false;
        ++start;
    }
    // When no comma follows, npos minus start is huge and substr clamps, taking the rest of the
    // text.
    std::string field = m_info.substr(start, m_info.find(',', start) - start);
    return std::atoi(field.c_str()) == 2;
}

void CGame::SetState(uint32_t state)
{
    m_requestedState = state;
    if (m_state != kStateStarted)
        m_state = state;
}

// The main server hears of the start only for a local game on a publishing server with the hook
// set.
void CGame::Start()
{
    m_state = m_requestedState = kStateStarted;
    m_created = ClockNow();
    if (IsPublishServer() && !IsRemote() && theGameHooks.sendGameUpdate)
        theGameHooks.sendGameUpdate(m_name);
}

// A remote game still takes players after its start. RemovePlayer drops an earlier entry of the
// name, and once the game is no longer open that entry moves to the finished players; its return
// value is ignored here.
void CGame::AddPlayer(const std::string& name)
{
    if (IsStarted() && !IsRemote())
        return;
    RemovePlayer(name);
    CGamePlayer player;
    player.m_name = name;
    player.m_report = "No Report received from " + name + "\n";
    // The address is left empty when the name is not online.
    if (const CUser* user = theUserList.FindUser(name))
        player.m_address = user->GetIpAddress();
    m_players.insert(m_players.begin(), std::move(player));
}

// FALSE at once for an empty list. Every entry matching case-insensitively leaves; in an open game
// it is dropped, otherwise it is kept among the finished players.
bool CGame::RemovePlayer(const std::string& name)
{
    if (m_players.empty())
        return false;
    std::vector<CGamePlayer> kept;
    for (CGamePlayer& player : m_players) {
        if (!EqualsNoCase(player.m_name, name))
            kept.push_back(std::move(player));
        else if (!IsOpen())
            m_finished.push_back(std::move(player));
    }
    m_players = std::move(kept);
    return !m_players.empty();
}

// Every matching entry is changed; an unknown name changes nothing.
void CGame::SetPlayerResult(const std::string& name, int32_t result)
{
    for (CGamePlayer& player : m_players)
        if (EqualsNoCase(player.m_name, name))
            player.m_result = result;
}

void CGame::SetPlayerReport(const std::string& name, const std::string& text)
{
    for (CGamePlayer& player : m_players)
        if (EqualsNoCase(player.m_name, name))
            player.m_report = text;
}

void CGame::SetPlayerOutcome(const std::string& name, const std::string& text, int32_t result)
{
    for (CGamePlayer& player : m_players) {
        if (!EqualsNoCase(player.m_name, name))
            continue;
        // Example: RESULT_DISCONNECT in a team game is stored as RESULT_LOSS, while in any other
        // game it stays a disconnect.
        player.m_result = (result == RESULT_DISCONNECT && IsTeamGame()) ? int32_t{RESULT_LOSS} : result;
        player.m_report = text;
    }
}

// Only the first matching entry is marked; an unknown name sends nothing.
void CGame::AgreeTeamGame(const std::string& name, bool quiet)
{
    for (CGamePlayer& player : m_players) {
        if (!EqualsNoCase(player.m_name, name))
            continue;
        player.m_agreed = 1;
        if (!quiet)
            SendToPlayers(FormatString("%s agreed to TEAMGAME", name.c_str()));
        return;
    }
}

// TRUE for a game with no current players.
bool CGame::AllPlayersAgreed() const
{
    for (const CGamePlayer& player : m_players)
        if (!player.m_agreed)
            return false;
    return true;
}

void CGame::SendToPlayers(const std::string& text) const
{
    // A notice may change the lists of users online, so the names are taken first.
    std::vector<std::string> names;
    for (const CGamePlayer& player : m_players)
        names.push_back(player.m_name);
    for (const std::string& name : names)
        SendNotice(name, text);
}

// Newest first, for example "b, a"; empty for no players.
std::string CGame::GetPlayerNames() const
{
    std::string names;
    for (const CGamePlayer& player : m_players) {
        if (!names.empty())
            names += ", ";
        names += player.m_name;
    }
    return names;
}

// Searches only the finished players, in the order they were moved. The pointer points into
// m_finished and is lost when that vector grows or Close clears it.
const CGamePlayer* CGame::GetFirstWinner() const
{
    for (const CGamePlayer& player : m_finished)
        if (player.m_result == RESULT_WIN)
            return &player;
    return nullptr;
}
