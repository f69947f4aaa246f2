// CBufferedConnection: the base of every stream connection. It receives into
// a 32768-byte buffer that a derived class parses in OnData and consumes with
// ReadData, queues outgoing bytes (at most 5,000,000; text at most 32,760) and
// sends what is queued with one call as the socket becomes writable, and
// closes by a deferred close: a handler only sets the closing flag, and the
// pump's next liveness test closes the connection, logs its user out and
// deletes it. Bytes queued during a pass of the pump leave together when the
// pass ends (outside a pass, at once); the caps count the bytes the socket
// has not taken.
// The receive buffer exists only while it holds bytes and the queue only while
// it holds bytes, so an idle connection costs little memory. The memory a
// queue holds counts against the budget of all queues (COutputBudget).
#pragma once
#include "foundation/NetSocket.h"
#include "foundation/Outsider.h"
#include "foundation/PacketBuffer.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CChannel;
class CUser;

class CBufferedConnection : public CNetSocket {
public:
    static constexpr size_t kReceiveBufferSize = 32768;
    static constexpr size_t kMaxQueue = 5'000'000;
    static constexpr size_t kMaxTextQueue = 32'760;
    static constexpr size_t kReceiveStep = 256;

    CBufferedConnection();
    // Logs the user of the connection out.
    ~CBufferedConnection() override;

    // The deferred close: once the closing flag is set, runs OnClose and
    // answers FALSE.
    bool IsAlive() override;
    void OnSend(int error) override;
    void OnReceive(int error) override;
    // Logs the user out, leaves the pump, closes the handle and drops the
    // queue; a connection that CanDelete is then deleted by the pump.
    void OnClose(int error) override;
    // Closes by the deferred close.
    void OnLogonDeadline() override;

    // The user logged in on this connection, or NULL.
    virtual CUser* GetUser();
    // The peer's dotted address, kept from the first time it is known ("" until then).
    const std::string& PeerAddress();
    // The peer's address as the listener learnt it at the accept.
    void SetPeerAddress(const std::string& address) { m_strPeerAddress = address; }
    // The peer as an outsider, for the account look-ups made for it while it
    // is no account holder logged on (see COutsider); one per connection, so
    // its bound on asking the main server holds over all its look-ups.
    COutsider& AsOutsider();
    // Delivers a chat event in the connection's own protocol; nothing here.
    virtual void OnChannelEvent(uint32_t event, CChannel* channel, CUser* user, const char* text);
    // The connection's user has entered a channel; nothing here.
    virtual void OnChannelJoined(CChannel* channel);
    // When the client last sent a keep-alive, for protocols whose clients send
    // them; none here.
    virtual std::optional<time_t> GetLastKeepAlive() const;
    // Whether the connection is deleted after its deferred close.
    virtual bool CanDelete();
    // The queues of all connections hold more than their budget and this one
    // holds the most: it logs the line of its own cap, drops its queue and
    // closes.
    virtual void CloseForOutputBudget();
    // Whether the budget may close this connection when it holds the most;
    // FALSE for a link the whole server depends on, which has a cap of its
    // own. Its queue counts into the sum all the same.
    virtual bool MayCloseForOutputBudget() const { return true; }
    // Called after every receive that brought bytes, with the fill and the buffer.
    virtual void OnData(uint32_t fill, const uint8_t* buffer);

    // Queueing: the bytes go behind those waiting and are sent at the end of
    // the pump's pass (outside a pass: at once). A queue that would reach its
    // cap, once the socket has been offered what waits, takes nothing, logs
    // and closes.
    void SendPacket(const PacketBuffer& packet);
    void SendText(const char* text);
    void SendData(const void* data, size_t length);
    // An SDK message: the id, the length (counting the 4 header bytes) and
    // length - 4 payload bytes. FALSE (nothing queued) when the length does
    // not fit the payload given.
    bool SendSdkMessage(uint16_t id, uint16_t length, const uint8_t* payload, size_t payloadSize);

    // Takes n bytes from the front of the receive buffer; FALSE (nothing
    // taken) while closing or when fewer are held.
    bool ReadData(size_t n, void* destination);

    // Append at the packet's length; an append that does not fit is refused
    // and leaves the packet as it was. A string that does not fit whole is cut
    // so that its NUL is the packet's last byte.
    static bool AppendToPacket(PacketBuffer& packet, size_t n, const void* data);
    static bool AppendStringToPacket(PacketBuffer& packet, const char* text);

    // The pump's next pass tests the connection and closes it. Bytes queued
    // in this pass are offered to the socket first.
    void SetClosing(bool closing = true);
    bool IsClosing() const { return m_bClosing; }
    time_t GetLastActivity() const { return m_tLastActivity; }
    uint32_t GetBytesSent() const { return m_dwBytesSent; }
    uint32_t GetBytesReceived() const { return m_dwBytesReceived; }
    size_t GetQueueLength() const { return m_sendQueue.size() - m_sendHead; }
    // The memory the connection's send queue holds, as the budget counts it.
    size_t GetHeldOutput() const { return m_heldOutput; }
    uint32_t GetReceiveFill() const { return m_dwFill; }

protected:
    // For derived connections that receive into buffers of their own.
    void SetLastActivity(time_t when) { m_tLastActivity = when; }
    // For derived connections that queue in buffers of their own: their queue
    // now holds bytes of memory. Passing the budget may close this connection
    // (see CloseForOutputBudget): a caller that grew its queue checks IsClosing.
    void HoldOutput(size_t bytes);

private:
    bool Queue(const void* data, size_t length, size_t cap, const char* refusal);
    void DropQueue();

    time_t m_tLastActivity = 0;
    uint32_t m_dwBytesSent = 0;
    uint32_t m_dwBytesReceived = 0;
    // Bytes not yet sent start at m_sendHead; the front is cut off only once
    // it is at least half the block, so a partial send moves nothing.
    std::vector<uint8_t> m_sendQueue;
    size_t m_sendHead = 0;
    std::unique_ptr<uint8_t[]> m_pReceiveBuffer;
    uint32_t m_dwFill = 0;
    std::string m_strPeerAddress;
    std::unique_ptr<COutsider> m_outsider;  // made when first asked for
    size_t m_heldOutput = 0;
    bool m_bClosing = false;
};
