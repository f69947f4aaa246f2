// The messages a Battle.net client exchanges before and around its logon:
// hello and server token, the UDP test and version-check data, the version
// check, locale, file times, logon, account creation and password change.
#include "foundation/CreationLimit.h"
#include "foundation/Log.h"
#include "foundation/PasswordGuard.h"
#include "foundation/PeerLog.h"
#include "foundation/ServerConfig.h"
#include "foundation/Utilities.h"
#include "platform/Clock.h"
#include "protocols/BnetConnection.h"
#include "protocols/BnetPayloadReader.h"
#include "protocols/BnetReplyFields.h"
#include "protocols/BnetVersionCheck.h"
#include "world/AccountName.h"
#include "world/CommandHooks.h"
#include "world/LinkLogons.h"
#include "world/ServerStats.h"
#include "world/User.h"
#include "world/UserList.h"

#include <cstring>

namespace {

constexpr size_t kMinLogonName = 3;

// The names come from a connection that has not logged on: an outsider's.
bool LocalAccountExists(const std::string& name, COutsider& outsider)
{
    return theUserList.FindUser(name) || theUserList.AccountExists(name, &outsider);
}

}  // namespace

void CBnetConnection::OnHello()
{
    if (PayloadSize() < 16)
        return CloseMalformed();
    Reply(BNET_KEEPALIVE, {});
    Reply(BNET_HELLO, std::vector<uint8_t>(Payload(), Payload() + 16));
    std::vector<uint8_t> token;
    PutU32(token, m_dwServerToken);
    Reply(BNET_SERVER_TOKEN, token);
}

void CBnetConnection::OnVersionCheckData()
{
    if (PayloadSize() < 8)
        return CloseMalformed();
    const char* tag = reinterpret_cast<const char*>(Payload());
    m_strClientTag.assign(tag, strnlen(tag, 8));

    if (theConfig.m_dwProxySupport) {
        if (theBnetUdpHooks.sendHeartbeat)
            theBnetUdpHooks.sendHeartbeat(false);
        thePeerLog.Write(PeerAddress(), "udp test", LOG_ERROR, "Sending Udp to %s:%d", PeerAddress().c_str(), 6112);
        SendUdpTestReplies(true);
        SendVersionCheckData();
        return;
    }
    // The client answers with a datagram that carries its UDP token (this
    // connection's handle); without it, OnTimeout serves the client anyway.
    SetTimeout(kUdpWaitSeconds);
    std::vector<uint8_t> request;
    PutU32(request, GetHandle());
    PutU32(request, m_dwServerToken);
    Reply(BNET_UDP_TEST, request);
    if (theBnetUdpHooks.sendHeartbeat)
        theBnetUdpHooks.sendHeartbeat(false);
}

void CBnetConnection::OnVersionCheck()
{
    if (PayloadSize() < 16)
        return CloseMalformed();
    BnetPayloadReader in(Payload(), PayloadSize());
    std::string platform(reinterpret_cast<const char*>(in.Take(4)), 4);
    std::string product(reinterpret_cast<const char*>(in.Take(4)), 4);
    uint32_t versionCode = in.U32();
    const uint8_t* exe = in.Take(4);
    uint32_t exeVersion = exe[0] | exe[1] << 8 | exe[2] << 16 | static_cast<uint32_t>(exe[3]) << 24;

    thePeerLog.Write(PeerAddress(), "version check", LOG_ERROR, "Program %s Version %d.%d.%d.%d - %08X",
                     std::string(product.c_str()).c_str(), exe[3], exe[2], exe[1], exe[0], versionCode);
    m_dwClientVersion = exeVersion;
    VersionCheckAnswer answer = DecideVersionCheck(platform, product, exeVersion, theConfig.m_bAutoUpdate != 0);
    m_strVersion = answer.versionText;

    std::vector<uint8_t> reply;
    PutU32(reply, answer.result);
    for (const std::string& s : answer.strings) {
        reply.insert(reply.end(), s.begin(), s.end());
        reply.push_back(0);
    }
    Reply(BNET_VERSION_CHECK, reply);
}

void CBnetConnection::OnLocale()
{
    if (PayloadSize() < 32)
        return CloseMalformed();
    BnetPayloadReader in(Payload() + 32, PayloadSize() - 32);
    in.Str();
    in.Str();
    m_strCountry = in.Str();
    theServerStats.CountConnection(m_strCountry);
}

void CBnetConnection::OnLogon(bool resumed)
{
    BnetPayloadReader in(Payload(), PayloadSize());
    uint32_t clientToken = in.U32();
    uint32_t serverToken = in.U32();
    const uint8_t* proof = in.Take(kPasswordHashSize);
    std::string name;
    if (in.Ok()) {
        const char* raw = reinterpret_cast<const char*>(Payload() + 28);
        name.assign(raw, strnlen(raw, std::min(in.Remaining(), kMaxAccountNameLength)));
    }
    if (name.size() < kMinLogonName || !IsValidAccountName(name) || !thePasswordGuard.MayCheck(PeerAddress()))
        return ReplyResult(BNET_LOGON, 0, 0);

    if (!LocalAccountExists(name, AsOutsider())) {
        if (!resumed && ParkRequest(name))
            return;
        return ReplyResult(BNET_LOGON, 0, 0);
    }
    // A proof counts only with the server token issued to this connection, so
    // a logon captured from another connection cannot be replayed.
    if (serverToken != m_dwServerToken ||
        !theUserList.CheckPassword(name, proof, clientToken, serverToken, &AsOutsider())) {
        thePeerLog.Write(PeerAddress(), "password", LOG_ERROR, "Passwordmismatch for %s", name.c_str());
        ReplyResult(BNET_LOGON, 0, 0);
        return PasswordFailed();
    }
    if (!theLinkLogons.MayLogOn(PeerAddress(), name))
        return ReplyResult(BNET_LOGON, 0, 0);

    CUser* user = theUserList.Login(name, this, PeerAddress());
    user->SetLatency(0);
    user->SetClientTag(m_strClientTag);
    user->ClearChatOnly();
    user->SetFlags(0);
    if (m_strClientTag.size() >= 8 && m_strClientTag.compare(4, 4, "PXES") == 0)
        m_bExpansion = true;
    if (theConfig.m_bStartAt10Wins) {
        const char* key = m_bExpansion ? "Record\\SEXP\\0\\wins" : "Record\\Star\\0\\wins";
        if (user->GetRecordInt(key) < 10)
            user->SetRecordInt(key, 10);
    }
    theUserList.CheckLadderReset(*user);
    SendPing();
    m_nState = 2;
    WriteLog(LOG_ERROR, "Login of %s from %s (%d Users)", user->GetName().c_str(), PeerAddress().c_str(),
             static_cast<int>(theUserList.GetCount()));
    theUserList.AnnounceLogin(user);
    ReplyResult(BNET_LOGON, 1, 0);
}

void CBnetConnection::PasswordFailed()
{
    if (thePasswordGuard.Failed(PeerAddress(), m_passwordTries))
        SetClosing();
}

void CBnetConnection::OnCreateAccount()
{
    BnetPayloadReader in(Payload(), PayloadSize());
    const uint8_t* hash = in.Take(kPasswordHashSize);
    std::string name = in.Ok() ? in.Str() : std::string();
    if (!IsValidAccountName(name) || theConfig.m_bRestrictNewAccounts || LocalAccountExists(name, AsOutsider()))
        return ReplyResult(BNET_CREATE_ACCOUNT, 0, 16);
    if (!IsPublishServer())
        return CreateAccountNow(name, hash);
    // The network's copy decides; without the main server a name made here
    // could clash with it later.
    if (ParkRequest(name))
        return;
    thePeerLog.Write(PeerAddress(), "account creation", LOG_ERROR,
                     "Account %s not created: the mainserver cannot be asked", name.c_str());
    ReplyResult(BNET_CREATE_ACCOUNT, 0, 16);
}

void CBnetConnection::CreateAccountNow(const std::string& name, const uint8_t* hash)
{
    if (!theCreationLimit.MayCreate(PeerAddress(), name))
        return ReplyResult(BNET_CREATE_ACCOUNT, 0, 16);
    // The client hears "created" only once the account is stored, at the end
    // of the turn with the turn's other writes; it may have gone by then.
    const SOCKET handle = GetHandle();
    theUserList.CreateAccount(
        name, hash,
        [handle, name, peer = PeerAddress()](bool stored) {
            if (stored)
                thePeerLog.Write(peer, "new player", LOG_ERROR, "New Player %s. created from %s", name.c_str(),
                                 peer.c_str());
            if (CBnetConnection* connection = FromHandle(handle))
                connection->ReplyResult(BNET_CREATE_ACCOUNT, stored ? 1 : 0, 16);
        },
        &AsOutsider());
}

void CBnetConnection::OnChangePassword(bool resumed)
{
    BnetPayloadReader in(Payload(), PayloadSize());
    uint32_t clientToken = in.U32();
    uint32_t serverToken = in.U32();
    const uint8_t* oldProof = in.Take(kPasswordHashSize);
    const uint8_t* newHash = in.Take(kPasswordHashSize);
    std::string name = in.Ok() ? in.Str() : std::string();
    if (!IsValidAccountName(name) || !thePasswordGuard.MayCheck(PeerAddress()))
        return ReplyResult(BNET_CHANGE_PASSWORD, 0, 44);
    // The main server hears of every new password; while it cannot, a change
    // made here would leave the network with the old one.
    if (IsPublishServer() && !(theCommandHooks.isNetworkOnline && theCommandHooks.isNetworkOnline())) {
        thePeerLog.Write(PeerAddress(), "password change", LOG_ERROR,
                         "Password of %s not changed: the mainserver cannot be told", name.c_str());
        return ReplyResult(BNET_CHANGE_PASSWORD, 0, 44);
    }

    if (!LocalAccountExists(name, AsOutsider())) {
        if (!resumed && ParkRequest(name))
            return;
        return ReplyResult(BNET_CHANGE_PASSWORD, 0, 44);
    }
    if (serverToken != m_dwServerToken ||
        !theUserList.CheckPassword(name, oldProof, clientToken, serverToken, &AsOutsider())) {
        thePeerLog.Write(PeerAddress(), "password", LOG_ERROR, "Changepass: Passwordmismatch for %s",
                         name.c_str());
        ReplyResult(BNET_CHANGE_PASSWORD, 0, 44);
        return PasswordFailed();
    }
    // A client that knows the password can change it again and again.
    thePeerLog.Write(PeerAddress(), "password change", LOG_DETAIL, "Changepassword for %s", name.c_str());
    // The new hash is stored with the turn's other writes, also for an
    // account that is online, and the client hears of success only then.
    CUser* user = theUserList.GetOrLoadUser(name, &AsOutsider());
    if (!user)
        return ReplyResult(BNET_CHANGE_PASSWORD, 0, 44);
    const SOCKET handle = GetHandle();
    theUserList.ChangePasswordHash(*user, newHash, [handle](bool stored) {
        if (CBnetConnection* connection = FromHandle(handle))
            connection->ReplyResult(BNET_CHANGE_PASSWORD, stored ? 1 : 0, 44);
    });
    theUserList.ReleaseUnsaved(user);  // its write holds the new hash
}

void CBnetConnection::OnIconsFileTime()
{
    FILETIME fileTime;
    GetDataFileTime("icons.bni", &fileTime);
    std::vector<uint8_t> payload;
    PutU32(payload, fileTime.dwLowDateTime);
    PutU32(payload, fileTime.dwHighDateTime);
    const char name[] = "icons.bni";
    payload.insert(payload.end(), name, name + sizeof name);
    Reply(BNET_ICONS_FILE_TIME, payload);
}

void CBnetConnection::OnFileTime()
{
    if (PayloadSize() < 8)
        return CloseMalformed();
    FILETIME fileTime;
    GetDataFileTime("tos.txt", &fileTime);
    std::vector<uint8_t> payload(Payload(), Payload() + 8);
    PutU32(payload, fileTime.dwLowDateTime);
    PutU32(payload, fileTime.dwHighDateTime);
    const uint8_t* name = Payload() + 8;
    size_t n = strnlen(reinterpret_cast<const char*>(name), PayloadSize() - 8);
    payload.insert(payload.end(), name, name + n);
    payload.push_back(0);
    Reply(BNET_FILE_TIME, payload);
}
