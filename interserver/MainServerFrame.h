// The frame of the link to the network's main server, both directions: a u32
// message type, a u32 payload length and the payload, little-endian, at most
// 32768 bytes in all (the receive buffer of a connection). ScanFrame tells a
// complete frame from a partial one and from a header that announces more than
// a frame may hold; BuildFrame never makes a frame over the limit.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

enum MainServerMessageType : uint32_t {
    MSG_STARTUP = 1,
    MSG_SERVER_DOWN = 2,
    MSG_USER_LOGIN = 4,
    MSG_USER_LOGOUT = 5,
    MSG_CHANNEL_EVENT = 6,
    MSG_RELAY_PACKET = 8,
    MSG_PUBLISH_GAME = 9,
    MSG_REMOVE_GAME = 10,
    MSG_ALIVE_PING = 11,
    MSG_SERVER_EVENT = 12,
    MSG_STARTUP_REPLY = 13,
    MSG_USER_RECORD = 14,
    MSG_UPDATE_USER = 15,
    MSG_REQUEST_USER = 16,
    MSG_DATABASE_UPDATE_DONE = 18,
    MSG_DATABASE_UPDATE = 19,
    MSG_LADDER_RANKING = 20,
    MSG_LOGIN_CYCLE = 21,
    MSG_USER_NOT_FOUND = 36,
    MSG_PING = 255,
};

constexpr size_t kFrameHeaderSize = 8;
constexpr size_t kMaxFrameSize = 32768;
constexpr size_t kMaxFramePayload = kMaxFrameSize - kFrameHeaderSize;

struct FrameHeader {
    uint32_t type = 0;
    uint32_t length = 0;  // payload bytes behind the header
};

enum class FrameScan {
    NeedMore,  // fewer bytes than the header, or than the header announces
    Complete,  // the header and its whole payload are at the front
    TooLong,   // the header announces a frame over kMaxFrameSize
};

// Looks at the front of the bytes; the header is filled whenever 8 bytes are there.
FrameScan ScanFrame(std::span<const uint8_t> bytes, FrameHeader* header);

// The frame of that type around the payload; empty when it would pass kMaxFrameSize.
std::vector<uint8_t> BuildFrame(uint32_t type, std::span<const uint8_t> payload);

// The text at the front of a payload up to its NUL (or the payload's end).
std::string_view PayloadText(std::span<const uint8_t> payload);
