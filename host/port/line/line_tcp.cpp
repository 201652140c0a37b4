// A line on a raw TCP connection: the bytes of the serial line as they are,
// with the settings the terminal server has for it.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "line_kinds.h"
#include "net_connect.h"
#include "stop.h"

namespace vxhost {

std::string closedByServer(std::string_view said) {
    std::string words;
    bool blank = false;
    for (unsigned char c : said.substr(0, kMaxServerWords)) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            blank = !words.empty();
            continue;
        }
        if (blank) words += ' ';
        blank = false;
        if (c >= 0x20 && c < 0x7F) {
            words += static_cast<char>(c);
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            words += hex;
        }
    }
    if (words.empty()) return "connection closed by the server";
    return "closed by the server: «" + words + (said.size() > kMaxServerWords ? "..." : "") + "»";
}

bool SocketBackend::connected(const LineSettings& settings, const StopSource* stop) {
    // Only the close is waited for: input that stays (a greeting of the
    // server's) wakes nothing, and stays for the line.
    using Duration = std::chrono::steady_clock::duration;
    const Duration wait = std::min<Duration>(std::max<Duration>(kServerRefusalWait, 2 * connectTook_), settings.connectTimeout);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (stop && stop->stopRequested()) return true;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return true;
        pollfd p {fd_, POLLRDHUP, 0};
        int r = ::poll(&p, 1, static_cast<int>(std::min(left, kLineWaitTick).count()) + 1);
        if (r < 0 && errno != EINTR) return true;
        if (r > 0) break;
    }
    std::string said;
    std::array<char, 512> chunk;
    int err = 0;
    while (said.size() <= kMaxServerWords) {
        ssize_t n = ::recv(fd_, chunk.data(), chunk.size(), MSG_DONTWAIT);
        if (n > 0) {
            said.append(chunk.data(), static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) err = errno;
        break;
    }
    if (said.empty() && err != 0) return refuse(settings.device + ": connection lost: " + std::strerror(err));
    return refuse(settings.device + ": " + closedByServer(said));
}

bool SocketBackend::open(const LineSettings& settings, const StopSource* stop) {
    close();
    TcpConnection c = connectTcp(settings.host, settings.service, settings.connectTimeout, stop);
    if (c.fd < 0) return refuse("cannot connect to " + settings.device + ": " + c.error);
    connectTook_ = c.took;
    fd_ = c.fd;
    peer_ = std::move(c.peer);
    written_ = (settings.host.find(':') != std::string::npos ? "[" + settings.host + "]" : settings.host) + ":" + settings.service;
    if (connected(settings, stop)) return true;
    close();
    return false;
}

void SocketBackend::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

long SocketBackend::receiveOnce(std::span<std::uint8_t> out, bool wait) {
    for (;;) {
        ssize_t n = ::recv(fd_, out.data(), out.size(), wait ? 0 : MSG_DONTWAIT);
        if (n > 0) return n;
        if (n == 0) return fail("connection closed by the server");
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return fail("connection lost", errno);
    }
}

long SocketBackend::receive(std::span<std::uint8_t> out) {
    // What held only the protocol's own bytes leaves no data: look again.
    for (;;) {
        long n = receiveOnce(out, false);
        if (n <= 0) return n;
        if (std::size_t data = decode(out.first(static_cast<std::size_t>(n)))) return static_cast<long>(data);
    }
}

long SocketBackend::await(std::span<std::uint8_t> out, std::chrono::milliseconds timeout) {
    if (timeout >= kLineWaitTick) {
        // The socket's receive time-out is one tick: one call waits and takes the input.
        long n = receiveOnce(out, true);
        return n <= 0 ? n : static_cast<long>(decode(out.first(static_cast<std::size_t>(n))));
    }
    pollfd p {fd_, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, static_cast<int>(timeout.count()));
    } while (r < 0 && errno == EINTR);
    return r > 0 ? receive(out) : 0;
}

long SocketBackend::sendAll(std::span<const std::uint8_t> bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;  // nothing taken for kSendStall
        return fail("connection lost", n < 0 ? errno : 0);
    }
    return static_cast<long>(sent);
}

long SocketBackend::discardInput(std::vector<std::uint8_t>& dropped) {
    // TCP has no queue to flush: what has come is read and thrown away.
    std::array<std::uint8_t, 512> scratch;
    for (;;) {
        long n = receive(scratch);
        if (n <= 0) return n;
        dropped.insert(dropped.end(), scratch.begin(), scratch.begin() + n);
    }
}

std::unique_ptr<LineBackend> makeTcpBackend() { return std::make_unique<SocketBackend>(); }

}  // namespace vxhost
