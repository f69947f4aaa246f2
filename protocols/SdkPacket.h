// CSdkPacket: one outgoing message of the SDK protocol: its id and payload;
// the wire length (u16, counting the 4 header bytes) follows the payload.
// Whoever fills the payload keeps it within kMaxPayload bytes.
#pragma once
#include "protocols/BnetReplyFields.h"

#include <cstdint>

class CSdkPacket {
public:
    static constexpr size_t kMaxPayload = 4096;

    explicit CSdkPacket(uint16_t id) : m_id(id) {}

    uint16_t GetId() const { return m_id; }
    uint16_t GetLength() const { return static_cast<uint16_t>(m_payload.size() + 4); }
    BnetBytes& Payload() { return m_payload; }
    const BnetBytes& Payload() const { return m_payload; }

private:
    uint16_t m_id;
    BnetBytes m_payload;
};
