#include "http_server.h"

#include <linux/sockios.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <deque>
#include <list>
#include <optional>
#include <stdexcept>
#include <thread>

#include "http_request_parser.h"

namespace vxhost {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// "%41" as 'A'; nullopt for a '%' not followed by two hex digits.
std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
            return std::nullopt;
        out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
        i += 2;
    }
    return out;
}

std::vector<std::string_view> segments(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 1;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// A name of the server as the Host header gives it: IPv6 addresses in brackets.
std::string hostForm(std::string_view address) {
    if (std::count(address.begin(), address.end(), ':') > 1 && address.front() != '[') return "[" + std::string(address) + "]";
    return std::string(address);
}

bool hasPort(std::string_view name) {
    std::size_t colon = name.rfind(':');
    if (colon == std::string_view::npos || colon + 1 == name.size()) return false;
    if (name.substr(colon + 1).find_first_not_of("0123456789") != std::string_view::npos) return false;
    std::size_t bracket = name.rfind(']');
    return bracket == std::string_view::npos ? name.find(':') == colon : bracket < colon;
}

// The server's thread leaves SIGINT and SIGTERM to the host's watcher.
void blockSignalsInThisThread() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::string errorJson(std::string_view text) {
    std::string out = "{\"error\":\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"}";
}

constexpr std::chrono::milliseconds kLinger {1000};
constexpr std::size_t kLingerBytes = 1 << 20;
constexpr std::size_t kReadBytes = 65536;
// How often a connection whose last answer has not gone looks again, at first and at most.
constexpr std::chrono::milliseconds kSentPoll {5};
constexpr std::chrono::milliseconds kSentPollMax {200};

// Places kept for new clients, which answers under way and event streams may not take.
std::size_t reservedPlaces(std::size_t connections) { return connections < 2 ? 0 : std::max<std::size_t>(1, connections / 4); }

struct Route {
    std::string method;
    std::vector<std::string> parts;  // "{}" for the parameter
    HttpHandler handler;
};

}  // namespace

std::string_view HttpRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (key.size() == name.size() && lower(key) == lower(name)) return value;
    return {};
}

HttpResponse jsonResponse(int status, std::string body) {
    return HttpResponse {status, "application/json", std::move(body), {{"Cache-Control", "no-store"}}};
}

bool hostAllowed(std::string_view host, const std::vector<std::string>& allowed, std::string_view localAddress, int port) {
    std::string given = lower(host);
    if (given.empty()) return false;
    if (std::find(allowed.begin(), allowed.end(), given) != allowed.end()) return true;
    std::string local = lower(hostForm(localAddress));
    return !local.empty() && (given == local + ":" + std::to_string(port) || (port == 80 && given == local));
}

namespace {
class Connection;
}

struct HttpServer::Impl {
    std::string option;  // the option that gave the address, for the messages
    HttpLimits limits;
    std::vector<std::string> allowed;
    std::string namesSetting;  // what gives the names besides the addresses ("[web] hosts")
    std::vector<Route> routes;
    std::vector<std::pair<std::string, std::string>> defaults;
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> ticks;
    std::list<Connection*> connections;  // in the order they came
    std::atomic<std::size_t> open {0};
    std::atomic<std::size_t> faults {0};
    std::atomic<bool> stopped {false};
    int port = 0;
    std::thread thread;
    // Destroyed first: the handlers it still holds end their connections, which
    // leave `connections` above.
    asio::io_context io;
    tcp::acceptor acceptor {io};
    std::vector<std::unique_ptr<asio::steady_timer>> timers;

    void accept();
    void admit(tcp::socket socket);
    void schedule(std::size_t tick);
    void closeAll();
    const Route* find(const HttpRequest& request, std::string& param, bool& pathKnown) const;
    // The places that answers under way and event streams may hold together;
    // the rest are kept for new clients.
    std::size_t heldPlaces() const { return limits.connections - reservedPlaces(limits.connections); }
    std::size_t held() const;
};

namespace {

using Clock = std::chrono::steady_clock;

class Connection final : public HttpStream, public std::enable_shared_from_this<Connection> {
public:
    enum class State {
        WaitingRequest,  // for a request, or for the rest of one
        Answering,       // a handler has the request
        Writing,         // an answer being sent, or the last one not yet gone while a next request waits
        Streaming,       // an event stream
        Lingering,       // after the last answer, until the client closes
        Closed
    };

    Connection(tcp::socket socket, HttpServer::Impl& server)
        : stream_(std::move(socket)),
          server_(server),
          buffer_(server.limits.headerBytes + server.limits.bodyBytes + kReadBytes),
          timer_(stream_.get_executor()) {
        beast::error_code ec;
        auto local = stream_.socket().local_endpoint(ec);
        if (!ec) localAddress_ = local.address().to_string();
        // Without delay: what is not sent at once waits for the client's window.
        stream_.socket().set_option(tcp::no_delay(true), ec);
        place_ = server_.connections.insert(server_.connections.end(), this);
        ++server_.open;
    }
    ~Connection() override {
        server_.connections.erase(place_);
        if (state_ != State::Closed) --server_.open;
    }

    State state() const { return state_; }
    // Whether the connection waits on its client: for a request, for an
    // answer or a part of its stream to be taken, or to close.
    bool stuck() const {
        return state_ == State::WaitingRequest || state_ == State::Writing || state_ == State::Lingering ||
               (state_ == State::Streaming && !queue_.empty());
    }
    bool held() const { return state_ == State::Answering || state_ == State::Streaming; }
    Clock::time_point since() const { return since_; }

    void readRequest() {
        state_ = State::WaitingRequest;
        since_ = Clock::now();
        parser_.emplace(server_.limits.headerBytes, server_.limits.bodyBytes);
        stream_.expires_after(server_.limits.requestDeadline);
        guarded([this] { parse(); });
    }

    void respond(HttpResponse r, bool keepAlive) {
        if (state_ != State::Answering) return;
        auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(r.status), version_);
        for (const auto& [name, value] : server_.defaults) res->set(name, value);
        for (const auto& [name, value] : r.headers) res->set(name, value);
        if (!r.contentType.empty()) res->set(http::field::content_type, r.contentType);
        res->body() = std::move(r.body);
        res->keep_alive(keepAlive && keepAlive_);
        res->prepare_payload();
        state_ = State::Writing;
        since_ = Clock::now();
        stream_.expires_after(server_.limits.sendDeadline);
        http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, std::size_t) {
            self->guarded([&] {
                if (self->state_ == State::Closed) return;
                if (ec) return self->close();
                if (!res->keep_alive()) return self->linger();
                self->readRequest();
            });
        });
    }

    std::shared_ptr<HttpStream> openStream(std::string first) {
        if (state_ != State::Answering) return nullptr;
        if (server_.held() > server_.heldPlaces()) {
            respond(jsonResponse(503, errorJson("the server is busy; try again later")), false);
            return nullptr;
        }
        state_ = State::Streaming;
        std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\nConnection: close\r\n";
        for (const auto& [name, value] : server_.defaults) head += name + ": " + value + "\r\n";
        head += "\r\n";
        send(std::make_shared<const std::string>(head + first), SIZE_MAX);
        watchStream();
        return shared_from_this();
    }

    // HttpStream
    bool send(std::shared_ptr<const std::string> text, std::size_t maxQueued) override {
        if (state_ != State::Streaming) return false;
        if (!queue_.empty() && queued_ + text->size() > maxQueued) {
            close();
            return false;
        }
        queued_ += text->size();
        queue_.push_back(std::move(text));
        if (queue_.size() == 1) {
            since_ = Clock::now();
            writeNext();
        }
        return true;
    }
    bool closed() const override { return state_ == State::Closed; }
    void close() override {
        if (state_ == State::Closed) return;
        state_ = State::Closed;
        --server_.open;
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
        stream_.close();
        timer_.cancel();
        queue_.clear();
        queued_ = 0;
    }

private:
    // Runs work on what the client sent: whatever it throws closes this
    // connection alone, and is counted.
    template <class Work>
    void guarded(Work&& work) {
        try {
            work();
        } catch (...) {
            ++server_.faults;
            close();
        }
    }

    // Hands what the buffer holds to the parser, and reads more while it needs more.
    void parse() {
        beast::error_code ec;
        while (!parser_->is_done() && buffer_.size() > 0) {
            std::size_t used = parser_->put(buffer_.data(), ec);
            buffer_.consume(used);
            if (ec == http::error::need_more) ec = {};
            if (ec || used == 0) break;
        }
        if (ec) return refuse(ec);
        if (parser_->is_done()) return requestRead();
        std::size_t room = buffer_.max_size() - buffer_.size();
        if (room == 0) return refuse(http::error::buffer_overflow);
        stream_.async_read_some(buffer_.prepare(std::min(room, kReadBytes)),
                                [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                    self->guarded([&] { self->received(ec, n); });
                                });
    }

    void received(beast::error_code ec, std::size_t n) {
        if (state_ == State::Closed) return;
        buffer_.commit(n);
        if (ec == asio::error::eof && parser_->got_some()) {
            beast::error_code cut;
            parser_->put_eof(cut);
            if (!cut) return requestRead();
            return refuse(cut);
        }
        if (ec) return close();  // closed, reset, or out of time
        parse();
    }

    // A request that cannot be read: answered when it is the client's fault.
    void refuse(beast::error_code ec) {
        if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
            return fail(431, std::string(parser_->is_header_done() ? "the request head with its trailer fields"
                                                                   : "the request head") +
                                 " is longer than " + std::to_string(server_.limits.headerBytes) + " bytes");
        if (ec == http::error::body_limit)
            return fail(413, "the request body is longer than " + std::to_string(server_.limits.bodyBytes) + " bytes");
        if (ec.category() == make_error_code(http::error::bad_target).category() && ec != http::error::partial_message)
            return fail(400, "not an HTTP request");
        close();
    }

    void fail(int status, const std::string& text) {
        state_ = State::Answering;
        stream_.expires_never();
        version_ = 11;
        respond(jsonResponse(status, errorJson(text)), false);
    }

    // A next request is answered once the last answer has gone to the client:
    // one that sends requests and reads no answers waits, and is given up at
    // the send deadline.
    void requestRead() {
        stream_.expires_never();
        if (unsentBytes() == 0) return handle();
        state_ = State::Writing;
        since_ = Clock::now();
        awaitSent(kSentPoll);
    }

    void awaitSent(std::chrono::milliseconds step) {
        if (Clock::now() - since_ >= server_.limits.sendDeadline) return close();
        timer_.expires_after(step);
        timer_.async_wait([self = shared_from_this(), step](beast::error_code ec) {
            self->guarded([&] {
                if (ec || self->state_ != State::Writing) return;
                if (self->unsentBytes() > 0) return self->awaitSent(std::min(step * 2, kSentPollMax));
                self->handle();
            });
        });
    }

    // Bytes of answers the socket holds that the client's window has not let go.
    int unsentBytes() {
        int n = 0;
        if (::ioctl(stream_.socket().native_handle(), SIOCOUTQNSD, &n) != 0) return 0;
        return n;
    }

    void handle() {
        state_ = State::Answering;
        version_ = parser_->version();
        keepAlive_ = parser_->keep_alive();
        std::size_t hostFields = parser_->hostFields();
        auto request = std::make_shared<HttpRequest>(std::move(parser_->request()));
        parser_.reset();
        request->path.erase(std::min(request->path.find('?'), request->path.size()));
        std::string host(request->header("Host"));
        if (hostFields == 0) return respond(jsonResponse(400, errorJson("a request needs a Host header")), false);
        if (hostFields > 1) return respond(jsonResponse(400, errorJson("a request has one Host header, not more")), false);
        if (!hostAllowed(host, server_.allowed, localAddress_, server_.port))
            return respond(jsonResponse(421, errorJson("this server does not answer for the host '" + host + "'" +
                                                       (server_.namesSetting.empty()
                                                            ? ""
                                                            : ": to reach it by that name, add the name to " +
                                                                  server_.namesSetting))),
                           false);
        bool pathKnown = false;
        const Route* route = server_.find(*request, request->param, pathKnown);
        if (!route) {
            if (pathKnown) return respond(jsonResponse(405, errorJson(request->method + " is not served here")), true);
            return respond(jsonResponse(404, errorJson("no such page: " + request->path)), true);
        }
        // Kept here while the handler runs, so that one that throws leaves
        // the connection closed rather than answered.
        auto exchange = std::make_shared<Exchange>(shared_from_this(), std::move(request));
        guarded([&] { route->handler(exchange); });
    }

    // After a last answer: no more to send, and what the client still sends
    // is read and thrown away for a moment, so that the answer reaches it
    // rather than a reset.
    void linger() {
        state_ = State::Lingering;
        since_ = Clock::now();
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        stream_.expires_after(kLinger);
        drain();
    }
    void drain() {
        stream_.async_read_some(asio::buffer(sink_), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
            if (self->state_ == State::Closed) return;
            self->drained_ += n;
            if (ec || self->drained_ > kLingerBytes) return self->close();
            self->drain();
        });
    }

    // The browser sends nothing more on a stream; a read that ends tells that
    // it went away, and what it sends all the same is dropped.
    void watchStream() {
        stream_.socket().async_read_some(asio::buffer(sink_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (self->state_ == State::Closed) return;
            if (ec) return self->close();
            self->watchStream();
        });
    }

    void writeNext() {
        stream_.expires_after(server_.limits.sendDeadline);
        asio::async_write(stream_, asio::buffer(*queue_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (self->state_ == State::Closed) return;
            if (ec) return self->close();
            self->queued_ -= self->queue_.front()->size();
            self->queue_.pop_front();
            if (self->queue_.empty())
                self->stream_.expires_never();
            else
                self->writeNext();
        });
    }

    // Holds the connection until it is answered.
    class Exchange final : public HttpExchange {
    public:
        Exchange(std::shared_ptr<Connection> connection, std::shared_ptr<HttpRequest> request)
            : connection_(std::move(connection)), request_(std::move(request)) {}
        ~Exchange() override { respond(jsonResponse(500, errorJson("the request was not answered"))); }
        const HttpRequest& request() const override { return *request_; }
        void respond(HttpResponse response) override {
            if (auto c = std::move(connection_)) c->respond(std::move(response), true);
        }
        std::shared_ptr<HttpStream> openStream(std::string first) override {
            auto c = std::move(connection_);
            return c ? c->openStream(std::move(first)) : nullptr;
        }

    private:
        std::shared_ptr<Connection> connection_;
        std::shared_ptr<HttpRequest> request_;
    };

    beast::tcp_stream stream_;
    HttpServer::Impl& server_;
    std::list<Connection*>::iterator place_;
    std::string localAddress_;
    beast::flat_buffer buffer_;
    asio::steady_timer timer_;
    std::optional<HttpRequestParser> parser_;
    State state_ = State::WaitingRequest;
    Clock::time_point since_ {};
    unsigned version_ = 11;
    bool keepAlive_ = true;
    std::deque<std::shared_ptr<const std::string>> queue_;
    std::size_t queued_ = 0;
    std::size_t drained_ = 0;
    char sink_[4096] {};
};

}  // namespace

std::size_t HttpServer::Impl::held() const {
    return static_cast<std::size_t>(std::count_if(connections.begin(), connections.end(), [](const Connection* c) { return c->held(); }));
}

void HttpServer::Impl::accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (stopped.load()) return;
        if (!ec) admit(std::move(socket));
        accept();
    });
}

void HttpServer::Impl::admit(tcp::socket socket) {
    if (open.load() >= limits.connections) {
        // The connection that has waited longest on its client makes room;
        // with none waiting (all answering or streaming) the newcomer is refused.
        Connection* oldest = nullptr;
        for (Connection* s : connections)
            if (s->stuck() && (!oldest || s->since() < oldest->since())) oldest = s;
        if (!oldest) {
            beast::error_code ignored;
            socket.close(ignored);
            return;
        }
        oldest->close();
    }
    std::make_shared<Connection>(std::move(socket), *this)->readRequest();
}

void HttpServer::Impl::schedule(std::size_t tick) {
    timers[tick]->expires_after(ticks[tick].first);
    timers[tick]->async_wait([this, tick](beast::error_code ec) {
        if (ec || stopped.load()) return;
        try {
            ticks[tick].second();
        } catch (...) {
            ++faults;
        }
        schedule(tick);
    });
}

void HttpServer::Impl::closeAll() {
    beast::error_code ignored;
    acceptor.close(ignored);
    for (auto& t : timers) t->cancel();
    std::vector<Connection*> all(connections.begin(), connections.end());
    for (Connection* s : all) s->close();
}

const Route* HttpServer::Impl::find(const HttpRequest& request, std::string& param, bool& pathKnown) const {
    std::vector<std::string_view> parts = segments(request.path);
    for (const Route& r : routes) {
        if (r.parts.size() != parts.size()) continue;
        std::optional<std::string> value;
        bool match = true;
        for (std::size_t i = 0; i < parts.size() && match; ++i) {
            if (r.parts[i] == "{}") {
                value = percentDecoded(parts[i]);
                match = value && !value->empty();
            } else {
                match = r.parts[i] == parts[i];
            }
        }
        if (!match) continue;
        pathKnown = true;
        if (r.method != request.method) continue;
        param = value.value_or("");
        return &r;
    }
    return nullptr;
}

HttpServer::HttpServer(std::string option, const std::string& host, int port, HttpLimits limits,
                       std::vector<std::string> hostNames, std::string namesSetting)
    : impl_(std::make_shared<Impl>()) {
    impl_->option = std::move(option);
    impl_->namesSetting = std::move(namesSetting);
    impl_->limits = limits;
    beast::error_code ec;
    auto address = asio::ip::make_address(host == "localhost" ? "127.0.0.1" : host, ec);
    if (ec) throw std::runtime_error(impl_->option + ": '" + host + "' is not an IP address");
    tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
    tcp::acceptor& a = impl_->acceptor;
    a.open(endpoint.protocol(), ec);
    if (!ec) a.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) a.bind(endpoint, ec);
    if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) throw std::runtime_error(impl_->option + ": cannot listen on " + host + ":" + std::to_string(port) + ": " + ec.message());
    impl_->port = a.local_endpoint().port();
    std::vector<std::string> names {"127.0.0.1", "localhost", "[::1]"};
    if (!address.is_unspecified()) names.push_back(hostForm(host));
    for (std::string& n : hostNames) names.push_back(hostForm(n));
    for (const std::string& n : names) {
        std::string name = lower(n);
        if (hasPort(name)) {
            impl_->allowed.push_back(name);
            continue;
        }
        impl_->allowed.push_back(name + ":" + std::to_string(impl_->port));
        if (impl_->port == 80) impl_->allowed.push_back(name);
    }
}

HttpServer::~HttpServer() { stop(); }

void HttpServer::route(std::string method, std::string path, HttpHandler handler) {
    std::vector<std::string> parts;
    for (std::string_view s : segments(path)) parts.emplace_back(s);
    impl_->routes.push_back({std::move(method), std::move(parts), std::move(handler)});
}

void HttpServer::defaultHeader(std::string name, std::string value) { impl_->defaults.emplace_back(std::move(name), std::move(value)); }

void HttpServer::every(std::chrono::milliseconds period, std::function<void()> tick) {
    impl_->ticks.emplace_back(period, std::move(tick));
    impl_->timers.push_back(std::make_unique<asio::steady_timer>(impl_->io));
}

void HttpServer::after(std::chrono::milliseconds delay, std::function<void()> work) {
    auto timer = std::make_shared<asio::steady_timer>(impl_->io, delay);
    Impl* impl = impl_.get();
    timer->async_wait([timer, impl, work = std::move(work)](beast::error_code ec) {
        if (!ec && !impl->stopped.load()) work();
    });
}

void HttpServer::start() {
    Impl* impl = impl_.get();
    impl->accept();
    for (std::size_t i = 0; i < impl->ticks.size(); ++i) impl->schedule(i);
    impl->thread = std::thread([impl] {
        blockSignalsInThisThread();
        pthread_setname_np(pthread_self(), "vxhost-web");  // as ps and top show it
        // A fault on the server's thread that no connection caught is
        // counted, and the server goes on.
        for (;;) {
            try {
                impl->io.run();
                return;
            } catch (...) {
                ++impl->faults;
            }
        }
    });
}

void HttpServer::stop() {
    if (!impl_->thread.joinable()) return;
    Impl* impl = impl_.get();
    asio::post(impl->io, [impl] {
        impl->stopped = true;
        impl->closeAll();
        impl->io.stop();
    });
    impl->thread.join();
}

HttpServer::Poster HttpServer::poster() const {
    std::weak_ptr<Impl> weak = impl_;
    return [weak](std::function<void()> work) {
        auto impl = weak.lock();
        if (!impl || impl->stopped.load()) return false;
        asio::post(impl->io, std::move(work));
        return true;
    };
}

int HttpServer::port() const { return impl_->port; }

std::size_t HttpServer::connections() const { return impl_->open.load(); }

std::size_t HttpServer::faults() const { return impl_->faults.load(); }

}  // namespace vxhost
