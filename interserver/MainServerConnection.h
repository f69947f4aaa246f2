// Folder interserver/: the link to the network's main server and its messages. It uses
// world/ and the layers below, fills the world's hooks, and never names a
// client protocol.
//
// CMainServerConnection: this server's one link to the network's main server
// (theMainServer). It connects to port 6113 of the configured host, runs the
// ping and start-up handshake, takes frames apart and hands each to its reader,
// answers the main server's alive pings, and keeps the requests for user
// records that wait for an answer. Ordinary messages pass one send gate, which
// lets a frame through only once the main server has accepted the start-up.
//
// Promises: with "Publish Server" off nothing is opened, sent or changed.
// The link is everyone's: while kUserLineBacklog bytes or more wait to be
// sent (Backlog), users' own lines and changes (whispers, channel talk,
// requests they pass on, joins, new games) are refused by the world, and
// frames of state the network must come to agree on (account records,
// flags, game membership, reports, a game's start) are paced per state and
// held, only the latest of each, until the queue is below the threshold
// again (CHeldState); a user's held state goes before its login or logout,
// a game's before its removal. Session frames (logins, logouts, a session's
// first channel entry, the leaves and removals that undo what was sent) and
// the link's own (the login cycle, the resync, answers to the main server)
// always go; only they can reach the queue's cap, which closes the link as
// a last resort. A frame that
// announces more than 32768 bytes closes the link with a log line; a frame
// that a reader cannot read is dropped with a log line and the link stays
// up. The object never reconnects in place: once it is not online the
// housekeeping replaces it (ReplaceMainServerIfOffline). Every waiting request
// is answered once: by the main server, with a failure after 30 seconds, or
// with a failure when the link ends. The lines of a request that a client's
// look-up made, its answer and its time-out, go through the peer log.
#pragma once
#include "foundation/BufferedConnection.h"
#include "foundation/PortVariable.h"
#include "interserver/HeldState.h"
#include "interserver/MainServerFrame.h"
#include "interserver/UserRequests.h"

#include <cstdint>
#include <span>
#include <string>

class CChannelEvent;
class CGame;
class CServerEvent;
class CUser;
class PacketBuffer;

enum MainServerState : uint32_t {
    OFFLINE = 0,
    SYNSENT = 1,
    PINGSENT = 2,
    STARTUPSENT = 3,
    ONLINE = 255,
};

// Reads the payload of one incoming message. Throwing (ArchiveError or another
// std::exception) drops that frame with a log line.
using MainServerReader = void (*)(std::span<const uint8_t> payload);

// The parts behind the link, set when they start; a hook left null is a part
// that is not there: frames for it are skipped, nothing is started or resumed.
struct MainServerHooks {
    // Readers of incoming messages by type (userRecord reads 14 and 15).
    MainServerReader serverDown;
    MainServerReader userLogin;
    MainServerReader userLogout;
    MainServerReader channelEvent;
    MainServerReader relayPacket;
    MainServerReader publishGame;
    MainServerReader removeGame;
    MainServerReader serverEvent;
    MainServerReader userRecord;
    MainServerReader databaseUpdate;
    MainServerReader ladderRanking;
    MainServerReader loginCycle;
    // Answers the request of a Battle.net connection by its handle.
    void (*resumeBnetRequest)(uint32_t handle, const std::string& name, RequestAnswer answer);
    // Answers the request of a Westwood nick-registration connection by its handle.
    void (*resumeNickRegistration)(uint32_t handle, const std::string& name, RequestAnswer answer);
};

// All null at start; tests assign {} to forget every hook.
extern MainServerHooks theMainServerHooks;

class CMainServerConnection : public CBufferedConnection {
public:
    static constexpr uint16_t kMainServerPort = 6113;
    // Queued bytes from which users' own lines are refused and state is
    // held: a fifth of the queue's cap, so the rest stays for the frames
    // that always go.
    static constexpr size_t kUserLineBacklog = 1'000'000;

    // Starts connecting to the host when "Publish Server" is on.
    explicit CMainServerConnection(const std::string& host);
    // Says ServerDown when it can and closes the link; the remote users and
    // games go, every waiting request is answered with a failure, and
    // theMainServer no longer names it.
    ~CMainServerConnection() override;

    bool IsOnline() const;
    MainServerState GetState() const { return m_state; }
    bool IsConnected() const { return m_bConnected; }
    bool IsStartupAccepted() const { return m_bStartupAccepted; }

    // The send gate: queues the whole frame only while publishing, connected,
    // not OFFLINE and accepted. FALSE when the frame was not queued; a frame
    // over 32768 bytes is refused with a log line.
    bool SendRaw(const void* frame, size_t length);
    // Frames the payload and sends it through the gate.
    bool SendFrame(uint32_t type, std::span<const uint8_t> payload);
    // The bytes that wait to be sent while kUserLineBacklog or more do; 0
    // while fewer do.
    size_t Backlog() const;
    // A frame of state of the name (see CHeldState): sent through the gate
    // now, or held while the link is backed up or the state used up its
    // allowance, to go before a session frame of the name or of alsoBefore.
    // FALSE when it was neither (the link is not online).
    bool SendState(const std::string& name, StateKind kind, uint32_t type, std::span<const uint8_t> payload,
                   const std::string& alsoBefore = {});

    // Asks the main server for the user's record on behalf of the connection
    // with handle requester (kNobodyWaits: nobody waits). A name already asked
    // for only gains the waiter. For an outsider (non-null) a name not asked
    // for yet is asked only while its bounds allow (COutsider), and the lines
    // of the request and its answer go through the peer log. FALSE when the
    // request was not sent (it is then not kept and nobody waits for it).
    bool RequestUser(const std::string& name, uint32_t requester, COutsider* outsider = nullptr);
    // The main server's answer for name (Found or NotFound): its line ("Request
    // Reply: ...") goes through the peer log under the address of the client
    // whose look-up asked, and every connection that waits for it is resumed.
    // Readers of user records call it with Found.
    void ResolveRequest(const std::string& name, RequestAnswer answer);
    size_t GetPendingRequestCount() const { return m_requests.GetCount(); }

    // The messages of this server; each builds its payload and sends it through
    // the gate (FALSE when it was not sent). User records carry this server's
    // address as the user's home; the password hash goes with 14 and 15 only.
    bool SendUserLogin(CUser* user);
    bool SendUserLogout(CUser* user);
    bool SendChannelEvent(CChannelEvent* event);
    // The target's name (31 characters at most) in a 32-byte field, then the packet.
    bool SendRelayPacket(CUser* target, const PacketBuffer& packet);
    // Logs "Published Game: %s", sent or not.
    bool SendPublishGame(CGame* game);
    // Logs "Sending Removegame for %s", sent or not.
    bool SendRemoveGame(const std::string& name);
    bool SendUserRecord(CUser* user);
    bool SendUpdateUser(CUser* user);

    // Server events (message 12). The game update logs "Sending Gameupdate
    // for %s" and the game report "Sent Gamereport: Game %s Player %s Result
    // %d", sent or not.
    bool SendServerEvent(const CServerEvent& event);
    bool SendUserJoinedGame(const std::string& user, const std::string& game);
    bool SendUserLeftGame(const std::string& user);
    bool SendGameUpdate(const std::string& game);
    bool SendGameReport(const std::string& game, const std::string& player, const std::string& text,
                        uint32_t result);

    bool CanDelete() override;
    // Users' peers that do not read are closed to keep the budget of all send
    // queues, never the link: its own cap bounds it.
    bool MayCloseForOutputBudget() const override { return false; }
    void OnClose(int error) override;
    void OnConnect(int error) override;
    void OnData(uint32_t fill, const uint8_t* buffer) override;
    void OnTimeout() override;

private:
    // Clears the closing flag for every state but OFFLINE and logs the new state.
    void SetState(MainServerState state);
    void SendStartup();
    void Dispatch(uint32_t type, std::span<const uint8_t> payload);
    void OnStartupReply(std::span<const uint8_t> payload);
    // A line about a request for name: through the peer log under the asker's
    // address, as it is for a request that no client's look-up made.
    void WriteRequestLine(const std::string& asker, const char* what, const std::string& name);
    // Answers every waiter of the requests with answer.
    void Answer(const CUserRequests::Waiters& waiters, RequestAnswer answer);
    void FailAllRequests();
    // The time-out comes at the next expiry of a request, or in a second
    // while state is followed.
    void ArmTimeout();
    // The held state that may go now, while the queue is below the threshold.
    void SendDueState();
    // Every frame of state held under the name, before a session frame of it.
    void SendHeldStateOf(const std::string& name);

    MainServerState m_state = OFFLINE;
    bool m_bConnected = false;
    bool m_bStartupAccepted = false;
    CUserRequests m_requests;
    CHeldState m_heldState;
};

extern CMainServerConnection* theMainServer;

// The port the link connects to: 6113, or VELK_MAIN_SERVER_PORT when set.
inline constexpr PortVariable kMainServerPortVariable{"VELK_MAIN_SERVER_PORT", CMainServerConnection::kMainServerPort,
                                                      false};
uint16_t ConfiguredMainServerPort();

// Creates theMainServer on the "Main Server IP" setting and sets the hooks
// through which the users online, the accounts, the channels, the games and the
// commands reach it, and the readers of its messages.
void StartMainServerLink();
// When publishing and theMainServer is not online: deletes it and creates a
// new one (the housekeeping's step).
void ReplaceMainServerIfOffline();
// Asks for that replacement after the current poll (the reconnect command).
void ScheduleMainServerReplacement();
// Runs a replacement asked for, online link or not; call outside the socket
// pump's poll.
void RunScheduledMainServerReplacement();
bool IsMainServerReplacementScheduled();
// Deletes theMainServer and takes its hooks back (end of the run).
void DeleteMainServerLink();
