// The users online and their connections, as chat events reach them. The
// registry of users online and the connection base fill these hooks when they
// start; a hook left null finds nobody and delivers nothing, as on a server
// with nobody online.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CChannel;
class CUser;

struct ChatDeliveryHooks {
    // The registry of users online.
    CUser* (*findUser)(std::string_view name);
    bool (*isOnline)(const CUser* user);
    std::vector<CUser*> (*onlineUsers)();
    // The user's connection; nothing when it has none.
    void (*sendPacket)(CUser& user, const uint8_t* data, size_t length);
    void (*sendText)(CUser& user, const std::string& line);
    void (*channelEvent)(CUser& member, uint32_t event, CChannel* channel, CUser* user, const std::string& text);
    void (*channelJoined)(CUser& member, CChannel* channel);
};

// All null at start; tests assign {} to forget every hook.
extern ChatDeliveryHooks theChatDeliveryHooks;
