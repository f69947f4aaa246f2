/*
 * Received bytes land in a buffer made on demand and go to OnData, whose parser takes them with
 * ReadData. Outgoing bytes go into a vector whose capacity is reported to theOutputBudget, and
 * OnSend sends them at the end of the pump's pass or at once. Closing is only a flag: SetClosing
 * asks for service, IsAlive then runs OnClose, which closes, drops the queue and hands the object
 * to theSocketManager. Once the flag is set, OnSend, OnReceive, Queue and ReadData do nothing.
 */
#include "foundation/BufferedConnection.h"

#include "foundation/ConnectionUsers.h"
#include "foundation/Log.h"
#include "foundation/OutputBudget.h"
#include "foundation/PeerLog.h"
#include "foundation/SocketManager.h"
#include "foundation/Utilities.h"
#include "platform/Clock.h"
#include "platform/NetErrors.h"

#include <algorithm>
#include <cstring>
#include <exception>

CBufferedConnection::CBufferedConnection()
{
    theOutputBudget.Join(this);
}

CBufferedConnection::~CBufferedConnection()
{
    // The logout is repeated for a connection destroyed without OnClose, and its held bytes are
    // released before it leaves the budget.
    if (CConnectionUsers* users = GetConnectionUsers())
        users->Logout(this);
    HoldOutput(0);
    theOutputBudget.Leave(this);
}

bool CBufferedConnection::IsAlive()
{
    if (!m_bClosing)
        return true;
    OnClose(0);
    return false;
}

void CBufferedConnection::OnClose(int)
{
    if (CConnectionUsers* users = GetConnectionUsers()) {
        std::string name;
        std::string address;
        bool guest = false;
        // Only a connection with a logged-in user writes the logout line; a guest's is written for
        // its outsider, any other user's for none.
        if (users->DescribeUser(this, name, address, guest))
            thePeerLog.WriteFor(guest ? &AsOutsider() : nullptr, "guest", LOG_ERROR, "Logout of %s from %s",
                                name.c_str(), address.c_str());
        users->Logout(this);
    }
    Close();
    DropQueue();
    m_dwBytesSent = 0;
    m_dwBytesReceived = 0;
    m_bClosing = true;
    // The flag is set after the reset so later handlers ignore the closed socket; deletion is
    // deferred because the object is still in its own call.
    if (CanDelete())
        theSocketManager.DeleteLater(this);
}

void CBufferedConnection::OnLogonDeadline()
{
    SetClosing();
}

void CBufferedConnection::SetClosing(bool closing)
{
    // What this pass queued has not been offered to the socket yet; without
    // batching it would have gone out when it was queued, so it goes now.
    if (closing && !m_bClosing && CancelDeferredSend())
        OnSend(0);
    // The flush above must run while the flag is still clear, since OnSend returns at once on a
    // closing connection; RequestService brings the pump to its liveness test.
    m_bClosing = closing;
    if (closing)
        RequestService();
}

CUser* CBufferedConnection::GetUser()
{
    CConnectionUsers* users = GetConnectionUsers();
    if (!users)
        return nullptr;
    try {
        return users->FindByConnection(this);
    } catch (const std::exception&) {
        WriteLog(LOG_DETAIL, "Assertion in getuser!");
        return nullptr;
    }
}

void CBufferedConnection::OnChannelEvent(uint32_t, CChannel*, CUser*, const char*) {}
void CBufferedConnection::OnChannelJoined(CChannel*) {}

const std::string& CBufferedConnection::PeerAddress()
{
    // An empty cache means not known yet, so each call retries GetPeerName until it succeeds.
    if (m_strPeerAddress.empty()) {
        uint16_t port = 0;
        if (!GetPeerName(&m_strPeerAddress, &port))
            m_strPeerAddress.clear();
    }
    return m_strPeerAddress;
}

COutsider& CBufferedConnection::AsOutsider()
{
    if (!m_outsider)
        m_outsider = std::make_unique<COutsider>(PeerAddress());
    return *m_outsider;
}

std::optional<time_t> CBufferedConnection::GetLastKeepAlive() const
{
    return std::nullopt;
}

bool CBufferedConnection::CanDelete()
{
    return true;
}

void CBufferedConnection::CloseForOutputBudget()
{
    thePeerLog.Write(PeerAddress(), "full queue", LOG_DETAIL, "No Room for new packet. Closing connection");
    // SetClosing may first send what this pass deferred; the rest is then dropped so the budget
    // gets the memory back at once.
    SetClosing();
    DropQueue();
}

void CBufferedConnection::HoldOutput(size_t bytes)
{
    // Only a change is reported, as old and new amounts; the budget may answer by closing this
    // connection, which is why Queue checks the flag afterwards.
    if (bytes == m_heldOutput)
        return;
    const size_t before = m_heldOutput;
    m_heldOutput = bytes;
    theOutputBudget.Change(before, bytes);
}

void CBufferedConnection::OnData(uint32_t, const uint8_t*) {}

void CBufferedConnection::OnSend(int)
{
    if (m_bClosing)
        return;
    // Cancelling first keeps the end of the pass from sending the same bytes again.
    CancelDeferredSend();  // this call sends what is queued
    size_t queued = GetQueueLength();
    if (queued > 0) {
        int sent = Send(m_sendQueue.data() + m_sendHead, queued, 0);
        if (sent == 0) {
            SetClosing();
            return;
        }
        if (sent < 0) {
            int error = GetLastSocketError();
            // A would-block error keeps the queue and FD_WRITE, so the send is retried when the
            // socket is writable.
            if (error != WSAEWOULDBLOCK) {
                thePeerLog.Write(PeerAddress(), "send error", LOG_INFO, "Error Sending data: %s",
                                 GetSocketErrorText(error).c_str());
                SetClosing();
                return;
            }
        } else {
            m_sendHead += static_cast<size_t>(sent);
            m_dwBytesSent += static_cast<uint32_t>(sent);
            if (m_sendHead == m_sendQueue.size())
                DropQueue();
        }
    }
    // FD_WRITE is cleared once nothing waits, so writability stops being reported until Queue sets
    // it again.
    if (GetQueueLength() == 0)
        SetEventMask(GetEventMask() & ~FD_WRITE);
}

void CBufferedConnection::OnReceive(int)
{
    if (m_bClosing)
        return;
    if (!m_pReceiveBuffer)
        m_pReceiveBuffer.reset(new uint8_t[kReceiveBufferSize]);
    // Each call reads at most kReceiveStep bytes and never past the buffer: with a fill of 32700
    // the room is 68, so at most 68 are read.
    size_t room = kReceiveBufferSize - m_dwFill;
    // A full buffer reads as the end of the stream: the peer sent more than
    // the protocol above ever consumed.
    int received = room == 0 ? 0 : Receive(m_pReceiveBuffer.get() + m_dwFill, std::min(room, kReceiveStep), 0);
    if (received < 0) {
        int error = GetLastSocketError();
        if (error != WSAEWOULDBLOCK) {
            if (error != 0)
                thePeerLog.Write(PeerAddress(), "receive error", LOG_DETAIL, "Error in Receive: %s",
                                 GetSocketErrorText(error).c_str());
            SetClosing();
            return;
        }
    } else if (received == 0) {
        SetClosing();
        return;
    }
    m_tLastActivity = ClockNow();
    if (received > 0) {
        m_dwFill += static_cast<uint32_t>(received);
        m_dwBytesReceived += static_cast<uint32_t>(received);
        OnData(m_dwFill, m_pReceiveBuffer.get());
    }
    // When OnData's parser has taken every byte the buffer is freed; the next receive makes it
    // again.
    if (m_dwFill == 0)
        m_pReceiveBuffer.reset();
}

bool CBufferedConnection::ReadData(size_t n, void* destination)
{
    if (m_bClosing || n > m_dwFill)
        return false;
    if (n == 0)
        return true;
    uint8_t* buffer = m_pReceiveBuffer.get();
    memcpy(destination, buffer, n);
    // The rest moves to the front: with a fill of 100, reading 30 moves 70 bytes and leaves a fill
    // of 70.
    memmove(buffer, buffer + n, m_dwFill - n);
    m_dwFill -= static_cast<uint32_t>(n);
    return true;
}

bool CBufferedConnection::Queue(const void* data, size_t length, size_t cap, const char* refusal)
{
    if (m_bClosing)
        return false;
    // The cap is for bytes the socket would not take: what this pass queued
    // is offered to it before the cap is judged.
    if (GetQueueLength() + length >= cap && CancelDeferredSend()) {
        OnSend(0);
        if (m_bClosing)
            return false;
    }
    // Because the test is >=, a queue holds at most cap - 1 bytes: with 4,999,000 waiting, 2,000
    // more pass only if the flush above let the socket take at least 1,001.
    if (GetQueueLength() + length >= cap) {
        thePeerLog.Write(PeerAddress(), "full queue", LOG_DETAIL, "%s", refusal);
        SetClosing();
        return false;
    }
    // The sent front is cut only once it is at least half the vector: size 1000 with head 500
    // erases 500 bytes and resets the head.
    if (m_sendHead > 0 && m_sendHead * 2 >= m_sendQueue.size()) {
        m_sendQueue.erase(m_sendQueue.begin(), m_sendQueue.begin() + static_cast<ptrdiff_t>(m_sendHead));
        m_sendHead = 0;
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    m_sendQueue.insert(m_sendQueue.end(), bytes, bytes + length);
    // The budget counts the vector's capacity, which can exceed the bytes queued.
    HoldOutput(m_sendQueue.capacity());
    if (m_bClosing)
        return false;  // closed for the budget of all queues
    // A connect under way keeps its FD_CONNECT.
    SetEventMask((GetEventMask() & FD_CONNECT) | FD_READ | FD_WRITE | FD_CLOSE);
    if (!DeferSend(length))
        OnSend(0);
    return true;
}

void CBufferedConnection::DropQueue()
{
    // Swapping with an empty vector frees the capacity, which clear would keep, so HoldOutput(0)
    // matches the memory really held.
    std::vector<uint8_t>().swap(m_sendQueue);
    m_sendHead = 0;
    HoldOutput(0);
}

void CBufferedConnection::SendPacket(const PacketBuffer& packet)
{
    // At most kSize bytes are queued whatever length the packet claims; a refusal closes the
    // connection, so Queue's answer is not needed.
    size_t length = std::min<size_t>(packet.GetLength(), PacketBuffer::kSize);
    Queue(packet.Data(), length, kMaxQueue, "No Room for new packet. Closing connection");
}

void CBufferedConnection::SendText(const char* text)
{
    Queue(text, strlen(text), kMaxTextQueue, "No Room for new string. Dropping ");
}

void CBufferedConnection::SendData(const void* data, size_t length)
{
    Queue(data, length, kMaxQueue, "No Room for new packet. Dropping ");
}

bool CBufferedConnection::SendSdkMessage(uint16_t id, uint16_t length, const uint8_t* payload,
                                         size_t payloadSize)
{
    if (length < 4 || static_cast<size_t>(length - 4) > payloadSize) {
        WriteLog(LOG_ERROR, "SDK message %u with length %u not sent", id, length);
        return false;
    }
    // Id and length go little-endian: id 0x0102 with length 10 makes 02 01 0A 00 and 6 payload
    // bytes, so payloadSize must be at least 6.
    std::vector<uint8_t> message = {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8),
                                    static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8)};
    message.insert(message.end(), payload, payload + (length - 4));
    return Queue(message.data(), message.size(), kMaxQueue, "No Room for new packet. Dropping ");
}

bool CBufferedConnection::AppendToPacket(PacketBuffer& packet, size_t n, const void* data)
{
    size_t length = packet.GetLength();
    if (length > PacketBuffer::kSize || n > PacketBuffer::kSize - length)
        return false;
    if (n > 0)
        memcpy(packet.Data() + length, data, n);
    packet.SetLength(static_cast<uint16_t>(length + n));
    return true;
}

bool CBufferedConnection::AppendStringToPacket(PacketBuffer& packet, const char* text)
{
    size_t length = packet.GetLength();
    if (length >= PacketBuffer::kSize)
        return false;
    // One byte is kept for the NUL: with 5 bytes left, a 6-character text copies 4 and the NUL
    // fills the last byte.
    size_t copy = std::min(strlen(text), PacketBuffer::kSize - length - 1);
    memcpy(packet.Data() + length, text, copy);
    packet.Data()[length + copy] = 0;
    packet.SetLength(static_cast<uint16_t>(length + copy + 1));
    return true;
}
