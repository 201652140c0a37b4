// The kinds of line behind SerialLine, one maker each, and the socket line
// that the raw TCP and the RFC 2217 kinds share.
#pragma once

#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "line.h"

namespace vxhost {

std::unique_ptr<LineBackend> makeTtyBackend();
std::unique_ptr<LineBackend> makeTcpBackend();
std::unique_ptr<LineBackend> makeRfc2217Backend();

// A terminal server that cannot give the line (its port taken by another
// client, the device open on another of its ports) says so in a line of text
// and closes: a raw line waits this long after the connect for such a close,
// or twice as long as the connect took when that is longer (a far server).
inline constexpr std::chrono::milliseconds kServerRefusalWait {250};
// The most of a server's words kept for the reason.
inline constexpr std::size_t kMaxServerWords = 256;

// The reason of a connection the server ended at once: "closed by the
// server: «Port's device already in use»" with what it said (its bytes that
// are not printable ASCII as \xNN, blanks and line ends as one space), else
// "connection closed by the server".
std::string closedByServer(std::string_view said);

// A line on a TCP connection to a terminal server.  As it stands it is the
// raw kind: bytes go both ways as they are.  A kind that speaks a protocol on
// the connection filters what arrives (decode) and sends through sendAll.
class SocketBackend : public LineBackend {
public:
    ~SocketBackend() override { SocketBackend::close(); }
    bool open(const LineSettings& settings, const StopSource* stop) override;
    void close() override;
    long receive(std::span<std::uint8_t> out) override;
    long await(std::span<std::uint8_t> out, std::chrono::milliseconds timeout) override;
    long send(std::span<const std::uint8_t> bytes) override { return sendAll(bytes); }
    long discardInput(std::vector<std::uint8_t>& dropped) override;
    // "connected", or "connected to ADDRESS" when a name was resolved.
    std::string negotiated() const override { return peer_ == written_ ? "connected" : "connected to " + peer_; }

protected:
    // After the connect: false (with refuse()) when the line cannot be used.
    // The raw kind's: a server that sends its words and closes within
    // kServerRefusalWait refuses the line with them; what a server sends
    // without closing is left for the line.
    virtual bool connected(const LineSettings& settings, const StopSource* stop);
    // What arrived, filtered in place; returns the data bytes now at its front.
    virtual std::size_t decode(std::span<std::uint8_t> chunk) { return chunk.size(); }
    // One receive: > 0 bytes as they came, 0 nothing (within the socket's
    // tick when `wait`), kLineFailed when the server closed or the
    // connection broke.
    long receiveOnce(std::span<std::uint8_t> out, bool wait);
    // Sends all bytes unless the server takes none for kSendStall.
    long sendAll(std::span<const std::uint8_t> bytes);
    const std::string& peer() const { return peer_; }

private:
    int fd_ = -1;
    std::string peer_;
    std::string written_;  // host:service as the port gives them
    std::chrono::steady_clock::duration connectTook_ {};  // how long the last connect took
};

}  // namespace vxhost
