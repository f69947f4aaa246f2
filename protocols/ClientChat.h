// The chat side that the binary game-client protocols (Battle.net and SDK)
// share: the list of channels offered, the entry into a channel (the first
// numbered channel with room, the welcome on a user's first join) and the
// chat line, which is either a command or talk in the user's channel.
#pragma once
#include "protocols/BnetReplyFields.h"

#include <cstddef>
#include <cstdint>
#include <string>

class CBufferedConnection;
class CUser;

// The offered channel names, each with its NUL, then an empty string: as many
// whole names as fit one message.
BnetBytes ChannelListPayload();

// "base-n" with the first n from 1 whose channel is not full. The base is the
// setting "Default Channel" when "Localize" is off and that setting is set,
// else the requested name, a blank and the client's country text.
std::string NumberedChannelName(const std::string& requested, const std::string& country);

// A join request (u32 join flags, then the channel name): enters the channel
// for the connection's user, the first numbered channel with room when the
// flags equal numberedFlags, and on the user's first join sends the welcome,
// the server status and the watch notices. Without a user (or when the user is gone after the
// entry) it logs a "JoinChannel ... GetUser returned NULL" line naming the
// peer. FALSE when the payload is too short for the flags.
bool JoinChannelFromClient(CBufferedConnection& connection, const std::string& peer, const uint8_t* payload,
                           size_t size, uint32_t numberedFlags, const std::string& country);

// A leave request: the connection's user leaves its channel; without a user
// the connection closes.
void LeaveChannelFromClient(CBufferedConnection& connection);

// A chat line (a string) of the connection's user, nothing without one: after
// "/" a command, else talk in the user's channel (nothing in none). Logged
// while the user's logging switch is on, except commands beginning with 'a'
// ("/admin" carries a password).
void ChatLineFromClient(CBufferedConnection& connection, const uint8_t* payload, size_t size);
