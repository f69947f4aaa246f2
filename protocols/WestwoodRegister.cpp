/*
 * Serves the nick-registration port. A client sends key=value lines (request, newnick, newpass)
 * and an END line, and gets one key=value reply, after which the connection shuts down. An age
 * check gets a fixed reply. A nick request checks the password of an existing account and stores
 * the Westwood encoding of that password, or it creates the account. On a publishing server an
 * unknown nick is first asked of the main server, and the static ResumeRegistration finds this
 * connection again by its socket handle when the answer comes.
 */
#include "protocols/WestwoodRegister.h"

#include "foundation/ClientWork.h"
#include "foundation/CreationLimit.h"
#include "foundation/Log.h"
#include "foundation/PasswordGuard.h"
#include "foundation/PasswordHash.h"
#include "foundation/PeerLog.h"
#include "foundation/ServerConfig.h"
#include "foundation/SocketManager.h"
#include "platform/AsciiString.h"
#include "protocols/WestwoodServiceListener.h"
#include "world/AccountName.h"
#include "world/User.h"
#include "world/UserEvents.h"
#include "world/UserList.h"

namespace {

// The age-check reply, sent exactly as it stands, placeholders included.
constexpr const char* kAgeReply =
    "HRESULT=0\nMessage=((Message))\nNewNick=((NewNick))\nNewPass=((NewPass))\nAge=29\nConsent=0\nEND\n";
constexpr const char* kRefusalMessage =
    "This nick is already in use. If you used this nick already to connect to Velk using Blizzard games, you need "
    "to give the same password you used for the Blizzard games. If you used a password longer than 8 chars you "
    "need to change the password to a 8 char long one frist.";
constexpr const char* kPasswordRequired = "A password is required.";
constexpr const char* kNotStored = "The nick could not be stored. Please try again later.";
constexpr const char* kNoNetwork = "The network cannot be reached to register a new nick. Please try again later.";

// The stored hash of a password: the game clients' hash of its lower-cased text.
void PasswordHashOf(const std::string& password, uint8_t hash[kPasswordHashSize])
{
    const std::string lower = AsciiLower(password);
    HashPassword(lower.data(), lower.size(), hash);
}

}  // namespace

// Only the first eight bytes count, and a NUL ends the text sooner. Each byte is combined with the
// byte mirrored from the end, and the low six bits of the result index the 64-character alphabet.
// Example: "b" has length 1; c = 98 is even and o = p[1] = 0, so r = 98, 98 & 63 = 34 and
// kAlphabet[34] = 'I', giving "Iaaaaaaa".
std::string EncodeWestwoodPassword(const std::string& text)
{
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789./";
    uint8_t p[9] = {};
    const size_t n = std::min<size_t>(text.size(), 8);
    for (size_t i = 0; i < n; ++i)
        p[i] = static_cast<uint8_t>(text[i]);
    // A NUL inside the text ends it, as it would end the client's string.
    size_t length = 0;
    while (length < n && p[length] != 0)
        ++length;
    // Positions past the text's length keep the first alphabet character, so the result always has
    // eight characters.
    std::string result(8, kAlphabet[0]);
    for (size_t i = 0; i < length; ++i) {
        const uint8_t c = p[i];
        // For i = 0 this is p[length], the zero after the text. p has nine bytes, so index 8
        // exists for an eight-byte text.
        const uint8_t o = p[length - i];
        const uint8_t r = (c & 1) ? static_cast<uint8_t>(static_cast<uint8_t>(c << 1) & o) : static_cast<uint8_t>(c ^ o);
        result[i] = kAlphabet[r & 63];
    }
    return result;
}

uint16_t ConfiguredRegisterPort()
{
    return ConfiguredPort(kRegisterPortVariable);
}

CWestwoodRegisterConnection::CWestwoodRegisterConnection()
{
    SetKind(SOCKET_KIND_WWREGISTER);
}

CWestwoodRegisterConnection::~CWestwoodRegisterConnection()
{
    thePeerLog.Write(PeerAddress(), "connection", LOG_ERROR, "Register gone");
}

bool CWestwoodRegisterConnection::HandleLine()
{
    std::string line;
    if (!GetLine(line))
        return false;
    // Lines only collect fields until END. A line without '=' is a key with an empty value,
    // unknown keys are ignored, and a repeated key overwrites the earlier value. END is ignored
    // while IsWaiting holds, and an END with an unknown request sends nothing.
    if (line.empty())
        return true;
    const CClientWork work(&AsOutsider());
    const size_t equals = line.find('=');
    const std::string key = line.substr(0, equals);
    const std::string value = equals == std::string::npos ? std::string() : line.substr(equals + 1);
    if (EqualsNoCase(key, "request"))
        m_strRequest = value;
    else if (EqualsNoCase(key, "newnick"))
        m_strNewNick = value;
    else if (EqualsNoCase(key, "newpass"))
        m_strNewPass = value;
    else if (EqualsNoCase(key, "end") && !IsWaiting()) {
        if (EqualsNoCase(m_strRequest, "apireg_ageverify")) {
            SendLine(kAgeReply, false, false);
            ShutdownAfterSend();
        } else if (EqualsNoCase(m_strRequest, "apireg_getnick")) {
            GetNick(false);
        }
    }
    return true;
}

void CWestwoodRegisterConnection::GetNick(bool resumed)
{
    // Only a name that may be an account and a password reach storage. An
    // account without a password would be open to anyone.
    if (!IsValidAccountName(m_strNewNick))
        return SendRefusal(kRefusalMessage);
    if (m_strNewPass.empty())
        return SendRefusal(kPasswordRequired);
    if (!theUserList.AccountExists(m_strNewNick, &AsOutsider())) {
        // resumed is TRUE only after the main server answered Found, so a nick still unknown here
        // at that point is refused rather than asked about again.
        if (resumed)
            return SendRefusal(kRefusalMessage);  // the main server's record did not arrive here
        if (!IsPublishServer())
            return CreateNick();
        // The network's copy decides; without the main server a nick made
        // here could clash with it later.
        if (theUserListHooks.requestUser &&
            theUserListHooks.requestUser(m_strNewNick, static_cast<uint32_t>(GetHandle()), &AsOutsider())) {
            // The nick is kept so that the answer can be matched to it. The socket handle sent
            // with the request is how the answer finds this connection.
            m_strPendingNick = m_strNewNick;
            return;
        }
        thePeerLog.Write(PeerAddress(), "account creation", LOG_ERROR,
                         "Account %s not created: the mainserver cannot be asked", m_strNewNick.c_str());
        return SendRefusal(kNoNetwork);
    }
    // An address the guard bars gets the same refusal as a wrong password, and no account is
    // loaded.
    if (!thePasswordGuard.MayCheck(PeerAddress()))
        return SendRefusal(kRefusalMessage);
    CUser* account = theUserList.LoadUser(m_strNewNick, &AsOutsider());
    uint8_t hash[kPasswordHashSize];
    PasswordHashOf(m_strNewPass, hash);
    if (!account || !account->CheckPasswordHash(hash)) {
        // A missing account and a wrong password get the same refusal. Only a wrong password for
        // an existing account counts against the address.
        if (account)
            thePasswordGuard.Failed(PeerAddress());
        theUserList.ReleaseUser(account);
        return SendRefusal(kRefusalMessage);
    }
    const std::string westwoodPassword = EncodeWestwoodPassword(m_strNewPass);
    account->SetRecord("WW\\Password", westwoodPassword);
    // The client hears of success only once the Westwood password is stored;
    // the changed account then goes to the network as an account update.
    const bool stored = theUserList.SaveUserDurably(*account);
    // The update goes out only when the save succeeded.
    if (stored && IsPublishServer() && theUserHooks.sendUpdateUser)
        theUserHooks.sendUpdateUser(*account);
    theUserList.ReleaseUnsaved(account);
    if (!stored) {
        // The client can register its nick again and again.
        thePeerLog.Write(PeerAddress(), "nick registration", LOG_ERROR,
                         "The nick %s was not registered: it could not be stored", m_strNewNick.c_str());
        return SendRefusal(kNotStored);
    }
    // A session of the account keeps the Westwood password when it saves next.
    if (CUser* online = theUserList.FindUser(m_strNewNick))
        online->SetRecord("WW\\Password", westwoodPassword);
    SendSuccess();
}

void CWestwoodRegisterConnection::CreateNick()
{
    // The creation limit is checked per address and nick before any hash is made. A refusal there
    // reads to the client as a storage failure.
    if (!theCreationLimit.MayCreate(PeerAddress(), m_strNewNick))
        return SendRefusal(kNotStored);
    uint8_t hash[kPasswordHashSize];
    PasswordHashOf(m_strNewPass, hash);
    if (!theUserList.CreateWestwoodAccount(m_strNewNick, hash, EncodeWestwoodPassword(m_strNewPass), &AsOutsider()))
        return SendRefusal(kNotStored);
    SendSuccess();
}

void CWestwoodRegisterConnection::ResumeRegistration(const std::string& name, RequestAnswer answer)
{
    // Acts only while this connection still waits, is not closing and holds that nick as pending,
    // compared without case. Any other answer is dropped.
    if (!IsWaiting() || !EqualsNoCase(name, m_strPendingNick) || IsClosing())
        return;
    // The request answered is the one for the nick then held.
    m_strNewNick = m_strPendingNick;
    m_strPendingNick.clear();
    const CClientWork work(&AsOutsider());
    // Found means the main server's record is now here, so the password is checked against it.
    // NotFound lets the nick be created here, and Failed refuses.
    switch (answer) {
    case RequestAnswer::Found:
        return GetNick(true);
    case RequestAnswer::NotFound:
        return CreateNick();
    case RequestAnswer::Failed:
        return SendRefusal(kRefusalMessage);
    }
}

void CWestwoodRegisterConnection::ResumeRegistration(uint32_t handle, const std::string& name, RequestAnswer answer)
{
    // A handle that matches no registration socket finds nothing, and the answer is dropped.
    if (auto* connection = dynamic_cast<CWestwoodRegisterConnection*>(
            theSocketManager.FindSocket(static_cast<SOCKET>(handle), SOCKET_KIND_WWREGISTER)))
        connection->ResumeRegistration(name, answer);
}

// Both replies echo the nick and password the client sent and end the connection once they have
// gone out, so each connection gets a single answer.
void CWestwoodRegisterConnection::SendSuccess()
{
    SendLine("HRESULT=0\nMessage=The nick can now be used for all Velk Supported games. Have Fun!\nNewNick=" +
                 m_strNewNick + "\nNewPass=" + m_strNewPass + "\nAge=((Age))\nConsent=((Consent))\nEND\n",
             false, false);
    ShutdownAfterSend();
}

void CWestwoodRegisterConnection::SendRefusal(const char* message)
{
    SendLine(std::string("HRESULT=-2147221248\nMessage=") + message + "\nNewNick=" + m_strNewNick +
                 "\nNewPass=" + m_strNewPass + "\nAge=((Age))\nConsent=((Consent))\nEND\n",
             false, false);
    ShutdownAfterSend();
}

void CWestwoodRegisterConnection::OnClose(int error)
{
    thePeerLog.Write(PeerAddress(), "connection", LOG_ERROR, "Closing");
    CLineConnection::OnClose(error);
}

void CWestwoodRegisterConnection::OnTimeout()
{
    // A timed-out connection is marked closing, and ResumeRegistration then drops any late answer
    // for it.
    SetClosing();
}
