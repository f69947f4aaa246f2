// CLineConnection: the base of the text-line services (the Westwood chat,
// server list and nick registration). Received bytes collect in a 4096-byte
// line buffer from which the service takes one line at a time (ended by LF,
// CR dropped); replies are whole lines queued behind each other and sent as
// the socket takes them, those of one pass of the pump together at its end.
//
// Promises: a line that does not end within 4096 bytes closes the connection
// with a log line; no single reply line passes 4096 bytes (it is refused);
// bytes waiting to be sent keep FD_WRITE set until they drain, and a queue
// that would pass kMaxSendQueue bytes closes the connection with a log line.
// The connection closes by the deferred close of CBufferedConnection, never
// by deleting itself inside a hook.
#pragma once
#include "foundation/BufferedConnection.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

class CLineConnection : public CBufferedConnection {
public:
    static constexpr size_t kLineBufferSize = 4096;
    static constexpr size_t kMaxSendQueue = 256 * 1024;
    // After a closing reply the peer has this long to close its side.
    static constexpr time_t kShutdownLinger = 10;

    CLineConnection() = default;

    void OnSend(int error) override;
    void OnReceive(int error) override;
    void OnTimeout() override;
    void CloseForOutputBudget() override;

    // Handles what the line buffer holds; TRUE to be called again.
    virtual bool HandleLine();
    // Called by the listener once it has accepted the connection.
    virtual void OnAccepted();

    // Takes received bytes as if the socket had delivered them: appends them
    // to the line buffer and hands out the lines. Bytes past a full buffer
    // close the connection.
    void TakeReceived(const uint8_t* data, size_t size);

    // The next line, without its CR and LF, taken from the buffer; FALSE (and
    // nothing taken) while no whole line is held.
    bool GetLine(std::string& line);
    // Queues the text, a NUL when asked and CR LF when asked, to be sent at
    // the end of the pump's pass (outside a pass: at once). FALSE (nothing
    // queued) when the line would pass kLineBufferSize bytes or the
    // connection is closing.
    bool SendLine(std::string_view text, bool withNul, bool withCrLf);

    size_t GetLineFill() const { return m_receive.size(); }
    size_t GetSendLength() const { return m_send.size() - m_sendHead; }
    // TRUE once a closing reply has been queued: input is ignored from then on.
    bool IsShuttingDown() const { return m_bShuttingDown; }

protected:
    // Ends the connection after what is queued has been sent: the sending side
    // is shut down, further input is dropped, and the connection closes when
    // the peer closes or kShutdownLinger seconds have passed.
    void ShutdownAfterSend();

private:
    void FinishSend();
    void DropSendQueue();
    // The line of a queue that passed its cap or the budget of all queues.
    void LogRepliesNotTaken();

    std::vector<uint8_t> m_receive;
    std::vector<uint8_t> m_send;
    size_t m_sendHead = 0;
    bool m_bShuttingDown = false;
    bool m_bSendShut = false;
};
