// Where a face that serves a network listens (the web view, the metrics,
// Modbus TCP): one reading of "[ADDRESS:]PORT" for every face.
#pragma once

#include <charconv>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vxhost {

struct ListenAddress {
    std::string host = "127.0.0.1";
    int port = 502;  // 0: any free one
};

// "PORT", ":PORT", "HOST:PORT" or "[V6ADDR]:PORT"; the host is 127.0.0.1 unless
// given.  Throws std::invalid_argument with the reason.
inline ListenAddress parseListenAddress(std::string_view text) {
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
    auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (portText.empty() || ec != std::errc {} || end != portText.data() + portText.size() || port < 0 || port > 65535)
        throw std::invalid_argument("listen address '" + std::string(text) +
                                    "': give PORT or ADDRESS:PORT, the port 0 .. 65535");
    a.port = port;
    return a;
}

}  // namespace vxhost
