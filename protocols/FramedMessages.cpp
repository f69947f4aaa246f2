/*
 * Repeatedly reads the u16 length at bytes 2–3 of the front frame and moves each whole frame into
 * message with ReadData before running handle. It stops when fewer bytes wait than the frame
 * needs, when the length is out of bounds, or when the connection is closing.
 */
#include "protocols/FramedMessages.h"

#include "foundation/BufferedConnection.h"
#include "foundation/Log.h"
#include "foundation/PeerLog.h"

void CutFramedMessages(CBufferedConnection& connection, const uint8_t* buffer, size_t maxLength,
                       const std::string& peer, std::vector<uint8_t>& message, const std::function<void()>& handle)
{
    // The closing state is checked on every pass because handle may close the connection.
    while (!connection.IsClosing()) {
        uint32_t fill = connection.GetReceiveFill();
        if (fill < 4)
            return;
        uint32_t length = buffer[2] | (buffer[3] << 8);
        if (length < 4 || length > maxLength) {
            thePeerLog.Write(peer, "bad frame", LOG_ERROR, "Bad message length %u from %s. closing.", length,
                             peer.c_str());
            connection.SetClosing();
            return;
        }
        if (fill < length)
            return;
        message.resize(length);
        if (!connection.ReadData(length, message.data()))
            return;
        handle();
    }
}
