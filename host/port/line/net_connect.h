// A TCP connection to a terminal server, made the way a port's thread can
// afford: the name resolved at every call (a server may move), the connect
// non-blocking with a time-out, and a stop request ending either wait early.
#pragma once

#include <chrono>
#include <string>

namespace vxhost {

class StopSource;

// How long a send may stall on a full socket before it gives up.
inline constexpr std::chrono::milliseconds kSendStall {2000};

struct TcpConnection {
    int fd = -1;        // blocking, receives time out after kLineWaitTick; -1 on failure
    std::string peer;   // the address connected to, "10.0.0.5:4001" or "[::1]:4001"
    std::string error;  // why it failed: "Connection refused", "no answer within 5 s", ...
    std::chrono::steady_clock::duration took {};  // the connect to the address connected to (the name looked up before)
};

// Connects to host:service, trying its addresses in turn, within `timeout` in
// all.  The socket sends without delay (TCP_NODELAY) and finds a dead peer by
// keep-alive probes.
TcpConnection connectTcp(const std::string& host, const std::string& service, std::chrono::milliseconds timeout,
                         const StopSource* stop);

}  // namespace vxhost
