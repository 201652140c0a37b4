#include "listen_address.h"

#include <stdexcept>

namespace vxhost {

ListenAddress parseListenAddress(std::string_view text, std::string_view option) {
    ListenAddress a;
    std::string_view portText = text;
    auto colon = text.rfind(':');
    if (colon != std::string_view::npos) {
        std::string_view host = text.substr(0, colon);
        portText = text.substr(colon + 1);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
        if (!host.empty()) a.host = std::string(host);
    }
    int port = -1;
    if (!portText.empty() && portText.size() <= 5 && portText.find_first_not_of("0123456789") == std::string_view::npos)
        port = std::stoi(std::string(portText));
    if (port < 0 || port > 65535)
        throw std::invalid_argument(std::string(option) + " '" + std::string(text) +
                                    "': give PORT or ADDRESS:PORT, the port 0 … 65535");
    a.port = port;
    return a;
}

std::string httpOrigin(const std::string& host, int port) {
    bool v6 = host.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace vxhost
