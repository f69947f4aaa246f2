// Cuts the messages of the binary client protocols (Battle.net and SDK) out of
// a connection's receive buffer. Both frame a message the same way: a 4-byte
// header whose u16 at offset 2 is the message's total length, header
// included, then the payload.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CBufferedConnection;

// Moves each whole message from the front of the connection's receive buffer
// into message and runs handle on it, while the connection is not closing;
// an unfinished message waits for more bytes. A declared length below 4 or
// above maxLength marks the connection closing with a level-0 line naming the
// peer.
void CutFramedMessages(CBufferedConnection& connection, const uint8_t* buffer, size_t maxLength,
                       const std::string& peer, std::vector<uint8_t>& message, const std::function<void()>& handle);
