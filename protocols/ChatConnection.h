// CChatConnection: a plain terminal (a telnet-style client) chatting on the
// game port. It greets, asks for a user name and a password (or admits a
// guest), logs the user in as a chat-only client in the channel
// "Starcraft Chat", and then takes each line as channel talk or, after a "/",
// as a chat command. Chat events reach the user as numbered text lines, which
// the chat-event renderer writes for chat-only users.
//
// Promises: a name that is no account name never reaches storage; the whole
// password is hashed, whatever its length; a guest account is never saved; a
// line longer than CChatLineReader::kMaxLineLength closes the connection with
// a log line. A wrong password counts against the peer's address, and an
// address that guesses passwords is refused without a check (CPasswordGuard).
// An address has at most 64 guests logged on at once (as many as may wait for
// their logon); a further guest is refused as a wrong password is. The lines
// of guests and of logons not done yet go through the peer log.
#pragma once
#include "foundation/BufferedConnection.h"
#include "protocols/ChatLineReader.h"

#include <cstddef>
#include <cstdint>
#include <string>

class CChatConnection : public CBufferedConnection {
public:
    // Dialogue states.
    enum : uint32_t {
        STATE_NAME = 0,      // waiting for the user name
        STATE_PASSWORD = 2,  // waiting for the password
        STATE_LOGGED_IN = 3,
    };

    CChatConnection();
    ~CChatConnection() override;

    // The greeting and the first "Username:"; sent as soon as the game port
    // has handed the socket over. Counts a connection from the country "CHAT".
    void SendWelcome();
    // Takes received bytes: assembles lines and handles each as it ends.
    void HandleInput(const uint8_t* data, size_t size);
    // Takes one received line. FALSE when the connection is closing and takes
    // no more input.
    bool HandleLine(const std::string& line);

    void OnData(uint32_t fill, const uint8_t* buffer) override;

    uint32_t GetState() const { return m_dwState; }

private:
    bool LogOn(const std::string& password);
    std::string NextGuestName() const;
    // Counts this connection's guest against its address until the connection goes.
    void CountGuest();
    void Refuse();

    uint32_t m_dwState = STATE_NAME;
    std::string m_strUserName;
    CChatLineReader m_reader;
    std::string m_guestAddress;  // set while a guest of this connection counts
};
