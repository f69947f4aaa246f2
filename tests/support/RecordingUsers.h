// A test world of users online, each logged in to theUserList on a real
// connection over loopback, whose client side records what reaches it:
// decoded chat event packets for game clients, text lines for chat-gateway
// users, and the calls of the channel-event and channel-joined hooks that
// Westwood users render through. Destroying the world logs everybody out and
// resets the channel list, the users online and the socket pump.
#pragma once
#include "foundation/BufferedConnection.h"
#include "foundation/NetSocket.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CChannel;
class CUser;

enum class ClientKind { Game, Chat, Westwood };

// One chat event as a game client received it.
struct RecordedEvent {
    uint32_t event = 0;
    uint32_t flags = 0;
    uint32_t ping = 0;
    std::string name;
    std::string text;
    size_t length = 0;  // bytes of the whole packet
};

// One call of a connection's channel-event or channel-joined hook.
struct RecordedHook {
    uint32_t event = 0;  // 0 for a channel-joined call
    const CChannel* channel = nullptr;
    std::string user;
    std::string text;
};

// The server side of a test client: records the hook calls and stays with the
// world after its user has gone.
class RecordingConnection : public CBufferedConnection {
public:
    void OnChannelEvent(uint32_t event, CChannel* channel, CUser* user, const char* text) override;
    void OnChannelJoined(CChannel* channel) override;
    bool CanDelete() override { return false; }

    std::vector<RecordedHook> m_hooks;
    // Runs once, inside the next channel-event call.
    std::function<void()> m_onNextEvent;
};

class RecordingUsers {
public:
    RecordingUsers();
    ~RecordingUsers();
    RecordingUsers(const RecordingUsers&) = delete;
    RecordingUsers& operator=(const RecordingUsers&) = delete;

    CUser* Login(const std::string& name, ClientKind kind = ClientKind::Game);
    // Logs the user out through its connection: the user is deleted, what its
    // client received stays readable under the old pointer.
    void Logout(CUser* user);
    // A user with a connection who is not logged in.
    CUser* Offline(const std::string& name);
    // Something to do inside the next channel-event call of the user's connection.
    void OnNextChannelEvent(const CUser* user, std::function<void()> action);

    // What the user's client has received since the last Clear.
    const std::vector<RecordedEvent>& Events(const CUser* user);
    const std::vector<std::string>& Lines(const CUser* user);
    const std::vector<RecordedHook>& Hooks(const CUser* user);
    std::vector<uint32_t> EventIds(const CUser* user);
    void Clear();

    // Decodes one whole chat event packet; throws when it is malformed.
    static RecordedEvent Decode(const uint8_t* data, size_t length);

private:
    struct Client {
        ClientKind kind;
        int fd = -1;
        std::unique_ptr<RecordingConnection> connection;
        std::string received;
        std::vector<RecordedEvent> events;
        std::vector<std::string> lines;
    };

    Client Connect(const std::string& name, ClientKind kind);
    void Keep(const CUser* user, Client client);
    Client& Receive(const CUser* user);

    CNetSocket m_listener;
    uint16_t m_port = 0;
    std::map<const CUser*, Client> m_clients;
    std::vector<std::unique_ptr<CUser>> m_offline;
    std::string m_playerDirectory;
};
