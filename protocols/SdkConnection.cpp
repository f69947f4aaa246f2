/*
 * OnData cuts frames into m_currentMessage, and Dispatch routes each one by id within a
 * CClientWork for the outsider. A hello copies up to 152 bytes into m_hello; its product text sets
 * the client tag and version prefix, and its version and country fields are read later by LogIn
 * and OnJoinChannel. OnLogin logs out any earlier user, applies the name and password guards, and
 * hashes the lower-cased password. It then creates or checks the account, and LogIn sets up the
 * user and replies.
 */
#include "protocols/SdkConnection.h"

#include "foundation/ClientWork.h"
#include "foundation/CreationLimit.h"
#include "foundation/Log.h"
#include "foundation/PasswordHash.h"
#include "foundation/PeerLog.h"
#include "foundation/ServerConfig.h"
#include "foundation/Utilities.h"
#include "platform/AsciiString.h"
#include "protocols/BnetPayloadReader.h"
#include "protocols/ClientChat.h"
#include "protocols/FramedMessages.h"
#include "protocols/SdkPacket.h"
#include "world/AccountName.h"
#include "world/LinkLogons.h"
#include "world/User.h"
#include "world/UserList.h"

#include <algorithm>
#include <cstring>

namespace {

// The hello's fields.
constexpr size_t kHelloVersionOffset = 4;
constexpr size_t kHelloCountryOffset = 20;

uint64_t FileTimeValue(uint32_t low, uint32_t high)
{
    // The high half goes on top: high 1 and low 5 give 0x100000005.
    return static_cast<uint64_t>(high) << 32 | low;
}

// With the local ladder on: a ladder game played before the last reset of the
// local ladders clears the user's ladder records.
void ResetStaleLadder(CUser& user)
{
    if (!theConfig.m_bLocalLadder)
        return;
    auto [low, high] = user.GetRecordPair("Record\\Star\\1\\last game");
    FILETIME reset;
    UnixTimeToFileTime(theConfig.m_dwLocalLadderReset, &reset);
    uint64_t lastGame = FileTimeValue(low, high);
    // A last-game value of zero means no ladder game is recorded, so the records are kept.
    if (lastGame != 0 && lastGame < FileTimeValue(reset.dwLowDateTime, reset.dwHighDateTime))
        user.ResetLadder();
}

}  // namespace

void CSdkConnection::OnData(uint32_t, const uint8_t* buffer)
{
    CutFramedMessages(*this, buffer, kMaxMessage, PeerAddress(), m_currentMessage, [this] { Dispatch(); });
}

void CSdkConnection::Dispatch()
{
    const CClientWork work(&AsOutsider());
    switch (MessageId()) {
    case SDK_HELLO: OnHello(); break;
    case SDK_LOGIN: OnLogin(); break;
    case SDK_JOIN_CHANNEL: OnJoinChannel(); break;
    case SDK_LEAVE_CHANNEL: LeaveChannelFromClient(*this); break;
    case SDK_CHAT_LINE: ChatLineFromClient(*this, Payload(), PayloadSize()); break;
    // Unknown ids are consumed without a reply.
    default: break;
    }
}

void CSdkConnection::CloseMalformed()
{
    thePeerLog.Write(PeerAddress(), "bad frame", LOG_ERROR, "Malformed SDK message %u (%zu bytes) from %s. closing.",
                     MessageId(), m_currentMessage.size(), PeerAddress().c_str());
    SetClosing();
}

void CSdkConnection::Send(const CSdkPacket& packet)
{
    SendSdkMessage(packet.GetId(), packet.GetLength(), packet.Payload().data(), packet.Payload().size());
}

std::string CSdkConnection::HelloText(size_t offset) const
{
    const char* text = reinterpret_cast<const char*>(m_hello.data() + offset);
    // The length is bounded by the rest of the hello copy, so text with no NUL stops at its end;
    // at offset 20 that is at most 132 characters.
    return std::string(text, strnlen(text, kHelloSize - offset));
}

uint32_t CSdkConnection::HelloVersion() const
{
    const uint8_t* p = m_hello.data() + kHelloVersionOffset;
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void CSdkConnection::OnHello()
{
    // Zeroing first means a short hello leaves zeros behind it, not bytes of an earlier hello.
    m_hello.fill(0);
    std::copy_n(Payload(), std::min(PayloadSize(), kHelloSize), m_hello.begin());
    std::string product = HelloText(0);
    // Any other product keeps the tag and prefix it had before: "CHAT"/"CH", or whatever an
    // earlier hello set.
    if (product == "STRT") {
        thePeerLog.Write(PeerAddress(), "connection", LOG_INFO, "Submarine Titans Retail connection, Version %8X",
                         HelloVersion());
        m_strClientTag = "XXXXSTRT";
        m_strVersionPrefix = "ST";
    } else if (product == "STDM") {
        thePeerLog.Write(PeerAddress(), "connection", LOG_INFO, "Submarine Titans Demo connection, Version %8X",
                         HelloVersion());
        m_strClientTag = "XXXXSTDM";
        m_strVersionPrefix = "ST";
    }
    CSdkPacket reply(SDK_HELLO);
    PutU32(reply.Payload(), 0);
    Send(reply);
    // The channel list is sent only when a user is already logged in on this connection.
    if (GetUser()) {
        CSdkPacket channels(SDK_CHANNEL_LIST);
        channels.Payload() = ChannelListPayload();
        Send(channels);
    }
}

void CSdkConnection::ReplyLogin(uint32_t result)
{
    CSdkPacket reply(SDK_LOGIN);
    PutU32(reply.Payload(), result);
    Send(reply);
}

void CSdkConnection::OnLogin()
{
    // The 17-byte name field must be present. A field with no NUL gives a 17-character name, which
    // IsValidAccountName then judges.
    if (PayloadSize() < kNameField)
        return CloseMalformed();
    const char* field = reinterpret_cast<const char*>(Payload());
    std::string name(field, strnlen(field, kNameField));
    BnetPayloadReader in(Payload() + kNameField, PayloadSize() - kNameField);
    std::string password = in.Str();

    // The connection carries one session: whatever this login comes to, the
    // user logged in on it so far goes first. The client can repeat this at
    // will, so its line is bounded as its repeated logons are.
    if (CUser* previous = GetUser()) {
        thePeerLog.WriteFor(&AsOutsider(), "logon", LOG_ERROR, "Logout of %s from %s", previous->GetName().c_str(),
                            previous->GetIpAddress().c_str());
        theUserList.Logout(this);
    }
    // Both refusals reply "wrong password" before any hashing or storage access.
    if (!IsValidAccountName(name) || !thePasswordGuard.MayCheck(PeerAddress()))
        return ReplyLogin(SDK_WRONG_PASSWORD);

    // The game clients hash the whole lower-cased password; so does the SDK.
    std::string lower = AsciiLower(password);
    uint8_t hash[kPasswordHashSize];
    HashPassword(lower.data(), lower.size(), hash);

    CUser* account = theUserList.GetOrLoadUser(name, &AsOutsider());
    if (!account) {
        // An unknown name creates an account only when new accounts are not restricted and all
        // three limits (link logons, creation limit, storage) allow it.
        if (theConfig.m_bRestrictNewAccounts || !theLinkLogons.MayLogOn(PeerAddress(), name))
            return ReplyLogin(SDK_WRONG_PASSWORD);
        // An account that could not be stored (a full disk, or a stored account
        // of that name that does not read and is kept) was not made: nobody
        // logs in under its name.
        if (!theCreationLimit.MayCreate(PeerAddress(), name) || !theUserList.CreateAccount(name, hash, &AsOutsider()))
            return ReplyLogin(SDK_WRONG_PASSWORD);
        return LogIn(name, SDK_ACCOUNT_CREATED);
    }
    const bool matches = account->CheckPasswordHash(hash);
    // The result is copied into matches before the account is released, and the release happens on
    // every path after the lookup.
    theUserList.ReleaseUser(account);
    if (!matches) {
        thePeerLog.Write(PeerAddress(), "password", LOG_ERROR, "Wrong Password for %s", name.c_str());
        ReplyLogin(SDK_WRONG_PASSWORD);
        // Failed returns true once this address has used up its tries; the reply has already been
        // queued before the close.
        if (thePasswordGuard.Failed(PeerAddress(), m_passwordTries))
            SetClosing();
        return;
    }
    // An existing account passes the link-logon check only after its password matched.
    if (!theLinkLogons.MayLogOn(PeerAddress(), name))
        return ReplyLogin(SDK_WRONG_PASSWORD);
    LogIn(name, SDK_LOGGED_IN);
}

void CSdkConnection::LogIn(const std::string& name, uint32_t result)
{
    std::string address = PeerAddress();
    CUser* user = theUserList.Login(name, this, address);
    user->SetLatency(0);
    user->SetClientTag(m_strClientTag);
    user->ClearChatOnly();
    user->SetFlags(0);
    ResetStaleLadder(*user);
    const uint32_t version = HelloVersion();
    user->SetVersion(FormatString("%s %d.%02d", m_strVersionPrefix.c_str(),
                                  static_cast<int>((version >> 4) & 0x0FF00000),
                                  static_cast<int>((version >> 2) & 0x003FC000)));
    // The last four characters of the tag: "XXXXSTRT" gives "STRT", and the default "CHAT" stays
    // "CHAT".
    user->SetStatString(m_strClientTag.substr(m_strClientTag.size() - 4));
    thePeerLog.WriteFor(AsOutsider().CountLogon(), "logon", LOG_ERROR, "Login of %s from %s (%d Users)",
                        user->GetName().c_str(), address.c_str(), static_cast<int>(theUserList.GetCount()));
    theUserList.AnnounceLogin(user);
    // The login is announced to others before the client gets its reply.
    ReplyLogin(result);
}

void CSdkConnection::OnJoinChannel()
{
    // The country comes from offset 20 of the last hello, or zeros if there was none. A false
    // result from JoinChannelFromClient closes the connection as malformed.
    if (!JoinChannelFromClient(*this, PeerAddress(), Payload(), PayloadSize(), 0, HelloText(kHelloCountryOffset)))
        CloseMalformed();
}
