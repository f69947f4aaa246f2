// The calls through which the chat commands reach the main-server link beyond
// what the users online and the channels already offer. The link sets them when
// it starts; a hook left null is a server without a main-server connection: no
// whisper reaches a remote user, and the network counts as offline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CUser;
class PacketBuffer;

struct CommandHooks {
    // Relays one chat event to a remote user through the main server; FALSE
    // when it was not sent.
    bool (*relayChatEvent)(CUser& recipient, const PacketBuffer& packet);
    // TRUE while the main-server connection is online.
    bool (*isNetworkOnline)();
    // The bytes that wait to be sent to the main server while its queue is
    // backed up, so that users' own lines and changes are refused; 0 while it
    // is not. Null: 0.
    size_t (*linkBacklog)();
    // Sends a server event of that kind with its three texts (empty where the
    // event has none) to the main server; null: nothing is sent.
    void (*sendServerEvent)(uint32_t kind, const std::string& text1, const std::string& text2,
                            const std::string& text3);
    // Sends the administrator digest (server event 240) for the named user;
    // null: nothing is sent.
    void (*sendAdminDigest)(const std::string& user, const uint8_t digest[20]);
    // Asks for the main-server connection to be replaced once the socket pump's
    // poll has returned; null: nothing is replaced.
    void (*scheduleMainServerReplacement)();
};

// All null at start; tests assign {} to forget every hook.
extern CommandHooks theCommandHooks;
