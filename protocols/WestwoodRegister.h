// CWestwoodRegisterConnection: one client of the Westwood nick registration
// (TCP 5400). The client sends "key=value" lines ("request", "newnick",
// "newpass") and an "end" line; the server answers the age question with a
// fixed block, and a nick request by creating the account (or giving an
// existing account with the same password its Westwood password) and sending a
// success or refusal block. Then the sending side is shut down.
//
// Promises: a nick that fails IsValidAccountName or an empty password is
// refused and reaches no storage; an existing account with another password is
// refused and left unchanged, and the failure counts against the peer's
// address (an address that guesses passwords is refused without a check,
// CPasswordGuard); on a networked server an existing account that gets its
// Westwood password goes to the main server as an account update. On a
// networked server a nick unknown here waits for the main server: found, the
// stored account is checked as above; not found, the account is created; no
// answer, it is refused and nothing is created. Only the request of this
// connection for the same nick is resumed.
#pragma once
#include "foundation/LineConnection.h"
#include "foundation/PortVariable.h"
#include "world/RequestAnswer.h"

#include <cstdint>
#include <string>

class CWestwoodRegisterConnection : public CLineConnection {
public:
    static constexpr uint16_t kRegisterPort = 5400;

    CWestwoodRegisterConnection();
    ~CWestwoodRegisterConnection() override;

    bool HandleLine() override;
    void OnClose(int error) override;
    void OnTimeout() override;

    // The main server's answer to this connection's request for name.
    void ResumeRegistration(const std::string& name, RequestAnswer answer);
    // Finds the registration connection of that handle and resumes it; nothing
    // when it is gone.
    static void ResumeRegistration(uint32_t handle, const std::string& name, RequestAnswer answer);

    // TRUE while a request waits for the main server.
    bool IsWaiting() const { return !m_strPendingNick.empty(); }

private:
    // Registers the new nick; resumed is TRUE when the main server has answered
    // that it holds the account, so it is not asked again.
    void GetNick(bool resumed);
    void CreateNick();
    void SendSuccess();
    // The refusal block with its message.
    void SendRefusal(const char* message);

    std::string m_strRequest;
    std::string m_strNewNick;
    std::string m_strNewPass;
    std::string m_strPendingNick;
};

// The 8-character Westwood password text of a password (its first 8 characters count).
std::string EncodeWestwoodPassword(const std::string& text);

// The port the service listens on: 5400, or VELK_WESTWOOD_REGISTER_PORT when set.
inline constexpr PortVariable kRegisterPortVariable{"VELK_WESTWOOD_REGISTER_PORT",
                                                    CWestwoodRegisterConnection::kRegisterPort, true};
uint16_t ConfiguredRegisterPort();
