#include "tests/support/RecordingUsers.h"

#include "platform/AsciiString.h"
#include "world/ChannelList.h"
#include "world/ChatDelivery.h"
#include "world/User.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

RecordingUsers* RecordingUsers::s_current = nullptr;

namespace {

uint32_t Word(const uint8_t* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

RecordingUsers::RecordingUsers()
{
    s_current = this;
    theChatDeliveryHooks.findUser = [](std::string_view name) -> CUser* {
        for (CUser* user : s_current->m_online)
            if (EqualsNoCase(user->GetName(), name))
                return user;
        return nullptr;
    };
    theChatDeliveryHooks.isOnline = [](const CUser* user) {
        const auto& online = s_current->m_online;
        return std::find(online.begin(), online.end(), user) != online.end();
    };
    theChatDeliveryHooks.onlineUsers = [] { return s_current->m_online; };
    theChatDeliveryHooks.sendPacket = [](CUser& user, const uint8_t* data, size_t length) {
        s_current->m_events[&user].push_back(Decode(data, length));
    };
    theChatDeliveryHooks.sendText = [](CUser& user, const std::string& line) {
        s_current->m_lines[&user].push_back(line);
    };
    theChatDeliveryHooks.channelEvent = [](CUser& member, uint32_t event, CChannel* channel, CUser* user,
                                           const std::string& text) {
        s_current->m_hooks[&member].push_back({event, channel, user ? user->GetName() : std::string(), text});
    };
    theChatDeliveryHooks.channelJoined = [](CUser& member, CChannel* channel) {
        s_current->m_hooks[&member].push_back({0, channel, member.GetName(), ""});
    };
}

RecordingUsers::~RecordingUsers()
{
    theChannelList.Reset();
    theChatDeliveryHooks = {};
    s_current = nullptr;
}

CUser* RecordingUsers::Login(const std::string& name, ClientKind kind)
{
    auto user = std::make_unique<CUser>(name);
    if (kind == ClientKind::Chat)
        user->SetChatClient();
    else if (kind == ClientKind::Westwood)
        user->SetClientTag("STWW");
    m_online.push_back(user.get());
    m_users.push_back(std::move(user));
    return m_users.back().get();
}

void RecordingUsers::Logout(CUser* user)
{
    m_online.erase(std::remove(m_online.begin(), m_online.end(), user), m_online.end());
}

std::vector<uint32_t> RecordingUsers::EventIds(const CUser* user)
{
    std::vector<uint32_t> ids;
    for (const RecordedEvent& e : m_events[user])
        ids.push_back(e.event);
    return ids;
}

void RecordingUsers::Clear()
{
    m_events.clear();
    m_lines.clear();
    m_hooks.clear();
}

RecordedEvent RecordingUsers::Decode(const uint8_t* data, size_t length)
{
    // A well-formed event: header, length word equal to the bytes, both NULs inside.
    if (length < 30 || data[0] != 0xFF || data[1] != 0x0F || static_cast<size_t>(data[2] | data[3] << 8) != length)
        throw std::runtime_error("malformed chat event packet");
    const char* name = reinterpret_cast<const char*>(data + 28);
    const size_t nameLength = strnlen(name, length - 28);
    if (28 + nameLength + 1 >= length)
        throw std::runtime_error("chat event packet without a text");
    const char* text = name + nameLength + 1;
    const size_t textLength = strnlen(text, length - 28 - nameLength - 1);
    if (28 + nameLength + 1 + textLength + 1 != length)
        throw std::runtime_error("chat event packet whose text does not end at its length");
    RecordedEvent e;
    e.event = Word(data + 4);
    e.flags = Word(data + 8);
    e.ping = Word(data + 12);
    e.name.assign(name, nameLength);
    e.text.assign(text, textLength);
    e.length = length;
    return e;
}
