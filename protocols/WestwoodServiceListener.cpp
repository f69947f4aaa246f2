#include "protocols/WestwoodServiceListener.h"

#include "foundation/LineConnection.h"
#include "foundation/Log.h"
#include "platform/NetErrors.h"
#include "protocols/WestwoodListeners.h"

#include <cstdlib>
#include <string>

uint16_t ConfiguredServicePort(const char* variable, uint16_t defaultPort)
{
    const char* text = getenv(variable);
    if (!text || !*text)
        return defaultPort;
    char* end = nullptr;
    unsigned long port = strtoul(text, &end, 10);
    return *end == '\0' && port <= 0xFFFF ? static_cast<uint16_t>(port) : defaultPort;
}

CWestwoodServiceListener::CWestwoodServiceListener(Factory factory, const char* label)
    : m_factory(factory), m_label(label)
{
    SetKind(SOCKET_KIND_LISTENER);
    SetPersistent(true);
}

CWestwoodServiceListener::~CWestwoodServiceListener()
{
    ForgetWestwoodListener(this);
}

bool CWestwoodServiceListener::Listen(uint16_t port, const char* bindAddress)
{
    return CreateListening(port, bindAddress, kBacklog);
}

void CWestwoodServiceListener::OnAccept(int error)
{
    if (error != 0)
        return;
    CLineConnection* connection = m_factory();
    std::string peer;
    if (!Accept(connection, &peer, nullptr)) {
        if (GetLastSocketError() != WSAEWOULDBLOCK)
            WriteLog(LOG_ERROR, "Error in %s accept!", m_label);
        delete connection;
        return;
    }
    WriteLog(LOG_INFO, "%s Connection from %s.", m_label, peer.c_str());
    connection->SetEventMask(FD_READ | FD_CLOSE);
    connection->SetTimeout(kServiceTimeout);
    connection->OnAccepted();
}
