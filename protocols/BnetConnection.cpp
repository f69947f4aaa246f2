/*
 * Turns the client's byte stream into messages and runs each one's handler according to the
 * connection state: -1 until the first receive, 1 while logging on, 2 once logged on. Every
 * handler reads the message held in m_currentMessage through Payload(), PayloadSize() and
 * MessageId(). A logon, account creation or password change can be parked by copying that message.
 * ResumePendingRequest later copies it back and replays it, so the handler sees the same bytes
 * again. Pings run off send events, and the UDP test's timeout falls back to sending the
 * version-check data.
 */
#include "protocols/BnetConnection.h"

#include "foundation/ClientWork.h"
#include "foundation/Log.h"
#include "foundation/PeerLog.h"
#include "foundation/ServerConfig.h"
#include "foundation/SocketManager.h"
#include "platform/AsciiString.h"
#include "platform/Clock.h"
#include "protocols/BnetReplyFields.h"
#include "protocols/BnetVersionCheck.h"
#include "protocols/FramedMessages.h"
#include "world/User.h"
#include "world/UserList.h"

#include <sys/random.h>

#include <cstring>

// Zero-initialised at start; a null entry means the step that would use it is skipped.
BnetUdpHooks theBnetUdpHooks;

namespace {

constexpr uint16_t kUdpTestTargetPort = 6112;

uint32_t RandomToken()
{
    uint32_t token = 0;
    // When getrandom does not fill all four bytes, the token is mixed from the tick count and the
    // clock instead.
    if (getrandom(&token, sizeof token, 0) != static_cast<ssize_t>(sizeof token))
        token = GetTickCount() * 2654435761u ^ static_cast<uint32_t>(ClockNow());
    return token;
}

}  // namespace

// The first ping is due an hour after connecting; each connection gets its own token.
CBnetConnection::CBnetConnection()
    : m_tLastKeepAlive(ClockNow()), m_tNextPing(ClockNow() + 3600), m_dwServerToken(RandomToken())
{
    SetKind(SOCKET_KIND_BNET);
}

CBnetConnection::~CBnetConnection()
{
    Close();
    // The socket is closed before the heartbeat hook runs.
    if (theBnetUdpHooks.sendHeartbeat)
        theBnetUdpHooks.sendHeartbeat(false);
}

void CBnetConnection::OnReceive(int error)
{
    // Only the first receive moves the state from -1 to 1; later receives leave it alone.
    if (m_nState == -1)
        m_nState = 1;
    PeerAddress();
    CBufferedConnection::OnReceive(error);
}

void CBnetConnection::OnData(uint32_t, const uint8_t* buffer)
{
    // Calls Dispatch once for each complete message, with m_currentMessage holding that message.
    CutFramedMessages(*this, buffer, kMaxMessage, PeerAddress(), m_currentMessage, [this] { Dispatch(); });
}

void CBnetConnection::Dispatch()
{
    // The header word: 0xFF and the id; any other first byte matches nothing.
    if (m_currentMessage[0] != 0xFF)
        return;
    const CClientWork work(&AsOutsider());
    uint8_t id = MessageId();
    // Each state admits only its own ids. Other ids, and every message in any other state, are
    // dropped without a reply and without closing.
    if (m_nState == 1) {
        switch (id) {
        case BNET_HELLO: OnHello(); break;
        case BNET_VERSION_CHECK_DATA: OnVersionCheckData(); break;
        case BNET_VERSION_CHECK: OnVersionCheck(); break;
        case BNET_LOCALE: OnLocale(); break;
        case BNET_PING: OnPingReply(); break;
        case BNET_READ_USER_DATA: OnReadUserData(); break;
        case BNET_LOGON: OnLogon(false); break;
        case BNET_CREATE_ACCOUNT: OnCreateAccount(); break;
        case BNET_ICONS_FILE_TIME: OnIconsFileTime(); break;
        case BNET_CHANGE_PASSWORD: OnChangePassword(false); break;
        case BNET_FILE_TIME: OnFileTime(); break;
        default: break;
        }
    } else if (m_nState == 2) {
        switch (id) {
        // A keepalive only refreshes the timestamp reported by GetLastKeepAlive.
        case BNET_KEEPALIVE: m_tLastKeepAlive = ClockNow(); break;
        case BNET_PING: OnPingReply(); break;
        case BNET_READ_USER_DATA: OnReadUserData(); break;
        case BNET_WRITE_USER_DATA: OnWriteUserData(); break;
        case BNET_LEAVE_GAME: OnLeaveGame(); break;
        case BNET_LIMITED_GAME_LIST: OnLimitedGameList(); break;
        case BNET_CREATE_GAME:
        case BNET_CREATE_GAME_2:
        case BNET_CREATE_GAME_3: OnCreateGame(); break;
        case BNET_LIST_GAMES: OnListGames(); break;
        case BNET_ENTER_CHAT: OnEnterChat(); break;
        case BNET_CHANNEL_LIST: OnChannelList(); break;
        case BNET_JOIN_CHANNEL: OnJoinChannel(); break;
        case BNET_CHAT_LINE: OnChatLine(); break;
        case BNET_LEAVE_CHAT: OnLeaveChat(); break;
        case BNET_ADVERTISEMENT_CHECK: OnAdvertisementCheck(); break;
        case BNET_ADVERTISEMENT_CLICK: break;  // no effect, no reply
        case BNET_GAME_JOINED: OnGameJoined(); break;
        case BNET_GAME_RESULT: OnGameResult(); break;
        case BNET_LADDER_DATA: OnLadderData(); break;
        case BNET_START_CHECK: OnStartCheck(); break;
        default: break;
        }
    }
}

void CBnetConnection::CloseMalformed()
{
    thePeerLog.Write(PeerAddress(), "bad frame", LOG_ERROR, "Malformed message 0x%02X (%zu bytes) from %s. closing.",
                     MessageId(), m_currentMessage.size(), PeerAddress().c_str());
    // Only marks the connection as closing; the log line gives the id and the whole message size.
    SetClosing();
}

void CBnetConnection::SendMessage(uint16_t headerWord, const void* data, size_t n)
{
    // A payload that does not fit after the header is dropped without any sign.
    if (IsClosing() || n > PacketBuffer::kSize - PacketBuffer::kHeaderSize)
        return;
    PacketBuffer packet;
    // The low byte goes first. For example, Reply(0x25, …) builds 0x25FF and writes 0xFF and then
    // 0x25.
    packet.Begin(static_cast<uint8_t>(headerWord), static_cast<uint8_t>(headerWord >> 8));
    AppendToPacket(packet, n, data);
    SendPacket(packet);
}

void CBnetConnection::Reply(uint8_t id, const std::vector<uint8_t>& payload)
{
    SendMessage(static_cast<uint16_t>(0xFF | id << 8), payload.data(), payload.size());
}

void CBnetConnection::ReplyResult(uint8_t id, uint32_t result, size_t reservedBytes)
{
    std::vector<uint8_t> payload;
    PutU32(payload, result);
    // resize zero-fills, so ReplyResult(id, 0, 16) sends a 20-byte payload: the u32 and then 16
    // zero bytes.
    payload.resize(payload.size() + reservedBytes);
    Reply(id, payload);
}

void CBnetConnection::OnSend(int error)
{
    // A ping goes out only when a send event comes after the deadline.
    if (ClockNow() > m_tNextPing)
        SendPing();
    CBufferedConnection::OnSend(error);
}

void CBnetConnection::SendPing()
{
    // The tick and the deadline are updated even while closing, so the ping is not tried again on
    // every send.
    m_dwPingTick = GetTickCount();
    m_tNextPing = ClockNow() + kPingInterval;
    if (IsClosing())
        return;
    std::vector<uint8_t> payload;
    PutU32(payload, m_dwPingTick);
    Reply(BNET_PING, payload);
}

void CBnetConnection::OnPingReply()
{
    if (PayloadSize() < 4)
        return;
    // The payload is read little-endian. The cast on the top byte keeps a byte of 0x80 or more
    // from shifting into the sign bit of an int.
    uint32_t tick = Payload()[0] | Payload()[1] << 8 | Payload()[2] << 16 | static_cast<uint32_t>(Payload()[3]) << 24;
    CUser* user = GetUser();
    // Only an echo of the latest tick counts. For example, 250 ticks elapsed becomes a latency of
    // 50.
    if (!user || m_dwPingTick == 0 || tick != m_dwPingTick)
        return;
    user->SetLatency((GetTickCount() - m_dwPingTick) / 5);
}

CUser* CBnetConnection::GetUser()
{
    CUser* user = CBufferedConnection::GetUser();
    // Setting the state to -1 makes later calls skip this branch, so the log line is written once.
    if (!user && m_nState == 2 && !IsClosing()) {
        m_nState = -1;
        SetClosing();
        WriteLog(LOG_ERROR, "Active connection to %s had no user. closing.", PeerAddress().c_str());
    }
    return user;
}

void CBnetConnection::SendUdpTestReplies(bool logResults)
{
    if (!theBnetUdpHooks.sendTestReply)
        return;
    // Two replies go to the fixed port 6112, not to m_dwUdpPort.
    for (int i = 1; i <= 2; ++i) {
        int result = theBnetUdpHooks.sendTestReply(PeerAddress(), kUdpTestTargetPort);
        if (logResults)
            thePeerLog.Write(PeerAddress(), "udp test", LOG_DETAIL, "%d) x was %d e is %d", i, result,
                             GetLastSocketError());
    }
}

void CBnetConnection::OnTimeout()
{
    thePeerLog.Write(PeerAddress(), "udp test", LOG_ERROR, "Timeout waiting for UDP. Fallback to old on %s.",
                     PeerAddress().c_str());
    SendUdpTestReplies(false);
    SendVersionCheckData();
}

void CBnetConnection::SendVersionCheckData()
{
    if (IsClosing())
        return;
    // Only the first four characters of the tag are used. An empty result logs and sends nothing,
    // and the connection stays open.
    std::vector<uint8_t> data = BuildVersionCheckData(std::string_view(m_strClientTag).substr(0, 4));
    if (data.empty()) {
        thePeerLog.Write(PeerAddress(), "version check", LOG_ERROR, "Unsopported connect of %s.",
                         m_strClientTag.c_str());
        return;
    }
    Reply(BNET_VERSION_CHECK_DATA, data);
}

bool CBnetConnection::ParkRequest(const std::string& name)
{
    if (!IsPublishServer() || !theUserListHooks.requestUser)
        return false;
    // FALSE tells the caller that nothing was parked and no state was saved.
    if (!theUserListHooks.requestUser(name, GetHandle(), &AsOutsider()))
        return false;
    m_savedMessage = m_currentMessage;
    m_strPendingName = name;
    return true;
}

void CBnetConnection::ResumePendingRequest(const std::string& name, RequestAnswer answer)
{
    // The name is compared without regard to case.
    if (m_savedMessage.empty() || !EqualsNoCase(name, m_strPendingName) || IsClosing())
        return;
    // Once the saved message is back in m_currentMessage, Payload() reads the parked message.
    // Clearing makes HasPendingRequest FALSE again.
    m_currentMessage = std::move(m_savedMessage);
    m_savedMessage.clear();
    std::string pending = std::move(m_strPendingName);
    m_strPendingName.clear();
    const CClientWork work(&AsOutsider());

    switch (MessageId()) {
    case BNET_LOGON:
        if (answer == RequestAnswer::Found)
            OnLogon(true);
        else
            ReplyResult(BNET_LOGON, 0, 0);
        break;
    // Only NotFound creates the account. Found, meaning an account already exists, and Failed are
    // both refused with 16 zero bytes.
    case BNET_CREATE_ACCOUNT:
        if (answer != RequestAnswer::NotFound)
            ReplyResult(BNET_CREATE_ACCOUNT, 0, 16);
        else
            CreateAccountNow(pending, Payload());
        break;
    case BNET_CHANGE_PASSWORD:
        if (answer == RequestAnswer::Found)
            OnChangePassword(true);
        else
            ReplyResult(BNET_CHANGE_PASSWORD, 0, 44);
        break;
    default:
        break;
    }
}

void CBnetConnection::ResumePendingRequest(SOCKET handle, const std::string& name, RequestAnswer answer)
{
    if (CBnetConnection* connection = FromHandle(handle))
        connection->ResumePendingRequest(name, answer);
}

CBnetConnection* CBnetConnection::FromHandle(SOCKET handle)
{
    // FindSocket looks only at Battle.net sockets; the dynamic_cast yields NULL for anything else.
    return dynamic_cast<CBnetConnection*>(theSocketManager.FindSocket(handle, SOCKET_KIND_BNET));
}
