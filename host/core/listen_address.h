// Where a server of vxhost listens (the web view, the metrics, Modbus TCP):
// one reading of "[ADDRESS:]PORT" for every face.
#pragma once

#include <string>
#include <string_view>

namespace vxhost {

struct ListenAddress {
    std::string host = "127.0.0.1";
    int port = 502;  // 0: any free one
};
// "PORT", ":PORT", "HOST:PORT" or "[V6ADDR]:PORT"; the host is 127.0.0.1 unless
// given.  Throws std::invalid_argument with the reason.
ListenAddress parseListenAddress(std::string_view text);

}  // namespace vxhost
