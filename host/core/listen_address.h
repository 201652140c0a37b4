// Where a service of the run listens: "PORT", ":PORT", "HOST:PORT" or
// "[V6ADDR]:PORT"; the host is 127.0.0.1 unless given, port 0 any free one.
#pragma once

#include <string>
#include <string_view>

namespace vxhost {

struct ListenAddress {
    std::string host = "127.0.0.1";
    int port = 0;
};

// Throws std::invalid_argument naming `option` and what to give.
ListenAddress parseListenAddress(std::string_view text, std::string_view option);

// "http://HOST:PORT" ("[V6ADDR]" in brackets).
std::string httpOrigin(const std::string& host, int port);

}  // namespace vxhost
