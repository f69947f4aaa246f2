// CSdkConnection: a client of the outside game that speaks the small binary
// SDK protocol on the game port (first byte 0x19), in its retail ("STRT") and
// demo ("STDM") forms. Messages both ways are a u16 id, a u16 total length
// counting the 4 header bytes, then the payload. The client says hello, logs
// in (a new name creates the account unless new accounts are restricted),
// joins and leaves channels and chats; chat events reach it as the raw
// Battle.net chat-event packets.
//
// Promises: a declared length below 4 or beyond the message buffer, or a
// message too short for its fixed fields, closes only this connection with a
// log line; other ids are consumed without effect. The whole lower-cased
// password is hashed, whatever its length. A name that is no account name
// never reaches storage. A second login on the connection logs the first user
// out before anything else. An address that guesses passwords is answered
// "wrong password" without a check, and the fifth wrong password closes the
// connection (CPasswordGuard).
#pragma once
#include "foundation/BufferedConnection.h"
#include "foundation/PasswordGuard.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CSdkPacket;

enum SdkMessageId : uint16_t {
    SDK_HELLO = 1,
    SDK_LOGIN = 2,
    SDK_CHANNEL_LIST = 3,
    SDK_JOIN_CHANNEL = 6,
    SDK_LEAVE_CHANNEL = 7,
    SDK_CHAT_LINE = 14,
};

// Results of the login reply.
enum : uint32_t {
    SDK_LOGGED_IN = 0,
    SDK_ACCOUNT_CREATED = 1,
    SDK_WRONG_PASSWORD = 2,
};

class CSdkConnection : public CBufferedConnection {
public:
    static constexpr size_t kMaxMessage = 4100;
    static constexpr size_t kHelloSize = 152;
    // The account name field of the login; the password follows it.
    static constexpr size_t kNameField = 17;

    CSdkConnection() = default;

    void OnData(uint32_t fill, const uint8_t* buffer) override;

    const std::string& GetClientTag() const { return m_strClientTag; }
    const std::string& GetVersionPrefix() const { return m_strVersionPrefix; }

private:
    const uint8_t* Payload() const { return m_currentMessage.data() + 4; }
    size_t PayloadSize() const { return m_currentMessage.size() - 4; }
    uint16_t MessageId() const { return static_cast<uint16_t>(m_currentMessage[0] | m_currentMessage[1] << 8); }

    void Dispatch();
    void CloseMalformed();
    void Send(const CSdkPacket& packet);
    void ReplyLogin(uint32_t result);
    // The NUL-terminated text at offset of the hello copy.
    std::string HelloText(size_t offset) const;
    uint32_t HelloVersion() const;

    void OnHello();
    void OnLogin();
    void LogIn(const std::string& name, uint32_t result);
    void OnJoinChannel();

    std::vector<uint8_t> m_currentMessage;
    // The first bytes of the last hello, zero where it was shorter.
    std::array<uint8_t, kHelloSize> m_hello{};
    std::string m_strClientTag = "CHAT";
    std::string m_strVersionPrefix = "CH";
    PasswordTries m_passwordTries;
};
