// The servers the connect tool offers besides the player's own list: the Velk
// network's public server and its tracker (built-in empty names that the
// environment sets), the game makers' services whose names the games carry,
// and the product's web site. Also the name lookup the tool uses.
#pragma once
#include <functional>
#include <string>

// VELK_MAIN_SERVER, else the built-in name.
std::string NetworkServerHostName();
// VELK_TRACKER, else the built-in name.
std::string NetworkTrackerHostName();
// VELK_WEB_SITE, else the built-in address.
std::string WebSiteAddress();

extern const char* const kWestwoodServerListHost;
extern const char* const kWestwoodRegisterHost;
// The maker's Battle.net servers as the clients' "Server List" holds them.
extern const char* const kBattleNetServerList;

// Finds the first IPv4 address of a host name, in dotted form.
using HostResolver = std::function<bool(const std::string& name, std::string& dotted)>;
bool LookupIPv4(const std::string& name, std::string& dotted);
