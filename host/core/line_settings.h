// Settings of one serial line as the port configuration gives them: a local
// tty or pty, or a line on a terminal server reached over TCP (raw, or with
// the line settings negotiated by RFC 2217).
#pragma once

#include <chrono>
#include <string>

namespace vxhost {

enum class LineKind {
    Local,    // a tty or a pseudo-terminal, by its path
    Tcp,      // tcp://HOST:PORT: the bytes as they are; the settings are the server's
    Rfc2217,  // rfc2217://HOST:PORT: Telnet with the serial settings set on the server
};

// How long a connect (and an RFC 2217 negotiation) may take when the port
// does not say.
inline constexpr std::chrono::seconds kDefaultConnectTimeout {5};

// RS-485 on a local tty, as the kernel drives it: RTS on while sending (the
// transceiver's driver enabled), off after, with a delay before the first
// byte goes and after the last one went.  The kernel takes delays of at
// most kMaxRs485DelayMs.
inline constexpr unsigned kMaxRs485DelayMs = 100;
struct Rs485Settings {
    bool enabled = false;
    unsigned delayBeforeMs = 0;
    unsigned delayAfterMs = 0;
    bool operator==(const Rs485Settings&) const = default;
};

struct LineSettings {
    // A local line's path, or a network line as written ("tcp://host:4001").
    std::string device;
    unsigned baud = 9600;
    int dataBits = 8;   // 7 or 8
    char parity = 'N';  // 'N', 'E' or 'O'
    int stopBits = 1;   // 1 or 2

    LineKind kind = LineKind::Local;
    std::string host {};     // network lines: name or address (without brackets)
    std::string service {};  // network lines: the TCP port
    // RFC 2217: whether the port gives the baud rate and the format; what it
    // leaves out is asked of the server and kept as the server has it.
    bool baudGiven = true;
    bool formatGiven = true;
    std::chrono::seconds connectTimeout = kDefaultConnectTimeout;
    Rs485Settings rs485 {};  // a local tty only
};

inline bool isNetworkLine(const LineSettings& s) { return s.kind != LineKind::Local; }

// True for the baud rates the serial line can be set to.
bool isSupportedBaud(unsigned baud);

// "9600 8N1" style text of the settings (without the device); "raw" for a raw
// TCP line, and "server's settings" for what an RFC 2217 line leaves to its
// server.
std::string describeFraming(const LineSettings& settings);

// Why a device path cannot be a serial line: "is not a terminal" for a file,
// a folder or a device of another kind; "" when it may be one or does not
// exist yet (a device plugged in later is waited for).  Opens nothing.
std::string lineDeviceProblem(const std::string& device);

}  // namespace vxhost
