/*
 * Holds one pointer to each Westwood listener. OpenWestwoodListeners creates all three whether or
 * not an earlier one listened, and keeps each one even when it failed to listen.
 * ForgetWestwoodListener clears the pointer of a listener being deleted, so the getters then
 * return NULL for it.
 */
#include "protocols/WestwoodListeners.h"

#include "foundation/Log.h"
#include "foundation/Utilities.h"
#include "platform/AsciiString.h"
#include "platform/Socket.h"
#include "protocols/WestwoodListener.h"
#include "protocols/WestwoodRegister.h"
#include "protocols/WestwoodServerList.h"
#include "protocols/WestwoodServiceListener.h"

namespace {
CWestwoodListener* g_chat = nullptr;
CWestwoodServiceListener* g_serverList = nullptr;
CWestwoodServiceListener* g_register = nullptr;
}  // namespace

namespace {

// What a listener that does not listen on port leaves to say, after its log line.
std::string ListenFailure(const char* service, uint16_t port, const char* logLine)
{
    // The error text is read before WriteLog runs, so it names the error left by the failed
    // listen.
    const std::string error = GetSocketErrorText(GetLastSocketError());
    WriteLog(LOG_ERROR, "%s", logLine);
    return FormatString("Could not listen on the Westwood %s port %u: %s", service, static_cast<unsigned>(port),
                        error.c_str());
}

}  // namespace

std::vector<std::string> OpenWestwoodListeners()
{
    WriteLog(LOG_ERROR, "Setup Blizzard and Westwood listener");
    std::vector<std::string> failures;
    g_chat = new CWestwoodListener;
    const uint16_t chatPort = ConfiguredPort(kChatPortVariable);
    if (!g_chat->Listen(chatPort, nullptr))
        failures.push_back(ListenFailure("chat", chatPort, "Error setting up WW-Listener"));
    g_serverList = new CWestwoodServiceListener(
        []() -> CLineConnection* { return new CServerServerConnection; }, "ServerServer");
    const uint16_t serverListPort = ConfiguredServerListPort();
    if (!g_serverList->Listen(serverListPort, nullptr))
        failures.push_back(ListenFailure("server-list", serverListPort, "Error setting up WWServer-Listener"));
    g_register = new CWestwoodServiceListener(
        []() -> CLineConnection* { return new CWestwoodRegisterConnection; }, "Register");
    const uint16_t registerPort = ConfiguredRegisterPort();
    if (!g_register->Listen(registerPort, nullptr))
        failures.push_back(ListenFailure("nick-registration", registerPort, "Error setting up WWRegister-Listener"));
    return failures;
}

void CloseWestwoodListeners()
{
    // Deleting a NULL pointer does nothing, so a listener already gone is skipped.
    delete g_chat;  // each forgets itself
    delete g_serverList;
    delete g_register;
}

CWestwoodListener* GetWestwoodListener()
{
    return g_chat;
}

CWestwoodServiceListener* GetServerListListener()
{
    return g_serverList;
}

CWestwoodServiceListener* GetRegisterListener()
{
    return g_register;
}

void ForgetWestwoodListener(const CNetSocket* listener)
{
    // A NULL pointer is ignored. Any other pointer is compared with all three, and the one that
    // matches is cleared.
    if (!listener)
        return;
    if (listener == g_chat)
        g_chat = nullptr;
    if (listener == g_serverList)
        g_serverList = nullptr;
    if (listener == g_register)
        g_register = nullptr;
}
