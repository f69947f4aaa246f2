// Arbitrary bytes from a Westwood client to a nick-registration connection, in
// process: key=value lines, "end" lines, nicks that exist ("Fuzz" with the
// password "pw"), invalid names, long and control-laden lines. When the first
// byte is odd the server is networked and a request for an unknown nick waits;
// the last byte then picks the main server's answer. The connection has no
// socket; what it is sent stays queued. Each input starts from a fresh player
// directory; the existing account must survive with its password hash.
#include "foundation/ConnectionUsers.h"
#include "foundation/CreationLimit.h"
#include "foundation/PasswordGuard.h"
#include "foundation/PasswordHash.h"
#include "foundation/ServerConfig.h"
#include "fuzz/FuzzLoopback.h"
#include "protocols/WestwoodRegister.h"
#include "world/User.h"
#include "world/UserList.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

class QueuedRegisterConnection : public CWestwoodRegisterConnection {
public:
    void OnSend(int) override {}
};

std::string g_players;
uint8_t g_hash[kPasswordHashSize];
std::string g_asked;

void Start()
{
    theConfig.ResetForTest();
    StartScratchServer("westwood_register", g_players);
    HashPassword("pw", 2, g_hash);
    theUserListHooks.requestUser = [](const std::string& name, uint32_t, COutsider*) {
        g_asked = name;
        return true;
    };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    thePasswordGuard.Reset();  // each input is a peer with no failed passwords yet
    theCreationLimit.Reset();  // nor accounts created
    static const bool ready = (Start(), true);
    (void)ready;

    std::filesystem::remove_all(g_players);
    std::filesystem::create_directories(g_players);
    if (!theUserList.CreateWestwoodAccount("Fuzz", g_hash, "abcdefgh"))
        abort();
    theConfig.m_bPublishServer = size > 0 && (data[0] & 1);
    g_asked.clear();

    auto connection = std::make_unique<QueuedRegisterConnection>();
    connection->TakeReceived(data, size);
    if (connection->IsWaiting()) {
        static constexpr RequestAnswer kAnswers[] = {RequestAnswer::Found, RequestAnswer::NotFound,
                                                     RequestAnswer::Failed};
        connection->ResumeRegistration(g_asked, kAnswers[data[size - 1] % 3]);
    }
    connection.reset();

    CUser* account = theUserList.LoadUser("Fuzz");
    if (!account || !account->CheckPasswordHash(g_hash))
        abort();
    theUserList.ReleaseUser(account);
    theUserList.Reset();
    return 0;
}
