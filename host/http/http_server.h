// The HTTP server of the faces (the web view, the metrics): asynchronous, on
// one thread of its own, so that many slow or idle connections and open event
// streams cost memory and no threads.  It holds its limits by design:
// - the request head is bounded in size (431), and so are the trailer fields
//   of a chunked body, which count towards the same limit and are dropped;
//   the body is bounded (413); a request must arrive whole within a deadline,
//   which is also how long an idle connection stays open;
// - a connection has one request at a time: the next one a client sends
//   (pipelined) is read but not answered before the last answer has left the
//   socket for the client, and one that does not go within the send deadline
//   closes the connection; a response, or a part of an event stream, not taken
//   within that deadline is given up;
// - there is a cap on connections.  When it is reached, a new connection
//   makes room by closing the one stuck longest on its client: waiting for
//   its request (or the rest of it), blocked writing, or lingering after its
//   last answer.  Connections that the server holds (a request whose handler
//   has not answered yet, an open event stream) may take no more than three
//   quarters of the places: a quarter (at least one) is kept for new
//   clients, and an event stream asked for beyond that is answered 503.  When
//   no connection is stuck on its client, a new one is closed at once;
// - a request without a Host header, or with more than one, is refused (400),
//   and one whose Host names another site (421), so that a foreign page
//   that rebinds its name to this address reads nothing;
// - whatever the client's bytes make the server's code throw closes that
//   connection and is counted (faults()); nothing a client sends ends the
//   server's thread.
//
// Routes are a method, a path and a handler; a path may hold one "{}"
// segment, handed to the handler decoded.  Handlers run on the server's
// thread and must not block: they answer at once or later (from the server's
// thread, see poster()), or turn the connection into an event stream.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vxhost {

struct HttpLimits {
    std::size_t headerBytes = 16 * 1024;  // request line and headers together
    std::size_t bodyBytes = 64 * 1024;
    // From the moment a connection waits for a request to its last byte:
    // also how long an idle connection stays open.
    std::chrono::milliseconds requestDeadline {10000};
    // How long a response, or a part of an event stream, may take to be sent.
    std::chrono::milliseconds sendDeadline {15000};
    std::size_t connections = 256;  // open at once; see above for who makes room
};

struct HttpRequest {
    std::string method;
    std::string path;   // without the query
    std::string param;  // the "{}" segment of the route, decoded
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;

    // The value of a header (names compare without case); empty when absent.
    std::string_view header(std::string_view name) const;
};

struct HttpResponse {
    int status = 200;
    std::string contentType;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};
HttpResponse jsonResponse(int status, std::string body);

// An open event stream, fed from the server's thread.  A stream that cannot
// keep up (more than the given bytes waiting) is closed.
class HttpStream {
public:
    virtual ~HttpStream() = default;
    // Queues shared text to send; false when the stream is closed, or was
    // closed now because more than `maxQueued` bytes would wait.
    virtual bool send(std::shared_ptr<const std::string> text, std::size_t maxQueued) = 0;
    virtual bool closed() const = 0;
    virtual void close() = 0;
};

// One request being answered.  Answer it once; an answer after the client
// went away is dropped.
class HttpExchange {
public:
    virtual ~HttpExchange() = default;
    virtual const HttpRequest& request() const = 0;
    virtual void respond(HttpResponse response) = 0;
    // Answers with a text/event-stream that stays open, starting with `first`;
    // null when the client has gone.
    virtual std::shared_ptr<HttpStream> openStream(std::string first) = 0;
};

using HttpHandler = std::function<void(const std::shared_ptr<HttpExchange>&)>;

class HttpServer {
public:
    // Binds host:port (port 0: any free one); throws std::runtime_error when
    // it cannot, the message starting with `option`, the option or section
    // that gave the address ("--metrics").  `hostNames`: names besides the
    // bound address, 127.0.0.1, localhost and [::1] that the Host header may
    // give (with the port, or without it when the port is 80; a name given
    // with a port must match as given); `namesSetting` what gives them
    // ("[web] hosts"), which the answer to another name points to ("" for
    // none).
    HttpServer(std::string option, const std::string& host, int port, HttpLimits limits,
               std::vector<std::string> hostNames, std::string namesSetting);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Before start().
    void route(std::string method, std::string path, HttpHandler handler);
    void get(std::string path, HttpHandler handler) { route("GET", std::move(path), std::move(handler)); }
    void post(std::string path, HttpHandler handler) { route("POST", std::move(path), std::move(handler)); }
    // Headers every answer carries.
    void defaultHeader(std::string name, std::string value);
    // Runs `tick` on the server's thread every `period` (before start()).
    void every(std::chrono::milliseconds period, std::function<void()> tick);
    // Runs `work` once on the server's thread after `delay` (from its thread).
    void after(std::chrono::milliseconds delay, std::function<void()> work);

    // Starts the server's thread.
    void start();
    // Closes every connection and ends the thread (also done by the destructor).
    void stop();

    // Something that runs work on the server's thread, from any thread, also
    // after the server is gone (the work is then dropped); false when dropped.
    using Poster = std::function<bool(std::function<void()>)>;
    Poster poster() const;

    int port() const;
    std::size_t connections() const;  // open now (for tests)
    // Faults caught on the server's thread so far: each closed the connection
    // whose bytes led to it.
    std::size_t faults() const;

    struct Impl;  // the listener, the connections and the thread

private:
    std::shared_ptr<Impl> impl_;
};

// Whether a Host header value names this server: `allowed` as HttpServer
// keeps them ("name:port", lower case), and the connection's own address.
bool hostAllowed(std::string_view host, const std::vector<std::string>& allowed, std::string_view localAddress, int port);

}  // namespace vxhost
