// Where a browser reaches the web view, for the messages at its start.  A
// view bound to every address (0.0.0.0, ::) is reached from other machines
// by a name of [web] hosts or by an address of this machine (the Host check
// lets both through), and on this machine by 127.0.0.1; a view bound to one
// address by that address.
#pragma once

#include <string>
#include <vector>

namespace vxhost {

struct WebReach {
    std::string url;    // the one to open: "http://10.0.0.5:8080/"
    std::string local;  // "http://127.0.0.1:8080/" when the view is served there too and `url` is another; else ""
    bool beyondLoopback = false;  // served to other machines
};

// `bound`: the address the view listens on; `hostNames`: [web] hosts (a
// name with a port of its own, a proxy's, is passed over); `addresses`: this
// machine's own, as machineAddresses() gives them.
WebReach webReach(const std::string& bound, int port, const std::vector<std::string>& hostNames,
                  const std::vector<std::string>& addresses);

// The addresses of this machine's interfaces that are up, other than
// loopback and IPv6 link-local ones: IPv4 first, each in its interface's order.
std::vector<std::string> machineAddresses();

}  // namespace vxhost
