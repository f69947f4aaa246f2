/*
 * Keeps a stack of CClientWork objects linked through m_outer with g_innermost on top; each
 * constructor pushes and each destructor pops, so objects must end in reverse order of their
 * making.
 */
#include "foundation/ClientWork.h"

#include "foundation/Outsider.h"
#include "foundation/PeerLog.h"

#include <utility>

namespace {

CClientWork* g_innermost = nullptr;

std::string AddressOf(const COutsider* client)
{
    if (!client)
        return {};
    return client->Address().empty() ? CPeerLog::kUnknownAddress : client->Address();
}

}  // namespace

CClientWork::CClientWork(const COutsider* client) : CClientWork(AddressOf(client)) {}

CClientWork::CClientWork(std::string address) : m_address(std::move(address)), m_outer(g_innermost)
{
    g_innermost = this;
}

CClientWork::~CClientWork()
{
    g_innermost = m_outer;
}

const std::string& CClientWork::Address()
{
    // A static empty string keeps the returned reference valid while none is alive.
    static const std::string none;
    return g_innermost ? g_innermost->m_address : none;
}
