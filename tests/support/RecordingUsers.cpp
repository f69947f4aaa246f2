/*
 * Builds the recording test world: the constructor clears the socket pump and user list, points
 * connection users at theUserList and opens a loopback listener. Login and Offline each connect a
 * raw client socket, accept it into a RecordingConnection and keep the pair in m_clients under the
 * CUser pointer. Receive polls the pump until that connection's queue drains, reads whatever the
 * raw socket holds and splits it into CRLF lines for chat users or length-prefixed event packets
 * for the others. Hook calls are recorded directly on the server-side connection.
 */
#include "tests/support/RecordingUsers.h"

#include "foundation/ConnectionUsers.h"
#include "foundation/ServerConfig.h"
#include "foundation/SocketManager.h"
#include "platform/AsciiString.h"
#include "platform/Socket.h"
#include "tests/support/NetTestSupport.h"
#include "world/ChannelList.h"
#include "world/User.h"
#include "world/UserList.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <utility>

namespace {

uint32_t Word(const uint8_t* p)
{
    // Little-endian: bytes 01 02 03 04 give 0x04030201; the top byte is widened first so the shift
    // by 24 is done on an unsigned value.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

void RecordingConnection::OnChannelEvent(uint32_t event, CChannel* channel, CUser* user, const char* text)
{
    // A null user or text is recorded as an empty string; std::exchange clears the action before
    // running it, so it runs once, and a channel event raised from inside it does not run it
    // again.
    m_hooks.push_back({event, channel, user ? user->GetName() : std::string(), text ? text : ""});
    if (auto action = std::exchange(m_onNextEvent, nullptr))
        action();
}

void RecordingConnection::OnChannelJoined(CChannel* channel)
{
    CUser* user = GetUser();
    // A channel-joined call is recorded with event 0 and the connection's own user.
    m_hooks.push_back({0, channel, user ? user->GetName() : std::string(), ""});
}

RecordingUsers::RecordingUsers()
{
    SocketStartup();
    theSocketManager.ResetForTest();
    theUserList.Reset();
    theUserListHooks = {};
    SetConnectionUsers(&theUserList);
    // No account files: every user starts with an account's initial values.
    m_playerDirectory = testing::TempDir() + "no-such-player-directory";
    theConfig.m_strPlayerDirectory = m_playerDirectory;
    // Port 0 lets the kernel choose; the chosen port is read back for Connect.
    if (!m_listener.Create(0, SOCKET_TYPE_STREAM, "127.0.0.1", FD_ACCEPT) || !m_listener.Listen(64))
        throw std::runtime_error("no loopback listener");
    m_port = LocalPort(m_listener);
}

RecordingUsers::~RecordingUsers()
{
    theChannelList.Reset();
    for (auto& [user, client] : m_clients) {
        client.connection.reset();
        close(client.fd);
    }
    m_clients.clear();
    theUserList.Reset();
    theUserListHooks = {};
    SetConnectionUsers(nullptr);
    m_listener.Close();
    theSocketManager.ResetForTest();
}

RecordingUsers::Client RecordingUsers::Connect(const std::string& name, ClientKind kind)
{
    Client client;
    client.kind = kind;
    // The blocking connect has completed on loopback, so Accept right after it finds the
    // connection waiting.
    client.fd = ConnectClient(m_port);
    client.connection = std::make_unique<RecordingConnection>();
    if (client.fd < 0 || !m_listener.Accept(client.connection.get(), nullptr, nullptr))
        throw std::runtime_error("no loopback connection for " + name);
    return client;
}

void RecordingUsers::Keep(const CUser* user, Client client)
{
    // A user allocated where a logged-out one was takes its place in the records.
    auto old = m_clients.find(user);
    // emplace does nothing when the key already exists, so the old entry must be erased first; its
    // connection is destroyed and its socket closed with it.
    if (old != m_clients.end()) {
        old->second.connection.reset();
        close(old->second.fd);
        m_clients.erase(old);
    }
    m_clients.emplace(user, std::move(client));
}

CUser* RecordingUsers::Login(const std::string& name, ClientKind kind)
{
    Client client = Connect(name, kind);
    RecordingConnection* connection = client.connection.get();
    CUser* user = theUserList.Login(name, connection, "127.0.0.1");
    // Game clients get neither the chat flag nor a client tag.
    if (kind == ClientKind::Chat)
        user->SetChatClient();
    else if (kind == ClientKind::Westwood)
        user->SetClientTag("STWW");
    Keep(user, std::move(client));
    return user;
}

void RecordingUsers::Logout(CUser* user)
{
    // Pending bytes are collected before the logout, and the m_clients entry stays, so Events and
    // Lines still work under the old pointer.
    Receive(user);
    theUserList.Logout(m_clients.at(user).connection.get());
}

CUser* RecordingUsers::Offline(const std::string& name)
{
    Client client = Connect(name, ClientKind::Game);
    // The user is owned by m_offline and never entered into theUserList.
    m_offline.push_back(std::make_unique<CUser>(name));
    CUser* user = m_offline.back().get();
    user->SetConnection(client.connection.get());
    Keep(user, std::move(client));
    return user;
}

void RecordingUsers::OnNextChannelEvent(const CUser* user, std::function<void()> action)
{
    m_clients.at(user).connection->m_onNextEvent = std::move(action);
}

RecordingUsers::Client& RecordingUsers::Receive(const CUser* user)
{
    Client& client = m_clients.at(user);
    RecordingConnection* connection = client.connection.get();
    // At most 1000 polls, stopping early when the queue is empty or the connection is closing;
    // then the socket is drained without blocking until recv returns nothing.
    for (int i = 0; i < 1000 && connection->GetQueueLength() > 0 && !connection->IsClosing(); ++i)
        theSocketManager.Poll();
    char buffer[8192];
    ssize_t n;
    while ((n = recv(client.fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
        client.received.append(buffer, static_cast<size_t>(n));

    if (client.kind == ClientKind::Chat) {
        size_t end;
        // Each line keeps its "\r\n"; a partial line stays in received for the next call.
        while ((end = client.received.find("\r\n")) != std::string::npos) {
            client.lines.push_back(client.received.substr(0, end + 2));
            client.received.erase(0, end + 2);
        }
    } else {
        while (client.received.size() >= 4) {
            const auto* data = reinterpret_cast<const uint8_t*>(client.received.data());
            // Bytes 2 and 3 hold the whole packet's length in little-endian order, header
            // included; an incomplete packet waits, and a length under 30 makes Decode throw.
            const size_t length = data[2] | data[3] << 8;
            if (client.received.size() < length)
                break;
            client.events.push_back(Decode(data, length));
            client.received.erase(0, length);
        }
    }
    return client;
}

const std::vector<RecordedEvent>& RecordingUsers::Events(const CUser* user)
{
    return Receive(user).events;
}

const std::vector<std::string>& RecordingUsers::Lines(const CUser* user)
{
    return Receive(user).lines;
}

const std::vector<RecordedHook>& RecordingUsers::Hooks(const CUser* user)
{
    // Read straight from the connection, without polling or reading the socket.
    return m_clients.at(user).connection->m_hooks;
}

std::vector<uint32_t> RecordingUsers::EventIds(const CUser* user)
{
    std::vector<uint32_t> ids;
    for (const RecordedEvent& e : Events(user))
        ids.push_back(e.event);
    return ids;
}

void RecordingUsers::Clear()
{
    for (auto& [user, client] : m_clients) {
        // Bytes still in flight are received first, so they are discarded now rather than reported
        // after Clear.
        Receive(user);
        client.events.clear();
        client.lines.clear();
        client.received.clear();
        client.connection->m_hooks.clear();
    }
}

RecordedEvent RecordingUsers::Decode(const uint8_t* data, size_t length)
{
    // A well-formed event: header, length word equal to the bytes, both NULs inside.
    if (length < 30 || data[0] != 0xFF || data[1] != 0x0F || static_cast<size_t>(data[2] | data[3] << 8) != length)
        throw std::runtime_error("malformed chat event packet");
    const char* name = reinterpret_cast<const char*>(data + 28);
    const size_t nameLength = strnlen(name, length - 28);
    // The name's NUL must lie before the last byte, so a text and its NUL still fit.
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
