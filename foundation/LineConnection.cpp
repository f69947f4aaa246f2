/*
 * Received bytes go through TakeReceived into the line buffer, where the service's HandleLine
 * takes them with GetLine until it returns FALSE. Replies go through SendLine into m_send, whose
 * sent prefix is marked by m_sendHead. OnSend offers the unsent tail to the socket, and FinishSend
 * keeps FD_WRITE set while bytes remain and frees the queue once it drains. After
 * ShutdownAfterSend, FinishSend shuts the sending side once the queue is empty and starts the
 * linger timeout. Socket errors, an overlong line or an overfull queue end the connection through
 * SetClosing.
 */
#include "foundation/LineConnection.h"

#include "foundation/ConnectionUsers.h"
#include "foundation/Log.h"
#include "foundation/PeerLog.h"
#include "platform/Clock.h"
#include "platform/NetErrors.h"

#include <algorithm>

namespace {

bool IsTryAgain(int error)
{
    // Only these two errors mean the socket has nothing to give or take right now; any other error
    // closes the connection.
    return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS;
}

}  // namespace

void CLineConnection::OnReceive(int)
{
    if (IsClosing())
        return;
    uint8_t buffer[kLineBufferSize];
    // The read is capped at the room left in the line buffer, so one receive never brings more
    // than the buffer can hold; with 4000 bytes held, only 96 are asked for.
    int received = Receive(buffer, kLineBufferSize - m_receive.size(), 0);
    if (received < 0) {
        if (!IsTryAgain(GetLastSocketError()))
            SetClosing();
        return;
    }
    // A read of zero bytes is the peer's orderly close.
    if (received == 0) {
        SetClosing();
        return;
    }
    SetLastActivity(ClockNow());
    TakeReceived(buffer, static_cast<size_t>(received));
}

void CLineConnection::TakeReceived(const uint8_t* data, size_t size)
{
    // Data is taken in slices that fit the buffer, and the lines are handed out after each slice
    // to make room for the next; 5000 bytes into an empty buffer go in as 4096, then the remaining
    // 904.
    while (size > 0 && !IsClosing() && !m_bShuttingDown) {
        const size_t fits = std::min(size, kLineBufferSize - m_receive.size());
        m_receive.insert(m_receive.end(), data, data + fits);
        data += fits;
        size -= fits;
        // The loop stops as soon as HandleLine returns FALSE, for example when no whole line is
        // left in the buffer.
        while (!m_receive.empty() && !IsClosing() && !m_bShuttingDown && HandleLine()) {
        }
        if (IsClosing() || m_bShuttingDown)
            return;
        // A full buffer without a line end can never hold a whole line.
        if (m_receive.size() >= kLineBufferSize) {
            thePeerLog.Write(PeerAddress(), "bad frame", LOG_ERROR,
                             "Line from %s longer than %zu bytes. Closing connection", PeerAddress().c_str(),
                             kLineBufferSize - 1);
            SetClosing();
            return;
        }
    }
    // Swapping with an empty vector releases the capacity, so an idle connection holds no buffer
    // memory.
    if (m_receive.empty())
        std::vector<uint8_t>().swap(m_receive);
}

bool CLineConnection::GetLine(std::string& line)
{
    line.clear();
    // Only LF ends a line, and a CR anywhere before it is dropped, not only the one just before
    // the LF.
    auto end = std::find(m_receive.begin(), m_receive.end(), uint8_t{'\n'});
    if (end == m_receive.end())
        return false;
    for (auto it = m_receive.begin(); it != end; ++it)
        if (*it != '\r')
            line.push_back(static_cast<char>(*it));
    // The LF is erased together with the line it ends.
    m_receive.erase(m_receive.begin(), end + 1);
    return true;
}

bool CLineConnection::SendLine(std::string_view text, bool withNul, bool withCrLf)
{
    if (IsClosing() || m_bShuttingDown)
        return false;
    // The length counts the optional NUL and CR LF; 10 characters with both make 13 bytes.
    const size_t length = text.size() + (withNul ? 1 : 0) + (withCrLf ? 2 : 0);
    if (length > kLineBufferSize)
        return false;
    // The cap is for bytes the socket would not take: what this pass queued
    // is offered to it before the cap is judged.
    if (GetSendLength() + length > kMaxSendQueue && CancelDeferredSend()) {
        // A pending deferred send is performed now, so the cap is judged again on what the socket
        // did not take.
        OnSend(0);
        if (IsClosing())
            return false;
    }
    if (GetSendLength() + length > kMaxSendQueue) {
        LogRepliesNotTaken();
        SetClosing();
        return false;
    }
    // The sent prefix is erased only once it is at least half the vector, so bytes are not moved
    // on every call; a head of 600 in 1000 bytes leaves 400 bytes at head 0.
    if (m_sendHead > 0 && m_sendHead * 2 >= m_send.size()) {
        m_send.erase(m_send.begin(), m_send.begin() + static_cast<ptrdiff_t>(m_sendHead));
        m_sendHead = 0;
    }
    m_send.insert(m_send.end(), text.begin(), text.end());
    if (withNul)
        m_send.push_back(0);
    if (withCrLf) {
        m_send.push_back('\r');
        m_send.push_back('\n');
    }
    // HoldOutput is given the queue's capacity and may close the connection, which the next line
    // checks.
    HoldOutput(m_send.capacity());
    if (IsClosing())
        return false;  // closed for the budget of all queues
    // When DeferSend does not take the bytes, they are sent at once.
    if (!DeferSend(length))
        OnSend(0);
    return true;
}

void CLineConnection::OnSend(int)
{
    if (IsClosing())
        return;
    CancelDeferredSend();  // this call sends what is queued
    if (GetSendLength() > 0) {
        // Sending starts at m_sendHead, and a partial send only moves the head forward.
        int sent = Send(m_send.data() + m_sendHead, GetSendLength(), 0);
        if (sent < 0) {
            if (!IsTryAgain(GetLastSocketError())) {
                SetClosing();
                return;
            }
        } else {
            m_sendHead += static_cast<size_t>(sent);
        }
    }
    FinishSend();
}

void CLineConnection::FinishSend()
{
    if (GetSendLength() > 0) {
        // While bytes remain, FD_WRITE asks the pump to call OnSend again.
        SetEventMask(GetEventMask() | FD_WRITE);
        return;
    }
    DropSendQueue();
    SetEventMask(GetEventMask() & ~FD_WRITE);
    // The sending side is shut down only after the queue has drained, and m_bSendShut makes this
    // happen once.
    if (m_bShuttingDown && !m_bSendShut) {
        m_bSendShut = true;
        SocketShutdownSend(GetHandle());
        SetTimeout(kShutdownLinger);
    }
}

void CLineConnection::DropSendQueue()
{
    std::vector<uint8_t>().swap(m_send);
    m_sendHead = 0;
    HoldOutput(0);
}

void CLineConnection::LogRepliesNotTaken()
{
    thePeerLog.Write(PeerAddress(), "full queue", LOG_ERROR,
                     "Line connection to %s does not take its replies. Closing connection", PeerAddress().c_str());
}

void CLineConnection::CloseForOutputBudget()
{
    LogRepliesNotTaken();
    SetClosing();
    // Dropping the queue after SetClosing also sets its held output back to zero.
    DropSendQueue();
}

void CLineConnection::ShutdownAfterSend()
{
    if (m_bShuttingDown)
        return;
    // What can go is sent first. The flag then stops TakeReceived and SendLine, and FinishSend
    // shuts the sending side once nothing is left to send.
    OnSend(0);
    m_bShuttingDown = true;
    std::vector<uint8_t>().swap(m_receive);
    if (!IsClosing())
        FinishSend();
}

void CLineConnection::OnTimeout()
{
    // The linger has run out while shutting down, so the connection closes.
    if (m_bShuttingDown)
        SetClosing();
}

bool CLineConnection::HandleLine()
{
    // This base takes nothing, so TakeReceived's inner loop ends after one call.
    return false;
}

void CLineConnection::OnAccepted() {}
