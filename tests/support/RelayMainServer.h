// The network's main server as the two-server tests play it (test support,
// not a product): it takes the servers' links on a loopback port of its own,
// answers their pings and start-ups, and passes their messages on the way the
// servers expect of a main server: logins, logouts, login cycles, account
// updates, channel events, games and game events to the other servers; whispers and the server
// events about one user (kick, ban, message) to that user's server;
// announcements to every server; account requests answered from the accounts
// the servers sent, else "not found"; and, when a server comes online, the
// users of the others as a login cycle and the ladder ranking it was given.
// The servers of a test run on one machine and detect the same own address,
// so it names each server by a loopback address of its own (ServerAddress),
// never a server's own, in the user records it passes on. It runs on a thread of its own until destroyed.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class RelayMainServer {
public:
    RelayMainServer();
    ~RelayMainServer();
    RelayMainServer(const RelayMainServer&) = delete;
    RelayMainServer& operator=(const RelayMainServer&) = delete;

    uint16_t Port() const { return m_port; }
    // The network ladder ranking each server gets when it comes online.
    void SetLadderRanking(std::vector<std::string> names);
    // Waits until count servers have been accepted online; FALSE after the time-out.
    bool WaitForServers(size_t count, int timeoutMs = 20000);
    // The address the relay names the n-th server to connect by (1-based).
    static std::string ServerAddress(size_t n);

private:
    struct Peer {
        int fd = -1;
        std::string address;
        std::string in;
        bool online = false;
    };
    struct RemoteUser {
        Peer* home = nullptr;
        std::string record;  // the user record as passed on
    };

    void Run();
    void Accept();
    // Reads what the peer sent; FALSE when its link ended.
    bool Receive(Peer& peer);
    void OnFrame(Peer& from, uint32_t type, const std::string& payload);
    void OnStartup(Peer& from);
    void OnLogin(Peer& from, const std::string& payload);
    void OnLoginCycle(Peer& from, const std::string& payload);
    void OnServerEvent(Peer& from, const std::string& payload);
    void Drop(Peer& peer);
    void SendTo(Peer& peer, uint32_t type, const std::string& payload);
    void SendToOthers(const Peer& from, uint32_t type, const std::string& payload);
    // The server the user of that name is logged on to; NULL when none.
    Peer* HomeOf(const std::string& name);

    int m_listen = -1;
    uint16_t m_port = 0;
    std::list<Peer> m_peers;
    std::map<std::string, RemoteUser> m_users;      // by lower-cased name
    std::map<std::string, std::string> m_accounts;  // user records by lower-cased name
    size_t m_connections = 0;

    std::mutex m_mutex;  // guards the two below
    std::condition_variable m_changed;
    std::vector<std::string> m_ranking;
    size_t m_online = 0;

    bool m_stop = false;  // set under m_mutex
    std::thread m_thread;
};
