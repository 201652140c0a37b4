// Fuzz target of the faces' HTTP server (host/http): the fuzzer's input is what
// one client sends on a connection to a real server on the loopback, with the
// routes the web view and the metrics have (answered at once, answered later,
// an event stream, a "{}" segment), its limits set low so that they are met.
// The client sends its bytes in pieces, closes its side and reads every
// answer until the server closes.
//
// Input: the client's bytes (at most 256 KiB in all), where 0xFF starts an escape:
//   0xFF 'R' u16 count, byte   the byte repeated count * 16 times (a long
//                              field or body from a short input)
//   0xFF 'S'                   what came before goes as one send (a piece)
//   0xFF and any other byte    the 0xFF itself
//
// What it checks: nothing a client sends makes the server throw (a fault the
// server counts is a failure here, as an escaped one ends the process);
// every answer is a whole HTTP/1.1 response with a status the server gives;
// the server closes the connection once the client has closed its side and
// read the answers, within the request deadline.  AddressSanitizer and
// UndefinedBehaviorSanitizer check the rest.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "http_server.h"

namespace {

using namespace std::chrono_literals;

[[noreturn]] void CheckFailed(const std::string& what, const std::string& detail) {
    std::fprintf(stderr, "fuzz check failed: %s\n%s\n", what.c_str(), detail.substr(0, 2000).c_str());
    std::abort();
}

constexpr int kStatuses[] {200, 204, 400, 404, 405, 413, 421, 431, 500, 503};
constexpr auto kAnswerWait = 8s;  // longer than the request deadline below
constexpr size_t kClientBytes = 256u << 10;

vxhost::HttpServer* server = nullptr;

void StartServer() {
    vxhost::HttpLimits limits;
    limits.headerBytes = 2048;
    limits.bodyBytes = 1024;
    limits.requestDeadline = 3s;
    limits.sendDeadline = 3s;
    limits.connections = 8;
    // A name given with a port is taken as given, whatever port was bound.
    server = new vxhost::HttpServer("--fuzz", "127.0.0.1", 0, limits, {"fuzz.example:80"}, "[web] hosts");
    server->defaultHeader("X-Content-Type-Options", "nosniff");
    server->get("/metrics", [](const std::shared_ptr<vxhost::HttpExchange>& ex) {
        ex->respond({200, "text/plain; version=0.0.4", "vxhost_up 1\n", {}});
    });
    server->get("/favicon.ico", [](const std::shared_ptr<vxhost::HttpExchange>& ex) { ex->respond({204, "", "", {}}); });
    server->get("/api/ports/{}/values", [](const std::shared_ptr<vxhost::HttpExchange>& ex) {
        const std::string& port = ex->request().param;
        if (port != "A") return ex->respond(vxhost::jsonResponse(404, "{\"error\":\"no port\"}"));
        ex->respond(vxhost::jsonResponse(200, "{\"port\":\"A\",\"values\":[]}"));
    });
    server->post("/api/ports/{}/write", [](const std::shared_ptr<vxhost::HttpExchange>& ex) {
        // Answered later from the server's thread, as a write the port runs.
        server->after(0ms, [ex] {
            ex->respond(vxhost::jsonResponse(200, "{\"size\":" + std::to_string(ex->request().body.size()) + "}"));
        });
    });
    server->get("/api/events", [](const std::shared_ptr<vxhost::HttpExchange>& ex) {
        if (auto stream = ex->openStream("retry: 3000\n\n")) stream->send(std::make_shared<const std::string>(": ping\n\n"), 1 << 16);
    });
    server->get("/api/ports", [](const std::shared_ptr<vxhost::HttpExchange>&) {});  // dropped: answered 500
    server->start();
}

// The pieces the client sends.
std::vector<std::string> Pieces(const uint8_t* data, size_t size) {
    std::vector<std::string> pieces(1);
    size_t before = 0;  // in the pieces before the last
    for (size_t i = 0; i < size && before + pieces.back().size() < kClientBytes; ++i) {
        if (data[i] != 0xFF || i + 1 >= size) {
            pieces.back() += static_cast<char>(data[i]);
            continue;
        }
        uint8_t op = data[++i];
        if (op == 'R' && i + 3 < size) {
            size_t count = (data[i + 1] | static_cast<size_t>(data[i + 2]) << 8) * 16u;
            pieces.back().append(std::min(count, kClientBytes), static_cast<char>(data[i + 3]));
            i += 3;
        } else if (op == 'S') {
            before += pieces.back().size();
            pieces.emplace_back();
        } else {
            pieces.back() += '\xFF';
            --i;  // the byte after is the client's own
        }
    }
    return pieces;
}

// A connection to the server, without blocking (the fuzzer's timer signal
// interrupts calls that wait; these are tried again).
int Connect() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(server->port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (rc != 0 && (errno == EINPROGRESS || errno == EINTR)) {
        pollfd p {fd, POLLOUT, 0};
        while ((rc = ::poll(&p, 1, 5000)) < 0 && errno == EINTR) {
        }
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
        rc = rc == 1 && error == 0 ? 0 : -1;
    }
    if (rc != 0) {
        std::perror("fuzz: connect");
        std::abort();
    }
    return fd;
}

struct Answers {
    std::string text;
    bool reset = false;  // the server reset the connection: the last answer may be cut
};

// Sends the pieces and reads what comes, both as the sockets let them, until
// the server closes; what came.
Answers Exchange(const std::vector<std::string>& pieces) {
    int fd = Connect();
    Answers got;
    std::string& answers = got.text;
    size_t piece = 0, sent = 0;
    bool sending = true;
    auto until = std::chrono::steady_clock::now() + kAnswerWait;
    for (;;) {
        if (sending && piece == pieces.size()) {
            ::shutdown(fd, SHUT_WR);
            sending = false;
        }
        pollfd p {fd, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left <= 0ms) CheckFailed("the server neither answered nor closed within the deadline", answers);
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        if (p.revents & POLLIN || p.revents & (POLLHUP | POLLERR)) {
            char buf[65536];
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n > 0) {
                answers.append(buf, static_cast<size_t>(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                got.reset = n < 0;  // after a fault, or more sent after a last answer than is read
                break;
            }
        }
        if (sending && p.revents & POLLOUT) {
            const std::string& s = pieces[piece];
            ssize_t n = s.size() == sent ? 0 : ::send(fd, s.data() + sent, s.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                sending = false;  // the server closed: what it answered is still read
                continue;
            }
            if (n > 0) sent += static_cast<size_t>(n);
            if (sent == s.size()) {
                ++piece;
                sent = 0;
            }
        }
    }
    ::close(fd);
    return got;
}

// Every answer is a whole response with one of the server's statuses (the
// last one may be cut by a reset); an event stream runs to the end.
void CheckAnswers(const Answers& got) {
    const std::string& answers = got.text;
    namespace http = boost::beast::http;
    size_t at = 0;
    while (at < answers.size()) {
        http::response_parser<http::string_body> parser;
        parser.body_limit(boost::none);
        parser.eager(true);
        boost::beast::error_code ec;
        size_t used = parser.put(boost::asio::buffer(answers.data() + at, answers.size() - at), ec);
        if (!ec && !parser.is_done() && parser.need_eof()) {
            // A body that runs to the close (an event stream): the rest is it.
            if (at + used < answers.size())
                parser.put(boost::asio::buffer(answers.data() + at + used, answers.size() - at - used), ec);
            if (!ec || ec == http::error::need_more) parser.put_eof(ec);
            used = answers.size() - at;
        }
        if (got.reset && (ec == http::error::need_more || ec == http::error::partial_message || (!ec && !parser.is_done())))
            return;
        if (ec || !parser.is_done()) CheckFailed("an answer is not a whole HTTP response: " + ec.message(), answers.substr(at));
        int status = static_cast<int>(parser.get().result_int());
        bool known = false;
        for (int s : kStatuses) known = known || s == status;
        unsigned version = parser.get().version();
        if (!known || (version != 10 && version != 11)) CheckFailed("an answer with an unknown status or version", answers.substr(at));
        at += used;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    StartServer();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    std::size_t faults = server->faults();
    Answers answers = Exchange(Pieces(data, size));
    if (server->faults() != faults) CheckFailed("a client's bytes made the server throw", answers.text);
    CheckAnswers(answers);
    return 0;
}
