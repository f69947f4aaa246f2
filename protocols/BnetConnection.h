// CBnetConnection: one Battle.net game client on the game port. It cuts the
// byte stream into messages (0xFF, id, u16 total length), admits each id only
// in the connection state that allows it, and runs its handler; it pings the
// client, runs the UDP test that precedes the version check (falling back after
// 10 seconds when the client's datagram does not come), and parks a logon,
// account creation or password change while the main server is asked for an
// account this server does not hold. A declared length below 4 or beyond the
// message buffer closes the connection with a log line. An account creation
// or password change is answered once storage has stored it, at the end of
// the loop's turn (nothing is sent when the connection has gone by then).
//
// Each connection issues its own random server token; a logon or password
// change is accepted only with the token issued to this connection. An
// address that guesses passwords is refused as a wrong password would be,
// and the fifth failed password closes the connection (CPasswordGuard).
#pragma once
#include "foundation/BufferedConnection.h"
#include "foundation/PasswordGuard.h"
#include "world/RequestAnswer.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

enum BnetMessageId : uint8_t {
    BNET_KEEPALIVE = 0x00,
    BNET_LEAVE_GAME = 0x02,
    BNET_LIMITED_GAME_LIST = 0x03,
    BNET_HELLO = 0x05,
    BNET_VERSION_CHECK_DATA = 0x06,
    BNET_VERSION_CHECK = 0x07,
    BNET_CREATE_GAME = 0x08,
    BNET_LIST_GAMES = 0x09,
    BNET_ENTER_CHAT = 0x0A,
    BNET_CHANNEL_LIST = 0x0B,
    BNET_JOIN_CHANNEL = 0x0C,
    BNET_CHAT_LINE = 0x0E,
    BNET_LEAVE_CHAT = 0x10,
    BNET_LOCALE = 0x12,
    BNET_ADVERTISEMENT_CHECK = 0x15,
    BNET_CREATE_GAME_2 = 0x1A,
    BNET_CREATE_GAME_3 = 0x1C,
    BNET_UDP_TEST = 0x1D,
    BNET_ADVERTISEMENT_CLICK = 0x21,
    BNET_GAME_JOINED = 0x22,
    BNET_PING = 0x25,
    BNET_READ_USER_DATA = 0x26,
    BNET_WRITE_USER_DATA = 0x27,
    BNET_SERVER_TOKEN = 0x28,
    BNET_LOGON = 0x29,
    BNET_CREATE_ACCOUNT = 0x2A,
    BNET_GAME_RESULT = 0x2C,
    BNET_ICONS_FILE_TIME = 0x2D,
    BNET_LADDER_DATA = 0x2E,
    BNET_CHANGE_PASSWORD = 0x31,
    BNET_START_CHECK = 0x32,
    BNET_FILE_TIME = 0x33,
};

// The game port's UDP socket as a Battle.net connection uses it. Entries left
// null are a server without a UDP socket: no heartbeat and no test reply go out.
struct BnetUdpHooks {
    void (*sendHeartbeat)(bool force);
    // Sends the 8-byte UDP test reply to address:port; the send's result.
    int (*sendTestReply)(const std::string& address, uint16_t port);
};

// All null at start; tests assign {} to forget every hook.
extern BnetUdpHooks theBnetUdpHooks;

class CBnetConnection : public CBufferedConnection {
public:
    static constexpr size_t kMaxMessage = 4100;
    static constexpr uint16_t kDefaultUdpPort = 6112;
    static constexpr time_t kUdpWaitSeconds = 10;
    static constexpr time_t kPingInterval = 300;

    CBnetConnection();
    // Closes the socket, tells the UDP side, and (in the base) logs the user out.
    ~CBnetConnection() override;

    void OnReceive(int error) override;
    void OnData(uint32_t fill, const uint8_t* buffer) override;
    void OnSend(int error) override;
    // The client's UDP answer did not come in time: serve it anyway.
    void OnTimeout() override;
    // The user of this connection; in the logged-on state a missing user (it
    // was thrown out elsewhere) closes the connection.
    CUser* GetUser() override;

    // Sends the version-check data for the client tag's platform; called by the
    // UDP side when the client's test datagram arrives.
    void SendVersionCheckData();
    void SetUdpPort(uint16_t port) { m_dwUdpPort = port; }
    // Answers the request parked for name once the main server has answered:
    // Found = the account is now stored here; NotFound = the network has none;
    // Failed = no answer came, so the request is refused and nothing created.
    // Nothing unless a request for that name (case ignored) is waiting on this
    // connection.
    void ResumePendingRequest(const std::string& name, RequestAnswer answer);
    // Finds the connection by its handle and resumes its request for name.
    static void ResumePendingRequest(SOCKET handle, const std::string& name, RequestAnswer answer);
    // Queues a header (word, n + 4) and n bytes as one message; nothing while closing.
    void SendMessage(uint16_t headerWord, const void* data, size_t n);

    int GetState() const { return m_nState; }
    // The client has said hello and not logged on yet.
    bool IsLoggingOn() const { return m_nState == 1; }
    uint32_t GetServerToken() const { return m_dwServerToken; }
    std::optional<time_t> GetLastKeepAlive() const override { return m_tLastKeepAlive; }
    const std::string& GetClientTag() const { return m_strClientTag; }
    const std::string& GetVersionText() const { return m_strVersion; }
    uint32_t GetClientVersion() const { return m_dwClientVersion; }
    bool IsExpansion() const { return m_bExpansion; }
    const std::string& GetCountry() const { return m_strCountry; }
    uint16_t GetUdpPort() const { return m_dwUdpPort; }
    bool HasPendingRequest() const { return !m_savedMessage.empty(); }

private:
    // The handlers read the current message through this view.
    const uint8_t* Payload() const { return m_currentMessage.data() + 4; }
    size_t PayloadSize() const { return m_currentMessage.size() - 4; }
    uint8_t MessageId() const { return m_currentMessage[1]; }

    void Dispatch();
    void CloseMalformed();
    void Reply(uint8_t id, const std::vector<uint8_t>& payload);
    void ReplyResult(uint8_t id, uint32_t result, size_t reservedBytes);
    void SendPing();
    void SendUdpTestReplies(bool logResults);
    // TRUE when the request was handed to the main server and now waits.
    bool ParkRequest(const std::string& name);
    // The connection of that handle while it is registered, else NULL.
    static CBnetConnection* FromHandle(SOCKET handle);
    // Counts a failed password; the last one allowed closes the connection.
    void PasswordFailed();

    // Handlers (BnetLogon.cpp, BnetUserData.cpp).
    void OnPingReply();
    void OnHello();
    void OnVersionCheckData();
    void OnVersionCheck();
    void OnLocale();
    void OnLogon(bool resumed);
    void OnCreateAccount();
    void CreateAccountNow(const std::string& name, const uint8_t* hash);
    void OnChangePassword(bool resumed);
    void OnReadUserData();
    void OnWriteUserData();
    void OnIconsFileTime();
    void OnFileTime();

    // Handlers (BnetChatMessages.cpp, BnetGameMessages.cpp).
    void OnEnterChat();
    void OnChannelList();
    void OnJoinChannel();
    void OnChatLine();
    void OnLeaveChat();
    void OnLeaveGame();
    void OnLimitedGameList();
    void OnListGames();
    void OnCreateGame();
    void OnGameJoined();
    void OnGameResult();
    void OnStartCheck();
    void OnLadderData();
    void OnAdvertisementCheck();

    int m_nState = -1;
    std::vector<uint8_t> m_currentMessage;
    // The request that waits for the main server, and the name it waits for.
    std::vector<uint8_t> m_savedMessage;
    std::string m_strPendingName;
    time_t m_tLastKeepAlive;
    std::string m_strClientTag;
    std::string m_strVersion;
    uint32_t m_dwClientVersion = 0;
    bool m_bExpansion = false;
    // A limited client ("LTRD", "RHSD") sees and creates only games of the limited kind.
    bool m_bLimitedClient = false;
    std::string m_strCountry;
    uint32_t m_dwPingTick = 0;
    time_t m_tNextPing;
    uint16_t m_dwUdpPort = kDefaultUdpPort;
    uint32_t m_dwServerToken;
    PasswordTries m_passwordTries;
    // The advertisement rotation: whether a banner was asked for, the banner
    // cursor and when the next banner is due.
    bool m_bAdvertised = false;
    int m_nBannerCursor = -1;
    time_t m_tNextAdvertisement = 0;
};
