#include "protocols/WestwoodListeners.h"

#include "foundation/Log.h"
#include "protocols/WestwoodListener.h"
#include "protocols/WestwoodRegister.h"
#include "protocols/WestwoodServerList.h"
#include "protocols/WestwoodServiceListener.h"

namespace {
CWestwoodListener* g_chat = nullptr;
CWestwoodServiceListener* g_serverList = nullptr;
CWestwoodServiceListener* g_register = nullptr;
}  // namespace

void OpenWestwoodListeners()
{
    WriteLog(LOG_ERROR, "Setup Blizzard and Westwood listener");
    g_chat = new CWestwoodListener;
    if (!g_chat->Listen())
        WriteLog(LOG_ERROR, "Error setting up WW-Listener");
    g_serverList = new CWestwoodServiceListener(
        []() -> CLineConnection* { return new CServerServerConnection; }, "ServerServer");
    if (!g_serverList->Listen(ConfiguredServerListPort(), nullptr))
        WriteLog(LOG_ERROR, "Error setting up WWServer-Listener");
    g_register = new CWestwoodServiceListener(
        []() -> CLineConnection* { return new CWestwoodRegisterConnection; }, "Register");
    if (!g_register->Listen(ConfiguredRegisterPort(), nullptr))
        WriteLog(LOG_ERROR, "Error setting up WWRegister-Listener");
}

void CloseWestwoodListeners()
{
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
    if (!listener)
        return;
    if (listener == g_chat)
        g_chat = nullptr;
    if (listener == g_serverList)
        g_serverList = nullptr;
    if (listener == g_register)
        g_register = nullptr;
}
