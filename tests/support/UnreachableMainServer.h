// The ways a networked server may find itself unable to ask the main server
// for an account, as the user list's request hook shows them: there is no
// main-server link at all, or the link is not online (the request is not sent).
#pragma once
#include <cstdint>
#include <string>

class COutsider;

struct UnreachableMainServer {
    const char* what;
    bool (*requestUser)(const std::string& name, uint32_t waitingConnection, COutsider* outsider);
};

inline const UnreachableMainServer kUnreachableMainServers[] = {
    {"no main-server link", nullptr},
    {"a link that is not online", [](const std::string&, uint32_t, COutsider*) { return false; }},
};
