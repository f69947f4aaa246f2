// Finds this machine's own IPv4 address as dotted text, for the server's own
// address and the record it publishes: the last non-loopback interface, or at
// once a point-to-point (dial-up) one; "127.0.0.1" when none qualifies.
#pragma once
#include <string>
#include <vector>

struct LocalInterface {
    std::string address;  // dotted IPv4 text
    bool loopback = false;
    bool pointToPoint = false;
};

// The choice over an interface list in the order the system gives it.
std::string PickLocalAddress(const std::vector<LocalInterface>& interfaces);

// The IPv4 interfaces of this machine; empty when they cannot be listed.
std::vector<LocalInterface> ListLocalInterfaces();

std::string DetectLocalAddress();
