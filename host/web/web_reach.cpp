#include "web_reach.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>

namespace vxhost {
namespace {

bool isV6(const std::string& address) { return address.find(':') != std::string::npos; }

// An address or a name as a URL's host: an IPv6 address in brackets (a name
// of [web] hosts has them already).
std::string urlOf(const std::string& host, int port) {
    bool bracket = isV6(host) && host.front() != '[';
    return "http://" + (bracket ? "[" + host + "]" : host) + ":" + std::to_string(port) + "/";
}

// A name of [web] hosts with a port of its own ("panel.example:8443",
// "[fd00::1]:8443"): a proxy's, not the view's.
bool hasOwnPort(const std::string& name) {
    std::size_t after = name.front() == '[' ? name.find(']') : 0;
    return after != std::string::npos && name.find(':', after) != std::string::npos;
}

bool isLoopback(const std::string& address) {
    if (address == "localhost") return true;
    in_addr v4 {};
    if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6 {};
    return ::inet_pton(AF_INET6, address.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

bool isEveryAddress(const std::string& address) { return address == "0.0.0.0" || address == "::"; }

}  // namespace

WebReach webReach(const std::string& bound, int port, const std::vector<std::string>& hostNames,
                  const std::vector<std::string>& addresses) {
    WebReach reach;
    reach.beyondLoopback = !isLoopback(bound);
    if (!isEveryAddress(bound)) {
        reach.url = urlOf(bound, port);
        return reach;
    }
    reach.local = urlOf("127.0.0.1", port);
    auto name = std::find_if(hostNames.begin(), hostNames.end(), [](const std::string& n) { return !n.empty() && !hasOwnPort(n); });
    if (name != hostNames.end()) {
        reach.url = urlOf(*name, port);
        return reach;
    }
    // 0.0.0.0 takes IPv4 only; :: takes both (unless the system says otherwise).
    auto address = std::find_if(addresses.begin(), addresses.end(),
                                [&](const std::string& a) { return bound == "::" || !isV6(a); });
    if (address != addresses.end()) {
        reach.url = urlOf(*address, port);
        return reach;
    }
    reach.url = reach.local;
    reach.local.clear();
    return reach;
}

std::vector<std::string> machineAddresses() {
    std::vector<std::string> v4, v6;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return {};
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || !(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
        char text[INET6_ADDRSTRLEN] = "";
        if (i->ifa_addr->sa_family == AF_INET) {
            const auto* a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
            if (::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text)) v4.emplace_back(text);
        } else if (i->ifa_addr->sa_family == AF_INET6) {
            const auto* a = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
            if (IN6_IS_ADDR_LINKLOCAL(&a->sin6_addr) || IN6_IS_ADDR_LOOPBACK(&a->sin6_addr)) continue;
            if (::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text)) v6.emplace_back(text);
        }
    }
    ::freeifaddrs(list);
    v4.insert(v4.end(), v6.begin(), v6.end());
    return v4;
}

}  // namespace vxhost
