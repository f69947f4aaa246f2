#include "foundation/AddressDetect.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

std::string PickLocalAddress(const std::vector<LocalInterface>& interfaces)
{
    std::string answer = "127.0.0.1";
    for (const LocalInterface& i : interfaces) {
        if (i.address == "0.0.0.0")
            continue;
        if (!i.loopback)
            answer = i.address;
        if (i.pointToPoint)
            return i.address;
    }
    return answer;
}

std::vector<LocalInterface> ListLocalInterfaces()
{
    std::vector<LocalInterface> list;
    struct ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0)
        return list;
    for (const struct ifaddrs* a = all; a; a = a->ifa_next) {
        // Entries with no address or of another family, such as IPv6, are skipped.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN];
        const auto* in = reinterpret_cast<const struct sockaddr_in*>(a->ifa_addr);
        if (!inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
            continue;
        list.push_back(LocalInterface{text, (a->ifa_flags & IFF_LOOPBACK) != 0,
                                      (a->ifa_flags & IFF_POINTOPOINT) != 0});
    }
    freeifaddrs(all);
    return list;
}

std::string DetectLocalAddress()
{
    return PickLocalAddress(ListLocalInterfaces());
}
