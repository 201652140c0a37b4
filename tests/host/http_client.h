// A small HTTP/1.1 client for the web view's tests, on a plain socket: one
// request per connection ("Connection: close"), the answer read to its end
// or, for an event stream, handed over piece by piece.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vxhost::test {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpReply {
    int status = 0;
    HttpHeaders headers;  // names in lower case
    std::string body;

    std::string header(std::string_view name) const {
        for (const auto& [k, v] : headers)
            if (k == name) return v;
        return {};
    }
};

// A loopback connection to the port, the socket set up by `before` ahead of the
// connect (buffer sizes must be set then); -1 when it cannot connect.
inline int connectLoopbackWith(int port, const std::function<void(int fd)>& before) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    before(fd);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A loopback connection to the port, with a receive time-out; -1 when it fails.
inline int connectLoopback(int port, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return connectLoopbackWith(port, [timeout](int fd) {
        timeval tv {static_cast<time_t>(timeout.count() / 1000), static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    });
}

inline bool sendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The request head: method, path, Host (127.0.0.1:port unless the headers give one) and the headers.
inline std::string requestHead(std::string_view method, std::string_view path, int port, const HttpHeaders& headers,
                               std::size_t bodySize) {
    std::string head = std::string(method) + " " + std::string(path) + " HTTP/1.1\r\n";
    bool host = false;
    for (const auto& [k, v] : headers) {
        head += k + ": " + v + "\r\n";
        host = host || k == "Host";
    }
    if (!host) head += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    head += "Connection: close\r\n";
    if (bodySize > 0 || method == "POST") head += "Content-Length: " + std::to_string(bodySize) + "\r\n";
    return head + "\r\n";
}

// Parses what a connection gave until it closed; nullopt when it is not an answer.
inline std::optional<HttpReply> parseReply(const std::string& text) {
    if (text.rfind("HTTP/1.", 0) != 0 || text.size() < 12) return std::nullopt;
    std::size_t headEnd = text.find("\r\n\r\n");
    if (headEnd == std::string::npos) return std::nullopt;
    HttpReply reply;
    reply.status = std::stoi(text.substr(9, 3));
    std::size_t pos = text.find("\r\n") + 2;
    while (pos < headEnd) {
        std::size_t eol = text.find("\r\n", pos);
        std::string line = text.substr(pos, eol - pos);
        std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::size_t v = line.find_first_not_of(' ', colon + 1);
            reply.headers.emplace_back(name, v == std::string::npos ? "" : line.substr(v));
        }
        pos = eol + 2;
    }
    reply.body = text.substr(headEnd + 4);
    return reply;
}

// One request, its answer read to the end; nullopt when none came.
inline std::optional<HttpReply> httpRequest(int port, std::string_view method, std::string_view path,
                                            const HttpHeaders& headers = {}, std::string_view body = {}) {
    int fd = connectLoopback(port);
    if (fd < 0) return std::nullopt;
    std::string text;
    if (sendAll(fd, requestHead(method, path, port, headers, body.size()) + std::string(body))) {
        char buf[16384];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return parseReply(text);
}

inline std::optional<HttpReply> httpGet(int port, std::string_view path, const HttpHeaders& headers = {}) {
    return httpRequest(port, "GET", path, headers);
}

// Reads a stream, handing each piece that comes to `more` until it says
// false, the server closes or nothing comes for 5 s; returns all that came.
inline std::string httpStream(int port, std::string_view path, const std::function<bool(const std::string& sofar)>& more) {
    int fd = connectLoopback(port);
    std::string text;
    if (fd < 0) return text;
    if (sendAll(fd, requestHead("GET", path, port, {}, 0))) {
        char buf[16384];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
            text.append(buf, static_cast<std::size_t>(n));
            if (!more(text)) break;
        }
    }
    ::close(fd);
    return text;
}

// A socket with a small receive buffer that sends `count` requests at once
// (as many as the socket takes within 2 s) and never reads an answer; -1 when
// it cannot connect.
inline int neverReadingClient(int port, const std::string& path, int count) {
    int fd = connectLoopbackWith(port, [](int fd) {
        int small = 1024;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        timeval tv {2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    });
    if (fd < 0) return -1;
    std::string requests;
    for (int k = 0; k < count; ++k) requests += "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    sendAll(fd, requests);
    return fd;
}

// Whether every one of the sockets has had an answer it did not read, or was
// closed.  (A server that answers ahead fills the socket's buffers in a moment
// after: the kernel takes about 2 MB for a client on the loopback.)
inline bool allAnsweredOrClosed(const std::vector<int>& fds) {
    for (int fd : fds) {
        pollfd p {fd, POLLIN, 0};
        if (::poll(&p, 1, 0) != 1) return false;
    }
    return true;
}

}  // namespace vxhost::test
