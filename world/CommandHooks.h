// The calls through which the chat commands reach the main-server link beyond
// what the users online and the channels already offer. The link sets them when
// it starts; a hook left null is a server without a main-server connection: no
// whisper reaches a remote user, and the network counts as offline.
#pragma once

class CUser;
class PacketBuffer;

struct CommandHooks {
    // Relays one chat event to a remote user through the main server; FALSE
    // when it was not sent.
    bool (*relayChatEvent)(CUser& recipient, const PacketBuffer& packet);
    // TRUE while the main-server connection is online.
    bool (*isNetworkOnline)();
};

// All null at start; tests assign {} to forget every hook.
extern CommandHooks theCommandHooks;
