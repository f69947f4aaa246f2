/*
 * Keeps one running sum of the bytes queued by every joined connection, updated through Change,
 * and closes the eligible connection holding the most, repeatedly, only when a growth pushes the
 * sum past m_maxBytes. Join and Leave only keep the set that CloseLargest searches.
 */
#include "foundation/OutputBudget.h"

#include "foundation/BufferedConnection.h"
#include "foundation/Log.h"
#include "foundation/PeerLog.h"

COutputBudget theOutputBudget;

void COutputBudget::Join(CBufferedConnection* connection)
{
    m_connections.insert(connection);
}

void COutputBudget::Leave(CBufferedConnection* connection)
{
    m_connections.erase(connection);
}

void COutputBudget::Change(size_t before, size_t now)
{
    // before is already part of the sum, so subtracting it first keeps the total exact.
    m_total = m_total - before + now;
    // Only growth starts closing; m_bClosing keeps a Change that arrives while CloseLargest runs
    // from starting a nested pass.
    if (now > before && m_total > m_maxBytes && !m_bClosing)
        CloseLargest();
}

void COutputBudget::CloseLargest()
{
    m_bClosing = true;
    while (m_total > m_maxBytes) {
        CBufferedConnection* largest = nullptr;
        for (CBufferedConnection* c : m_connections)
            if (!c->IsClosing() && c->MayCloseForOutputBudget() &&
                (!largest || c->GetHeldOutput() > largest->GetHeldOutput()))
                largest = c;
        // Without this stop the loop would never end once no eligible connection is left, or the
        // largest eligible one holds nothing.
        if (!largest || largest->GetHeldOutput() == 0)
            break;
        thePeerLog.Write(CPeerLog::kAllAddresses, "output budget", LOG_ERROR,
                         "Send queues hold %zu bytes together, more than %zu: closing the connection to %s, "
                         "which holds %zu",
                         m_total, m_maxBytes, largest->PeerAddress().c_str(), largest->GetHeldOutput());
        largest->CloseForOutputBudget();
    }
    m_bClosing = false;
}
