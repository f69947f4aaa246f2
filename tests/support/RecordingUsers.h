// A test world of users online whose connections record every chat event that
// reaches them: decoded packets for game clients, text lines for chat-gateway
// users, channel-event hook calls for Westwood users. Creating one installs it
// as the registry of users online; destroying it forgets the users and resets
// the channel list.
#pragma once
#include "world/ChatEvent.h"

#include <cstdint>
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

class RecordingUsers {
public:
    RecordingUsers();
    ~RecordingUsers();
    RecordingUsers(const RecordingUsers&) = delete;
    RecordingUsers& operator=(const RecordingUsers&) = delete;

    CUser* Login(const std::string& name, ClientKind kind = ClientKind::Game);
    // Takes the user offline (its pointer stays valid until the world ends).
    void Logout(CUser* user);

    const std::vector<RecordedEvent>& Events(const CUser* user) { return m_events[user]; }
    const std::vector<std::string>& Lines(const CUser* user) { return m_lines[user]; }
    const std::vector<RecordedHook>& Hooks(const CUser* user) { return m_hooks[user]; }
    // Events ids in order of arrival.
    std::vector<uint32_t> EventIds(const CUser* user);
    void Clear();

    static RecordedEvent Decode(const uint8_t* data, size_t length);

private:
    static RecordingUsers* s_current;

    std::vector<std::unique_ptr<CUser>> m_users;
    std::vector<CUser*> m_online;
    std::map<const CUser*, std::vector<RecordedEvent>> m_events;
    std::map<const CUser*, std::vector<std::string>> m_lines;
    std::map<const CUser*, std::vector<RecordedHook>> m_hooks;
};
