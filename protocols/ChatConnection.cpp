/*
 * Runs the dialogue of a terminal chat client. Received bytes go through the line reader, and each
 * finished line goes to HandleLine, which by the connection state takes a user name, a password
 * (LogOn) or, once logged in, a command or channel talk. LogOn checks the guest cap or the
 * password, logs the user in as a chat client and puts it in the chat channel. A file-wide map
 * counts guests per address: CountGuest adds this connection once, and the destructor takes it off
 * again, dropping the address when its count reaches zero.
 */
#include "protocols/ChatConnection.h"

#include "foundation/ClientWork.h"
#include "foundation/Log.h"
#include "foundation/PasswordGuard.h"
#include "foundation/PasswordHash.h"
#include "foundation/PeerLog.h"
#include "foundation/PreLogonGate.h"
#include "foundation/ServerConfig.h"
#include "foundation/Version.h"
#include "platform/AsciiString.h"
#include "world/AccountName.h"
#include "world/Channel.h"
#include "world/ChannelList.h"
#include "world/ChatEvent.h"
#include "world/CommandProcessor.h"
#include "world/LinkLogons.h"
#include "world/ServerStats.h"
#include "world/User.h"
#include "world/UserList.h"

#include <unordered_map>
#include <vector>

namespace {

constexpr const char* kChatChannel = "Starcraft Chat";
constexpr int kTalk = 4;
// As many as may wait for their logon at once.
constexpr size_t kMaxGuestsPerAddress = CPreLogonGate::kMaxPerAddress;

// The guests logged on, by address: each counts from its logon until its connection goes.
std::unordered_map<std::string, size_t> g_guestsByAddress;

// Looks the address up without inserting it, so an address with no guests yields 0 and adds no
// entry.
size_t GuestsFrom(const std::string& address)
{
    auto it = g_guestsByAddress.find(address);
    return it == g_guestsByAddress.end() ? 0 : it->second;
}

}  // namespace

CChatConnection::CChatConnection()
{
    SetKind(SOCKET_KIND_CHAT);
}

CChatConnection::~CChatConnection()
{
    // Only a connection that counted a guest has an address to take off.
    if (m_guestAddress.empty())
        return;
    auto it = g_guestsByAddress.find(m_guestAddress);
    if (it != g_guestsByAddress.end() && --it->second == 0)
        g_guestsByAddress.erase(it);
}

void CChatConnection::CountGuest()
{
    // A connection counts at most once, so a second call leaves the count alone.
    if (!m_guestAddress.empty())
        return;
    m_guestAddress = PeerAddress();
    ++g_guestsByAddress[m_guestAddress];
}

void CChatConnection::SendWelcome()
{
    std::string welcome = FormatString(
        "Connection from [%s]\r\nWelcome to Velk %s\r\nThis Server is hosted by %s at %s\r\n", PeerAddress().c_str(),
        GetVersionText(), LineSafe(theConfig.m_strKeeper).c_str(), LineSafe(theConfig.m_strLocation).c_str());
    SendText(welcome.c_str());
    SendText("Username:");
    theServerStats.CountConnection("CHAT");
}

void CChatConnection::OnData(uint32_t fill, const uint8_t*)
{
    std::vector<uint8_t> bytes(fill);
    // The bytes are handled only when the read succeeds; the buffer argument is not used.
    if (ReadData(fill, bytes.data()))
        HandleInput(bytes.data(), bytes.size());
}

void CChatConnection::HandleInput(const uint8_t* data, size_t size)
{
    // Stops at the first byte after the connection starts closing, so text after "/quit" or a
    // refused logon is dropped.
    for (size_t i = 0; i < size && !IsClosing(); ++i) {
        switch (m_reader.Feed(data[i])) {
        case CChatLineReader::Result::None:
            break;
        case CChatLineReader::Result::Line: {
            std::string line = m_reader.GetLine();
            // The line is copied and cleared before it is handled, so the reader starts the next
            // line empty whatever HandleLine does.
            m_reader.ClearLine();
            if (!HandleLine(line))
                return;
            break;
        }
        case CChatLineReader::Result::TooLong:
            thePeerLog.Write(PeerAddress(), "bad frame", LOG_ERROR,
                             "Chat line from %s longer than %zu bytes. Closing connection", PeerAddress().c_str(),
                             CChatLineReader::kMaxLineLength);
            SetClosing();
            return;
        }
    }
}

bool CChatConnection::HandleLine(const std::string& line)
{
    const CClientWork work(&AsOutsider());
    if (m_dwState == STATE_NAME) {
        // An empty name asks again and stays in STATE_NAME.
        if (line.empty()) {
            SendText("Username:\r\n");
            return true;
        }
        m_strUserName = line;
        SendText("Password:\r\n");
        m_dwState = STATE_PASSWORD;
        return true;
    }
    if (m_dwState == STATE_PASSWORD)
        return LogOn(line);

    CUser* user = GetUser();
    if (user && user->IsLogged() && CCommandProcessor::MayLogLine(line))
        WriteLog(LOG_ERROR, "CHATLOG %s: %s", user->GetName().c_str(), line.c_str());
    if (!line.empty() && line[0] == '/') {
        // Matches only the exact line "/quit", case included; "/quitnow" goes to the command
        // processor.
        if (line.compare(1, std::string::npos, "quit") == 0) {
            SetClosing();
            return false;
        }
        // The user may be null here; the command text is passed without its slash.
        theCommandProcessor.Execute(user, line.substr(1));
        return !IsClosing();
    }
    // Talk without a logged-in user closes the connection.
    if (!user) {
        SetClosing();
        return false;
    }
    if (CChannel* channel = user->GetChannel())
        channel->Talk(user, line, kTalk);
    return !IsClosing();
}

bool CChatConnection::LogOn(const std::string& password)
{
    std::string name = m_strUserName;
    // Any case of "guest" makes a guest, and the password line is then ignored.
    const bool guest = EqualsNoCase(name, "guest");
    if (guest) {
        const size_t guests = GuestsFrom(PeerAddress());
        // The cap is checked before a name is chosen: with 64 guests from one address, the 65th is
        // refused.
        if (guests >= kMaxGuestsPerAddress) {
            thePeerLog.Write(PeerAddress(), "guest cap", LOG_ERROR,
                             "Guest logon from %s refused: %zu guests from there are logged on", PeerAddress().c_str(),
                             guests);
            Refuse();
            return false;
        }
        name = NextGuestName();
    } else {
        // A blocked address is refused before any account is loaded, and an invalid name never
        // reaches LoadUser.
        if (!thePasswordGuard.MayCheck(PeerAddress())) {
            Refuse();
            return false;
        }
        CUser* account = IsValidAccountName(name) ? theUserList.LoadUser(name, &AsOutsider()) : nullptr;
        if (!account) {
            thePeerLog.Write(PeerAddress(), "password", LOG_ERROR, "ChatUser not found %s from %s", name.c_str(),
                             PeerAddress().c_str());
            Refuse();
            return false;
        }
        // The game clients hash the whole lower-cased password; so does the gateway.
        std::string lower = AsciiLower(password);
        uint8_t hash[kPasswordHashSize];
        HashPassword(lower.data(), lower.size(), hash);
        const bool matches = account->CheckPasswordHash(hash);
        // The loaded account is released right after the check, on the matching and the failing
        // path alike.
        theUserList.ReleaseUser(account);
        if (!matches) {
            thePeerLog.Write(PeerAddress(), "password", LOG_ERROR, "Wrong ChatPassword for %s from %s", name.c_str(),
                             PeerAddress().c_str());
            // Only a wrong password counts against the address; an unknown name is refused without
            // a count.
            thePasswordGuard.Failed(PeerAddress());
            Refuse();
            return false;
        }
    }

    if (!theLinkLogons.MayLogOn(PeerAddress(), name)) {
        Refuse();
        return false;
    }
    // Only guests pass the outsider to Login.
    COutsider* outsider = guest ? &AsOutsider() : nullptr;
    CUser* user = theUserList.Login(name, this, PeerAddress(), outsider);
    // A failed Login closes without the refusal text.
    if (!user) {
        SetClosing();
        return false;
    }
    if (guest) {
        user->SetGuest();
        // Counted only after Login succeeds, so a refused guest never raises its address's count.
        CountGuest();
    }
    user->SetFlags(0);
    user->SetLatency(0);
    user->SetChatClient();
    theUserList.AnnounceLogin(user);
    // The account's own name from here on: "bob" logs on as the stored "Bob".
    thePeerLog.WriteFor(outsider, "guest", LOG_ERROR, "CHAT-Login of %s from %s", user->GetName().c_str(),
                        PeerAddress().c_str());
    m_dwState = STATE_LOGGED_IN;
    SendText(FormatString("2010 NAME %s\r\n", LineSafe(user->GetName()).c_str()).c_str());
    theChannelList.JoinChannel(user, kChatChannel, nullptr, JOIN_EVENT_ERRORS);
    CCommandProcessor::SendMessage(user, nullptr, 0);
    CCommandProcessor::SendWelcome(user);
    // Joining the channel and the welcome can close the connection, so closing is checked again.
    return !IsClosing();
}

std::string CChatConnection::NextGuestName() const
{
    // Takes the lowest number not online: with Guest1 and Guest2 online, it returns Guest3.
    for (unsigned n = 1;; ++n) {
        std::string name = FormatString("Guest%u", n);
        if (!theUserList.FindUser(name))
            return name;
    }
}

void CChatConnection::Refuse()
{
    // Each refusal through this method sends the same text, so a wrong name, a wrong password and
    // the guest cap look alike to the client.
    SendText("Wrong Username or Password!\r\n");
    SetClosing();
}
