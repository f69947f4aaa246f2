// CGame: one named match, local (created by a client connected here) or remote
// (published by another server of the network), with its current players and,
// once started, the players that left or finished with their results and report
// texts. CGamePlayer is one entry of a player list. A game ends through Close,
// an explicit sequence (window node, report, ladder adjustment, team evaluation,
// main-server removal) whose every step is guarded, so a failing step is logged
// and the rest still run; the destructor only frees memory.
#pragma once
#include "foundation/TreeObject.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

struct CGamePlayer {
    static constexpr int32_t kNoResult = -1;

    std::string m_name;
    int32_t m_result = kNoResult;  // result words: 1 win, 2 loss, 3 draw, 4 disconnect
    std::string m_report;
    std::string m_address;         // the IP address text when the player was online at joining
    uint32_t m_agreed = 0;         // agreed to play this game as a team game
};

class CGame : public CTreeObject {
public:
    static constexpr uint32_t kStateOpen = 4;
    static constexpr uint32_t kStateStarted = 14;
    static constexpr uint32_t kKindExpansion = 2;
    static constexpr uint32_t kKindShareware = 3;
    static constexpr uint16_t kFlagsTeamGame = 0x1000;
    // The peer log's kind of the lines of a game's end (its steps, the rating
    // adjustment, the team-game evaluation, the report): a client's message
    // that ends a game writes them through the peer log (see CClientWork),
    // for a client can open and end games again and again.
    static constexpr const char* kEndLines = "game end";

    CGame();
    CGame(const CGame&) = delete;
    CGame& operator=(const CGame&) = delete;

    // Sets the name, opens the game and asks the window for its node.
    void Init(const std::string& name);
    // The end of the game; runs once.
    void Close();

    const std::string& GetName() const { return m_name; }
    const std::string& GetPassword() const { return m_password; }
    void SetPassword(const std::string& text) { m_password = text; }
    const std::string& GetInfo() const { return m_info; }
    void SetInfo(const std::string& text) { m_info = text; }
    const std::string& GetMapName() const { return m_mapName; }
    void SetMapName(const std::string& text) { m_mapName = text; }
    // The name of the user who created the game here, empty when unknown.
    const std::string& GetCreator() const { return m_creator; }
    void SetCreator(const std::string& name) { m_creator = name; }
    const std::string& GetHomeServer() const { return m_homeServer; }
    void SetHomeServer(const std::string& address) { m_homeServer = address; }
    uint32_t GetProduct() const { return m_product; }
    void SetProduct(uint32_t product) { m_product = product; }
    uint16_t GetFlags() const { return m_flags; }
    void SetFlags(uint16_t flags) { m_flags = flags; }
    void ResetFlags() { m_flags = 1; }
    void SetTeamGame() { m_flags |= kFlagsTeamGame; }
    void ClearTeamGame() { m_flags &= static_cast<uint16_t>(~kFlagsTeamGame); }
    uint32_t GetKind() const { return m_kind; }
    void SetKind(uint32_t kind) { m_kind = kind; }
    void SetExpansion() { m_kind = kKindExpansion; }
    void SetShareware() { m_kind = kKindShareware; }
    uint32_t GetPort() const { return m_port; }
    void SetPort(uint32_t port) { m_port = port; }
    // IPv4, network byte order.
    uint32_t GetAddress() const { return m_address; }
    void SetAddress(uint32_t address) { m_address = address; }
    bool IsRemote() const { return m_remote != 0; }
    void SetRemote(bool remote) { m_remote = remote ? 1 : 0; }
    bool IsSettled() const { return m_settled != 0; }
    void SetSettled() { m_settled = 1; }
    uint32_t GetState() const { return m_state; }
    uint32_t GetRequestedState() const { return m_requestedState; }
    time_t GetCreatedTime() const { return m_created; }

    bool IsOpen() const { return m_state == kStateOpen; }
    bool IsStarted() const { return m_state == kStateStarted; }
    bool IsLadder() const { return (m_flags & 9) == 9; }
    bool IsTeamGame() const { return (m_flags & kFlagsTeamGame) != 0; }
    bool TestFlags14() const { return (m_flags & 14) == 14; }
    bool IsExpansion() const { return m_kind == kKindExpansion; }
    bool IsShareware() const { return m_kind == kKindShareware; }
    // For kinds 2, 3 and odd kinds: TRUE when field 4 of the info text equals 2.
    bool IsStatFieldTwo() const;

    // The requested state always; the state too unless the game has started.
    void SetState(uint32_t state);
    // Starts the game (the created time becomes the start time).
    void Start();

    // Players. The current list holds the newest player first.
    const std::vector<CGamePlayer>& GetPlayers() const { return m_players; }
    const std::vector<CGamePlayer>& GetFinishedPlayers() const { return m_finished; }
    size_t GetPlayerCount() const { return m_players.size(); }
    // Nothing for a started local game; an earlier entry of the name goes first.
    void AddPlayer(const std::string& name);
    // TRUE while current players remain.
    bool RemovePlayer(const std::string& name);
    void SetPlayerResult(const std::string& name, int32_t result);
    void SetPlayerReport(const std::string& name, const std::string& text);
    // A disconnect in a team game counts as a loss.
    void SetPlayerOutcome(const std::string& name, const std::string& text, int32_t result);
    void AgreeTeamGame(const std::string& name, bool quiet);
    bool AllPlayersAgreed() const;
    // A notice to every current player who is online.
    void SendToPlayers(const std::string& text) const;
    std::string GetPlayerNames() const;
    const CGamePlayer* GetFirstWinner() const;
    // Moves every current player, in list order, to the end of the finished
    // players; one without a result (or with 0) finishes as disconnected.
    void FinishPlayers();
    // Closing steps that other parts carry out.
    void Report();
    void EvaluateTeamGame();

private:
    void AdjustLadder();

    time_t m_created;
    uint32_t m_remote = 0;
    uint32_t m_requestedState = kStateOpen;
    uint32_t m_product = 0;
    uint32_t m_state = kStateOpen;
    uint32_t m_address = 0;
    std::string m_name;
    std::string m_password;
    std::string m_info;
    std::string m_homeServer;
    std::string m_mapName;
    std::string m_creator;
    uint32_t m_settled = 0;
    uint16_t m_flags = 0;
    uint32_t m_kind = 0;
    uint32_t m_port = 6112;
    std::vector<CGamePlayer> m_players;
    std::vector<CGamePlayer> m_finished;
    bool m_closed = false;
};
