/*
 * Runs the link to the main server. The constructor starts a connect, OnConnect sends a ping, the
 * main server's ping triggers SendStartup, and a reply code of 1 marks the link online and resends
 * logins, channels and games. OnData cuts the receive buffer into frames, and Dispatch hands each
 * frame to a hook by its type or handles link messages itself. Outgoing frames pass SendRaw; state
 * frames first pass CHeldState through SendState. Requests for user records wait in CUserRequests,
 * and one time-out, set by ArmTimeout, both expires requests and releases held state.
 */
#include "interserver/MainServerConnection.h"

#include "foundation/Log.h"
#include "foundation/Outsider.h"
#include "foundation/PeerLog.h"
#include "foundation/Registry.h"
#include "foundation/ServerConfig.h"
#include "foundation/SocketManager.h"
#include "foundation/Utilities.h"
#include "foundation/Version.h"
#include "interserver/BlockMessages.h"
#include "interserver/MainServerMessages.h"
#include "interserver/ServerEvents.h"
#include "platform/Archive.h"
#include "platform/Clock.h"
#include "platform/NetErrors.h"
#include "records/ServerData.h"
#include "world/ChannelList.h"
#include "world/GameList.h"
#include "world/UserList.h"

#include <exception>
#include <vector>

MainServerHooks theMainServerHooks;
// Null before StartMainServerLink and after DeleteMainServerLink; the destructor also clears it
// when it still names the object being destroyed.
CMainServerConnection* theMainServer = nullptr;

namespace {

const char* StateName(MainServerState state)
{
    switch (state) {
    case OFFLINE:
        return "OFFLINE";
    case SYNSENT:
        return "SYNSENT";
    case PINGSENT:
        return "PINGSENT";
    case STARTUPSENT:
        return "STARTUPSENT";
    case ONLINE:
        return "ONLINE";
    }
    return "";
}

std::string LastErrorText()
{
    return GetSocketErrorText(GetLastSocketError());
}

uint32_t ReadPayloadU32(std::span<const uint8_t> payload)
{
    ArchiveReader in(payload);
    return in.ReadU32();
}

// The hook that reads messages of the type; NULL for types read here or unknown.
MainServerReader MainServerHooks::*ReaderSlot(uint32_t type)
{
    // A type listed here goes only to its hook and never reaches the switch in Dispatch. Messages
    // 14 and 15 share the userRecord reader.
    switch (type) {
    case MSG_SERVER_DOWN:
        return &MainServerHooks::serverDown;
    case MSG_USER_LOGIN:
        return &MainServerHooks::userLogin;
    case MSG_USER_LOGOUT:
        return &MainServerHooks::userLogout;
    case MSG_CHANNEL_EVENT:
        return &MainServerHooks::channelEvent;
    case MSG_RELAY_PACKET:
        return &MainServerHooks::relayPacket;
    case MSG_PUBLISH_GAME:
        return &MainServerHooks::publishGame;
    case MSG_REMOVE_GAME:
        return &MainServerHooks::removeGame;
    case MSG_SERVER_EVENT:
        return &MainServerHooks::serverEvent;
    case MSG_USER_RECORD:
    case MSG_UPDATE_USER:
        return &MainServerHooks::userRecord;
    case MSG_DATABASE_UPDATE:
        return &MainServerHooks::databaseUpdate;
    case MSG_LADDER_RANKING:
        return &MainServerHooks::ladderRanking;
    case MSG_LOGIN_CYCLE:
        return &MainServerHooks::loginCycle;
    default:
        return nullptr;
    }
}

}  // namespace

uint16_t ConfiguredMainServerPort()
{
    return ConfiguredPort(kMainServerPortVariable);
}

CMainServerConnection::CMainServerConnection(const std::string& host)
{
    SetKind(SOCKET_KIND_MAINSERVER);
    // With publishing off, the object keeps m_state OFFLINE, opens no socket and never connects.
    if (!IsPublishServer())
        return;
    SetState(OFFLINE);
    const std::string& bind = theConfig.m_strInternetAddress;
    // Binds to the configured internet address when one is set, otherwise to any address.
    if (!Create(0, SOCKET_TYPE_STREAM, bind.empty() ? nullptr : bind.c_str(), 0)) {
        WriteLog(LOG_ERROR, "Error Connecting to %s : %s ", host.c_str(), LastErrorText().c_str());
        return;
    }
    SetState(SYNSENT);
    if (Connect(host.c_str(), ConfiguredMainServerPort()))
        return;
    const int error = GetLastSocketError();
    // A connect still in progress is not an error: the state stays SYNSENT and OnConnect reports
    // the outcome.
    if (error == WSAEWOULDBLOCK || error == WSAEINPROGRESS)
        return;
    SetState(OFFLINE);
    WriteLog(LOG_ERROR, "Error Connecting to %s : %s ", host.c_str(), GetSocketErrorText(error).c_str());
    Close();
    if (error == WSAEINVAL)
        WriteLog(LOG_INFO, "Are you connected to the internet? .... ");
}

CMainServerConnection::~CMainServerConnection()
{
    // SendRaw also needs an accepted start-up, so a link that was never accepted sends no
    // ServerDown.
    if (IsPublishServer() && m_bConnected) {
        const std::vector<uint8_t> down = BuildFrame(MSG_SERVER_DOWN, {});
        SendRaw(down.data(), down.size());
    }
    if (m_state != OFFLINE)
        Close();
    // From here on nothing reaches this link; the users and games it
    // announced go with it, as when it is lost.
    if (theMainServer == this)
        theMainServer = nullptr;
    // The same clean-up as OnClose: the remote users go and every waiting request fails.
    theUserList.RemoveRemoteUsers("");
    FailAllRequests();
}

bool CMainServerConnection::IsOnline() const
{
    return IsPublishServer() && m_bStartupAccepted && m_state == ONLINE;
}

bool CMainServerConnection::SendRaw(const void* frame, size_t length)
{
    if (!IsPublishServer() || m_state == OFFLINE || !frame || length == 0 || !m_bStartupAccepted)
        return false;
    // Checked before queueing, so an oversized frame never enters the queue.
    if (length > kMaxFrameSize) {
        WriteLog(LOG_ERROR, "Frame of %zu bytes is longer than %zu and was not sent to the mainserver", length,
                 kMaxFrameSize);
        return false;
    }
    if (IsClosing())
        return false;
    // A queue that overflows, or a send that fails, marks the link closing.
    SendData(frame, length);
    // Success is read from the closing flag. For example, a SendData that overflows the queue
    // makes this return FALSE.
    return !IsClosing();
}

bool CMainServerConnection::SendFrame(uint32_t type, std::span<const uint8_t> payload)
{
    // Checked before framing, so the refusal's log line names the message type.
    if (payload.size() > kMaxFramePayload) {
        WriteLog(LOG_ERROR, "Message %u of %zu bytes is longer than a frame and was not sent to the mainserver",
                 type, payload.size());
        return false;
    }
    const std::vector<uint8_t> frame = BuildFrame(type, payload);
    return SendRaw(frame.data(), frame.size());
}

size_t CMainServerConnection::Backlog() const
{
    const size_t queued = GetQueueLength();
    // Below the threshold this reports 0, so callers treat any non-zero value as backed up. For
    // example, 999,999 queued bytes give 0, and 1,000,000 give 1,000,000.
    return queued >= kUserLineBacklog ? queued : 0;
}

bool CMainServerConnection::SendState(const std::string& name, StateKind kind, uint32_t type,
                                      std::span<const uint8_t> payload, const std::string& alsoBefore)
{
    // Nothing is held before the start-up is accepted, so held state cannot pile up on a link that
    // is not online.
    if (!IsOnline() || IsClosing())
        return false;
    // An oversized payload is never held; SendFrame logs it and returns FALSE.
    if (payload.size() > kMaxFramePayload)
        return SendFrame(type, payload);  // refused, with its line
    std::vector<uint8_t> frame = BuildFrame(type, payload);
    const size_t backlog = Backlog();
    // A frame that Offer lets through has already been counted in its state's allowance. Arming
    // keeps the once-a-second pass running while any state is followed.
    if (m_heldState.Offer(name, kind, frame, backlog != 0, GetTickCount(), alsoBefore)) {
        ArmTimeout();
        return SendRaw(frame.data(), frame.size());
    }
    // A held frame counts as success, because it will go later unless a newer frame for its state
    // replaces it.
    thePeerLog.Write(CPeerLog::kAllAddresses, "held state", LOG_DETAIL,
                     "A message %u of %s is held, only the latest goes: %s", type, name.c_str(),
                     backlog ? "the queue to the mainserver is backed up" : "it changes more than once a second");
    ArmTimeout();
    return true;
}

void CMainServerConnection::SendDueState()
{
    const size_t queued = GetQueueLength();
    // Nothing is taken while the queue is at the threshold. The budget is the room left below it:
    // with 400,000 bytes queued, TakeDue gets 600,000, and its last frame may pass that.
    if (!IsOnline() || IsClosing() || queued >= kUserLineBacklog)
        return;
    for (const std::vector<uint8_t>& frame : m_heldState.TakeDue(GetTickCount(), kUserLineBacklog - queued))
        SendRaw(frame.data(), frame.size());
}

void CMainServerConnection::SendHeldStateOf(const std::string& name)
{
    // Takes the frames whatever the allowance or backlog; only SendRaw's gate can still refuse
    // them.
    for (const std::vector<uint8_t>& frame : m_heldState.TakeAll(name))
        SendRaw(frame.data(), frame.size());
}

bool CMainServerConnection::RequestUser(const std::string& name, uint32_t requester, COutsider* outsider)
{
    // A name already asked for gains this waiter, and no second frame is sent.
    if (m_requests.AddWaiter(name, requester))
        return true;
    if (outsider && !outsider->MayAskMainServer())
        return false;
    thePeerLog.WriteFor(outsider, "mainserver request", LOG_DETAIL, "Requesting Databaseupdate for %s", name.c_str());
    // The payload is the name followed by a zero byte, so "bob" gives 4 bytes.
    std::vector<uint8_t> payload(name.begin(), name.end());
    payload.push_back(0);
    if (!SendFrame(MSG_REQUEST_USER, payload))
        return false;
    // The request is kept only after the send succeeds, so a FALSE return leaves nobody waiting.
    m_requests.Add(name, requester, ClockNow(), outsider ? outsider->Address() : std::string());
    ArmTimeout();
    return true;
}

void CMainServerConnection::ResolveRequest(const std::string& name, RequestAnswer answer)
{
    // Read before Take removes the request.
    const bool asked = m_requests.IsPending(name);
    const CUserRequests::Waiters waiters = m_requests.Take(name);
    ArmTimeout();
    const bool found = answer == RequestAnswer::Found;
    // An answer that no request waits for: a record is the network's own
    // news; a missing name is the late answer to a look-up that timed out.
    WriteRequestLine(asked || found ? waiters.asker : CPeerLog::kAllAddresses,
                     found ? "Request Reply: User found " : "Request Reply: User not found ", name);
    // The line is written before the waiters are resumed.
    Answer(waiters, answer);
}

void CMainServerConnection::WriteRequestLine(const std::string& asker, const char* what, const std::string& name)
{
    // With an empty asker the line goes to the main log instead of the peer log.
    if (asker.empty())
        WriteLog(LOG_INFO, "%s%s", what, name.c_str());
    else
        thePeerLog.Write(asker, "mainserver reply", LOG_INFO, "%s%s", what, name.c_str());
}

void CMainServerConnection::Answer(const CUserRequests::Waiters& waiters, RequestAnswer answer)
{
    for (uint32_t handle : waiters.handles) {
        // Each handle is tried as a Battle.net connection first, then as a nick registration. A
        // handle whose socket is gone, or whose hook is null, gets no answer.
        if (theSocketManager.FindSocket(handle, SOCKET_KIND_BNET) && theMainServerHooks.resumeBnetRequest)
            theMainServerHooks.resumeBnetRequest(handle, waiters.name, answer);
        else if (theSocketManager.FindSocket(handle, SOCKET_KIND_WWREGISTER) &&
                 theMainServerHooks.resumeNickRegistration)
            theMainServerHooks.resumeNickRegistration(handle, waiters.name, answer);
    }
}

void CMainServerConnection::FailAllRequests()
{
    // The time-out is cleared first, then every request is answered with Failed. This runs on
    // close, on a refused start-up and on destruction.
    ClearTimeout();
    for (const CUserRequests::Waiters& waiters : m_requests.TakeAll())
        Answer(waiters, RequestAnswer::Failed);
}

void CMainServerConnection::ArmTimeout()
{
    // The pump calls OnTimeout once the deadline has passed: a deadline of
    // now comes within a second (one already due is left as it is, so that
    // state offered in every pass does not put the second off for ever), one
    // second before an expiry at the expiry.
    if (!m_heldState.IsEmpty()) {
        if (GetTimeout() == 0 || GetTimeout() > ClockNow())
            SetTimeout(0);
        return;
    }
    // Without followed state, the deadline falls one second before the earliest expiry. For
    // example, with now at 1000 and an expiry at 1030, the delay is 29.
    const time_t next = m_requests.NextExpiry();
    if (next == 0) {
        // With no requests and no followed state, no time-out is left pending.
        ClearTimeout();
        return;
    }
    SetTimeout(next - 1 - ClockNow());
}

void CMainServerConnection::OnTimeout()
{
    // Expired requests are answered first, then due state goes, then the time-out is re-armed from
    // what is left.
    for (const CUserRequests::Waiters& waiters : m_requests.TakeExpired(ClockNow())) {
        WriteRequestLine(waiters.asker, "No answer from the mainserver for ", waiters.name);
        Answer(waiters, RequestAnswer::Failed);
    }
    SendDueState();
    ArmTimeout();
}

bool CMainServerConnection::CanDelete()
{
    return false;  // theMainServer is deleted by whoever replaces it
}

void CMainServerConnection::SetState(MainServerState state)
{
    if (state != OFFLINE)
        SetClosing(false);
    m_state = state;
    WriteLog(LOG_INFO, "Mainserverconnection: New State is %s", StateName(state));
}

void CMainServerConnection::OnConnect(int error)
{
    // A failed connect leaves the object OFFLINE for the housekeeping to replace.
    if (error != 0) {
        WriteLog(LOG_ERROR, "Can't connect to Mainserver: %s", GetSocketErrorText(error).c_str());
        SetState(OFFLINE);
        m_bConnected = false;
        return;
    }
    SetEventMask(FD_READ | FD_WRITE | FD_CLOSE);
    // A second connect notification sends no second ping.
    if (m_bConnected)
        return;
    m_bConnected = true;
    if (m_state < PINGSENT) {
        SetState(PINGSENT);
        const std::vector<uint8_t> ping = BuildFrame(MSG_PING, {});
        // Sent with SendData, because the SendRaw gate refuses every frame before the start-up is
        // accepted.
        SendData(ping.data(), ping.size());
    }
}

void CMainServerConnection::OnClose(int error)
{
    m_bConnected = false;
    m_bStartupAccepted = false;
    SetState(OFFLINE);
    // The base close, and its log line, run only while a socket handle exists.
    if (GetHandle() != INVALID_SOCKET) {
        WriteLog(LOG_ERROR, "Connection to mainserver lost");
        CBufferedConnection::OnClose(error);
    }
    theUserList.RemoveRemoteUsers("");
    FailAllRequests();
}

void CMainServerConnection::OnData(uint32_t, const uint8_t* buffer)
{
    std::vector<uint8_t> frame;
    // Handles one frame per pass. NeedMore returns and leaves the partial bytes in the buffer for
    // the next call.
    while (!IsClosing()) {
        FrameHeader header;
        switch (ScanFrame({buffer, GetReceiveFill()}, &header)) {
        case FrameScan::NeedMore:
            return;
        case FrameScan::TooLong:
            WriteLog(LOG_ERROR, "Frame of type %u from the mainserver announces %u bytes, more than %zu: closing",
                     header.type, header.length, kMaxFrameSize);
            OnClose(0);
            return;
        case FrameScan::Complete:
            break;
        }
        // Reads the header together with the payload; the reader gets only the part after the
        // header.
        frame.resize(kFrameHeaderSize + header.length);
        ReadData(frame.size(), frame.data());
        Dispatch(header.type, std::span<const uint8_t>(frame).subspan(kFrameHeaderSize));
        if (GetHandle() == INVALID_SOCKET)
            return;  // the start-up was refused and the link closed
        // A send during dispatch that marked the link closing, such as a queue overflow, leads to
        // a full close here.
        if (IsClosing()) {
            OnClose(0);
            return;
        }
    }
}

void CMainServerConnection::SendStartup()
{
    SetState(STARTUPSENT);
    uint32_t databaseUpdate = 0;
    // A missing registry value leaves databaseUpdate at 0.
    CRegistry(HKEY_LOCAL_MACHINE).GetDWord("SOFTWARE\\Velk", "DB Update", databaseUpdate);
    const CServerData data(theConfig.m_strOwnAddress, theConfig.m_strLocation, theConfig.m_strKeeper,
                           theConfig.m_strEmail, theConfig.m_strDescription, GetVersionText(),
                           CServerData::kVersionNumber, databaseUpdate, theConfig.m_bAnnounceServer);
    ArchiveWriter out;
    data.Store(out);
    const std::vector<uint8_t> frame = BuildFrame(MSG_STARTUP, out.Bytes());
    // When BuildFrame returns nothing, the state stays STARTUPSENT and no reply will come.
    if (frame.empty()) {
        WriteLog(LOG_ERROR, "The server's description of %zu bytes does not fit a frame: no Startup sent",
                 out.Bytes().size());
        return;
    }
    // SendData is used because the gate is still shut at this point.
    SendData(frame.data(), frame.size());
}

void CMainServerConnection::Dispatch(uint32_t type, std::span<const uint8_t> payload)
{
    try {
        if (MainServerReader MainServerHooks::*slot = ReaderSlot(type)) {
            // A part that is not there yet leaves its messages unread.
            if (MainServerReader reader = theMainServerHooks.*slot)
                reader(payload);
            return;
        }
        switch (type) {
        case MSG_ALIVE_PING: {
            // The alive ping is echoed through the gate, so it goes only on an accepted link.
            const std::vector<uint8_t> alive = BuildFrame(MSG_ALIVE_PING, {});
            SendRaw(alive.data(), alive.size());
            WriteLog(LOG_DETAIL, "Sending aliveping to Server");
            break;
        }
        case MSG_STARTUP_REPLY:
            OnStartupReply(payload);
            break;
        case MSG_DATABASE_UPDATE_DONE:
            WriteLog(LOG_DETAIL, "Database update finished. %d Records updated.",
                     static_cast<int>(ReadPayloadU32(payload)));
            break;
        case MSG_USER_NOT_FOUND: {
            ResolveRequest(std::string(PayloadText(payload)), RequestAnswer::NotFound);
            break;
        }
        case MSG_PING:
            if (!IsPublishServer())
                WriteLog(LOG_ERROR, "Trackerping but publish is false?!");
            WriteLog(LOG_ERROR, "Trackerping from %s. Sending Startup", theConfig.m_strMainServerIP.c_str());
            // The main server's ping is the second step of the handshake; it is answered with the
            // start-up.
            SendStartup();
            break;
        default:
            WriteLog(LOG_INFO, "Unknown packet, Type %d received", static_cast<int>(type));
            break;
        }
    } catch (const std::exception& e) {
        WriteLog(LOG_ERROR, "Bad packet of Type %u from the mainserver dropped: %s", type, e.what());
    }
}

void CMainServerConnection::OnStartupReply(std::span<const uint8_t> payload)
{
    const uint32_t code = ReadPayloadU32(payload);
    if (code == 1) {
        // Set before the sends below, because SendRaw refuses every frame until it is true.
        m_bStartupAccepted = true;
        SetState(ONLINE);
        SendLoginCycle(*this);
        theChannelList.ResyncWithMainServer();
        theGameList.PublishAllToMainServer();
        return;
    }
    // For any other code the flags are reset, so IsOnline is false and the housekeeping replaces
    // the link.
    SetState(OFFLINE);
    m_bStartupAccepted = false;
    m_bConnected = false;
    switch (code) {
    case 2:
        WriteLog(LOG_ERROR, "Server signaled old version. Connection aborted.");
        WriteLog(LOG_ERROR, "Please get the current version of this server from its web site and install it.");
        break;
    case 3:
        WriteLog(LOG_ERROR, "Server was unable to authenticate version. Connection aborted.");
        break;
    case 4:
        WriteLog(LOG_ERROR, "Server signaled that this server is banned. Connection aborted.");
        break;
    default:
        WriteLog(LOG_ERROR, "Unknown Serverresponse");
        break;
    }
    // A refused server has nothing more to say on this link: close it, so the
    // main server is not left holding a connection that sends nothing.
    CBufferedConnection::OnClose(0);
    FailAllRequests();
}

void StartMainServerLink()
{
    // The hooks capture nothing and check theMainServer at each call, so a missing or replaced
    // link is handled. With no link the request returns FALSE.
    theUserListHooks.requestUser = [](const std::string& name, uint32_t waitingConnection, COutsider* outsider) {
        return theMainServer && theMainServer->RequestUser(name, waitingConnection, outsider);
    };
    theAccountNetworkHooks.requestUser = [](const std::string& name, COutsider* outsider) {
        if (theMainServer)
            theMainServer->RequestUser(name, kNobodyWaits, outsider);
    };
    // The readers are installed before the link exists, so its first messages find them.
    InstallMainServerMessages();
    InstallServerEvents();
    InstallBlockMessages();
    theMainServer = new CMainServerConnection(theConfig.m_strMainServerIP);
}

namespace {
void ReplaceMainServer()
{
    // Deleting first lets the destructor send ServerDown, drop the remote users and fail the
    // requests before the new link starts.
    delete theMainServer;
    theMainServer = nullptr;
    theMainServer = new CMainServerConnection(theConfig.m_strMainServerIP);
}
}  // namespace

void ReplaceMainServerIfOffline()
{
    // Without publishing nothing happens, and an online link is kept.
    if (!IsPublishServer() || (theMainServer && theMainServer->IsOnline()))
        return;
    ReplaceMainServer();
}

namespace {
bool g_replacementScheduled = false;
}

void ScheduleMainServerReplacement()
{
    g_replacementScheduled = true;
}

void RunScheduledMainServerReplacement()
{
    if (!g_replacementScheduled)
        return;
    // Cleared before replacing, so one request runs exactly one replacement.
    g_replacementScheduled = false;
    // The reconnect command replaces an online link too.
    if (IsPublishServer())
        ReplaceMainServer();
}

bool IsMainServerReplacementScheduled()
{
    return g_replacementScheduled;
}

void DeleteMainServerLink()
{
    // The hooks are taken back before deletion, so no request reaches the link being removed.
    theUserListHooks.requestUser = nullptr;
    theAccountNetworkHooks.requestUser = nullptr;
    RemoveMainServerMessages();
    RemoveServerEvents();
    RemoveBlockMessages();
    delete theMainServer;
    theMainServer = nullptr;
    // A replacement still pending is dropped with the link.
    g_replacementScheduled = false;
}
