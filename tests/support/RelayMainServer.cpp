/*
 * A scripted main server on loopback that runs on its own thread: the constructor listens on a
 * kernel-chosen port and starts Run, which polls the listener and each peer every 50 ms, splits
 * the incoming bytes into frames and dispatches them through OnFrame. Each accepted connection is
 * a Peer with a distinct 127.0.1.n address and counts as online once its start-up has been
 * answered. Users logged in through a peer are kept in m_users with that peer as their home,
 * account records in m_accounts, and frames are relayed to the other online peers or to a named
 * user's home peer. m_stop, m_ranking and m_online are shared with the test thread under m_mutex,
 * while peers and user maps are touched only on the server thread and in the destructor after the
 * join.
 */
#include "tests/support/RelayMainServer.h"

#include "interserver/CompressedBlock.h"
#include "interserver/MainServerFrame.h"
#include "platform/Archive.h"
#include "platform/AsciiString.h"
#include "records/ServerEvent.h"
#include "records/TrackerUser.h"
#include "tests/support/NetTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <iterator>
#include <vector>

namespace {

std::string Text(std::span<const uint8_t> bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

std::span<const uint8_t> Span(const std::string& s)
{
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::string StoredRecord(const CTrackerUser& record)
{
    ArchiveWriter out;
    record.Store(out);
    return Text(out.Bytes());
}

}  // namespace

RelayMainServer::RelayMainServer()
{
    m_listen = ListenOnLoopback(m_port);
    // The thread starts only after m_listen is set, since Run polls it at once.
    m_thread = std::thread([this] { Run(); });
}

RelayMainServer::~RelayMainServer()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    // Joined before the descriptors close, so Run is no longer polling them.
    m_thread.join();
    for (Peer& peer : m_peers)
        close(peer.fd);
    close(m_listen);
}

std::string RelayMainServer::ServerAddress(size_t n)
{
    // Loopback addresses other than 127.0.0.1 are never a server's own.
    return "127.0.1." + std::to_string(n);
}

void RelayMainServer::SetLadderRanking(std::vector<std::string> names)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ranking = std::move(names);
}

bool RelayMainServer::WaitForServers(size_t count, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate is rechecked on each notification and returns TRUE once m_online reaches
    // count; a count of 0 is met immediately.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_online >= count; });
}

void RelayMainServer::Run()
{
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // m_stop is checked once per round, so the destructor waits at most about one 50 ms
            // poll.
            if (m_stop)
                return;
        }
        std::vector<pollfd> fds{{m_listen, POLLIN, 0}};
        for (const Peer& peer : m_peers)
            fds.push_back({peer.fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), 50) <= 0)
            continue;
        if (fds[0].revents & POLLIN)
            Accept();
        size_t i = 1;
        // fds was built before Accept, so a peer accepted this round has no entry and the bound on
        // i stops before it; any revents, a hang-up or error included, leads to Receive, which
        // drops a closed peer.
        for (auto it = m_peers.begin(); it != m_peers.end() && i < fds.size(); ++i) {
            Peer& peer = *it;
            if (fds[i].revents && !Receive(peer)) {
                Drop(peer);
                it = m_peers.erase(it);
            } else {
                ++it;
            }
        }
    }
}

void RelayMainServer::Accept()
{
    const int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    Peer peer;
    peer.fd = fd;
    peer.address = ServerAddress(++m_connections);
    m_peers.push_back(std::move(peer));
}

bool RelayMainServer::Receive(Peer& peer)
{
    char buffer[65536];
    const ssize_t got = recv(peer.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    // A read of 0 bytes means the peer closed and returns FALSE, so Run drops it; only EAGAIN or
    // EWOULDBLOCK keeps it.
    if (got <= 0)
        return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    peer.in.append(buffer, static_cast<size_t>(got));
    for (;;) {
        FrameHeader header;
        // One read can hold several frames, so frames are taken until the scan needs more bytes; a
        // partial frame stays in peer.in, and an over-long one drops the peer.
        const FrameScan scan = ScanFrame(Span(peer.in), &header);
        if (scan == FrameScan::TooLong)
            return false;
        if (scan == FrameScan::NeedMore)
            return true;
        const std::string payload = peer.in.substr(kFrameHeaderSize, header.length);
        peer.in.erase(0, kFrameHeaderSize + header.length);
        OnFrame(peer, header.type, payload);
    }
}

void RelayMainServer::OnFrame(Peer& from, uint32_t type, const std::string& payload)
{
    switch (type) {
    case MSG_PING:
        // A ping is answered with an empty ping.
        SendTo(from, MSG_PING, "");
        break;
    case MSG_STARTUP:
        OnStartup(from);
        break;
    case MSG_USER_LOGIN:
        OnLogin(from, payload);
        break;
    case MSG_USER_LOGOUT:
        m_users.erase(AsciiLower(std::string(PayloadText(Span(payload)))));
        SendToOthers(from, type, payload);
        break;
    case MSG_LOGIN_CYCLE:
        OnLoginCycle(from, payload);
        break;
    case MSG_CHANNEL_EVENT:
    case MSG_PUBLISH_GAME:
    case MSG_REMOVE_GAME:
        SendToOthers(from, type, payload);
        break;
    case MSG_RELAY_PACKET:
        // The recipient's name is read from at most the first 32 payload bytes; an unknown name
        // drops the packet.
        if (Peer* home = HomeOf(std::string(PayloadText(Span(payload).first(std::min<size_t>(32, payload.size()))))))
            SendTo(*home, type, payload);
        break;
    case MSG_SERVER_EVENT:
        OnServerEvent(from, payload);
        break;
    case MSG_USER_RECORD:
    case MSG_UPDATE_USER: {
        CTrackerUser record;
        ArchiveReader in(Span(payload));
        if (!record.Load(in))
            break;
        // Keyed by the lowercased name, the latest record replacing any earlier one; only an
        // update is forwarded to the other servers.
        m_accounts[AsciiLower(record.m_name)] = payload;
        if (type == MSG_UPDATE_USER)
            SendToOthers(from, type, payload);
        break;
    }
    case MSG_REQUEST_USER: {
        const std::string name(PayloadText(Span(payload)));
        auto account = m_accounts.find(AsciiLower(name));
        if (account != m_accounts.end())
            SendTo(from, MSG_USER_RECORD, account->second);
        else
            SendTo(from, MSG_USER_NOT_FOUND, name + std::string(1, '\0'));
        break;
    }
    default:
        break;
    }
}

void RelayMainServer::OnStartup(Peer& from)
{
    std::string reply(4, '\0');
    // Four bytes: 1 followed by three zeros.
    reply[0] = 1;
    SendTo(from, MSG_STARTUP_REPLY, reply);
    // The users of the other servers, as one login cycle.
    std::string plain;
    uint32_t count = 0;
    for (const auto& [name, user] : m_users) {
        plain += user.record;
        ++count;
    }
    // No login cycle is sent when no users are known.
    if (count)
        SendTo(from, MSG_LOGIN_CYCLE, Text(EncodeCompressedBlock(Span(plain), count)));
    std::vector<std::string> ranking;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Copied under the lock because the test thread may call SetLadderRanking meanwhile.
        ranking = m_ranking;
    }
    if (!ranking.empty()) {
        ArchiveWriter out;
        out.WriteCount(static_cast<uint32_t>(ranking.size()));
        for (const std::string& name : ranking)
            out.WriteString(name);
        SendTo(from, MSG_LADDER_RANKING, Text(EncodeCompressedBlock(out.Bytes(), 0)));
    }
    // The peer counts as online only after its start-up replies are sent; WaitForServers wakes on
    // the notification.
    from.online = true;
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_online;
    m_changed.notify_all();
}

void RelayMainServer::OnLogin(Peer& from, const std::string& payload)
{
    CTrackerUser record;
    ArchiveReader in(Span(payload));
    if (!record.Load(in))
        return;
    // The record's address is replaced by the peer's 127.0.1.n address before it is stored and
    // forwarded.
    record.m_lastAddress = from.address;
    const std::string stored = StoredRecord(record);
    m_users[AsciiLower(record.m_name)] = {&from, stored};
    SendToOthers(from, MSG_USER_LOGIN, stored);
}

void RelayMainServer::OnLoginCycle(Peer& from, const std::string& payload)
{
    CompressedBlock block;
    std::string error;
    if (!DecodeCompressedBlock(Span(payload), block, error))
        return;
    ArchiveReader in(block.plain);
    std::string plain;
    for (uint32_t i = 0; i < block.count; ++i) {
        CTrackerUser record;
        // A record that fails to load ends the cycle without forwarding it, though the records
        // loaded before it are already in m_users.
        if (!record.Load(in))
            return;
        record.m_lastAddress = from.address;
        const std::string stored = StoredRecord(record);
        m_users[AsciiLower(record.m_name)] = {&from, stored};
        plain += stored;
    }
    SendToOthers(from, MSG_LOGIN_CYCLE, Text(EncodeCompressedBlock(Span(plain), block.count)));
}

void RelayMainServer::OnServerEvent(Peer& from, const std::string& payload)
{
    CServerEvent event;
    ArchiveReader in(Span(payload));
    if (!event.Load(in))
        return;
    // Kicks, bans and messages go to the home of the user named in m_text1; announcements go to
    // every peer, the sender and peers not yet online included; game events go to the other online
    // peers.
    switch (event.m_kind) {
    case SERVER_EVENT_KICK:
    case SERVER_EVENT_BAN:
    case SERVER_EVENT_MESSAGE:
    case SERVER_EVENT_ADMIN_KICK:
    case SERVER_EVENT_NETWORK_ADMIN_BAN:
        if (Peer* home = HomeOf(event.m_text1))
            SendTo(*home, MSG_SERVER_EVENT, payload);
        break;
    case SERVER_EVENT_ANNOUNCE:
        for (Peer& peer : m_peers)
            SendTo(peer, MSG_SERVER_EVENT, payload);
        break;
    case SERVER_EVENT_JOINED_GAME:
    case SERVER_EVENT_LEFT_GAME:
    case SERVER_EVENT_GAME_UPDATE:
        SendToOthers(from, MSG_SERVER_EVENT, payload);
        break;
    default:
        break;
    }
}

void RelayMainServer::Drop(Peer& peer)
{
    // Users whose home is the dropped peer are forgotten, and the other servers are told its
    // address, ending in a NUL.
    for (auto it = m_users.begin(); it != m_users.end();)
        it = it->second.home == &peer ? m_users.erase(it) : std::next(it);
    SendToOthers(peer, MSG_SERVER_DOWN, peer.address + std::string(1, '\0'));
    close(peer.fd);
    // Only a peer counted in m_online is subtracted.
    if (peer.online) {
        std::lock_guard<std::mutex> lock(m_mutex);
        --m_online;
    }
}

void RelayMainServer::SendTo(Peer& peer, uint32_t type, const std::string& payload)
{
    const std::vector<uint8_t> frame = BuildFrame(type, Span(payload));
    size_t sent = 0;
    while (sent < frame.size()) {
        // A failed or zero-byte send abandons the rest of the frame without reporting it; sends
        // block the server thread.
        const ssize_t n = send(peer.fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<size_t>(n);
    }
}

void RelayMainServer::SendToOthers(const Peer& from, uint32_t type, const std::string& payload)
{
    for (Peer& peer : m_peers)
        if (&peer != &from && peer.online)
            SendTo(peer, type, payload);
}

RelayMainServer::Peer* RelayMainServer::HomeOf(const std::string& name)
{
    // Names are looked up lowercased; an unknown name gives null.
    auto it = m_users.find(AsciiLower(name));
    return it == m_users.end() ? nullptr : it->second.home;
}
