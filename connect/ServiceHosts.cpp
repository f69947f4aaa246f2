/*
 * Supplies server names, each taken from an environment variable when it is set and from a
 * built-in constant otherwise. Also turns a host name into its first IPv4 address in dotted form.
 */
#include "connect/ServiceHosts.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <netdb.h>

namespace {

constexpr const char* kNetworkServerHostName = "";
constexpr const char* kNetworkTrackerHostName = "";
constexpr const char* kWebSiteAddress = "";

std::string FromEnvironment(const char* name, const char* builtIn)
{
    const char* env = getenv(name);
    // A variable that is set but empty is returned as it is; only an unset one falls back.
    return env ? env : builtIn;
}

}  // namespace

const char* const kWestwoodServerListHost = "servserv.westwood.com";
const char* const kWestwoodRegisterHost = "apireg.westwood.com";
const char* const kBattleNetServerList = "useast.battle.net;uswest.battle.net;europe.battle.net;asia.battle.net";

std::string NetworkServerHostName()
{
    return FromEnvironment("VELK_MAIN_SERVER", kNetworkServerHostName);
}

std::string NetworkTrackerHostName()
{
    return FromEnvironment("VELK_TRACKER", kNetworkTrackerHostName);
}

std::string WebSiteAddress()
{
    return FromEnvironment("VELK_WEB_SITE", kWebSiteAddress);
}

bool LookupIPv4(const std::string& name, std::string& dotted)
{
    if (name.empty())
        return false;
    // The hints limit results to IPv4 stream entries, and the first entry in getaddrinfo's order
    // is taken.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &result) != 0 || !result)
        return false;
    char text[INET_ADDRSTRLEN];
    bool ok = inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr, text,
                        sizeof text) != nullptr;
    freeaddrinfo(result);
    // dotted is changed only on success.
    if (ok)
        dotted = text;
    return ok;
}
