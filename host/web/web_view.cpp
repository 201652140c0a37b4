#include "web_view.h"

#include <pthread.h>
#include <signal.h>

#include <httplib.h>

#include <cmath>
#include <stdexcept>
#include <thread>

#include "format.h"
#include "json_line.h"
#include "web_page.h"
#include "web_token.h"

namespace vxhost {
namespace {

constexpr std::string_view kTokenHeader = "X-Vxhost-Token";
constexpr std::size_t kMaxRequestBody = 64 * 1024;
// Threads of the server beyond one per stream, for the page and the endpoints.
constexpr std::size_t kSpareServerThreads = 8;
// How long a browser waits before it opens a dropped stream again.
constexpr int kStreamRetryMs = 1000;

void sendJson(httplib::Response& res, int status, const WebJson& body) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(dumpJson(body), "application/json");
}

void sendError(httplib::Response& res, int status, const std::string& text) {
    sendJson(res, status, WebJson {{"error", text}});
}

// The server's threads leave SIGINT and SIGTERM to the host's watcher, and
// take a closed connection as a failed send rather than a SIGPIPE.
void blockSignalsInThisThread() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace

WebAddress parseWebAddress(std::string_view text) {
    WebAddress a;
    std::string_view portText = text;
    auto colon = text.rfind(':');
    if (colon != std::string_view::npos) {
        std::string_view host = text.substr(0, colon);
        portText = text.substr(colon + 1);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
        if (!host.empty()) a.host = std::string(host);
    }
    int port = -1;
    if (!portText.empty() && portText.size() <= 5 && portText.find_first_not_of("0123456789") == std::string_view::npos)
        port = std::stoi(std::string(portText));
    if (port < 0 || port > 65535)
        throw std::invalid_argument("--http '" + std::string(text) + "': give PORT or ADDRESS:PORT, the port 0 … 65535");
    a.port = port;
    return a;
}

WebWriteRequest parseWebWrite(std::string_view body, const WriteTarget& target) {
    JsonWrite w = parseWriteJson(body, target);
    if (!w.request) throw std::invalid_argument(w.error);
    return std::move(*w.request);
}

WebJson webWriteJson(const WriteReport& w) {
    return WebJson {{"port", w.port},
                    {"write", w.what},
                    {"result", w.result},
                    {"meaning", resultMeaning(w.result)},
                    {"error", resultHasErrorText(w.result) ? WebJson(w.error) : WebJson(nullptr)},
                    {"warning", w.warning.empty() ? WebJson(nullptr) : WebJson(w.warning)}};
}

struct WebView::Server {
    httplib::Server http;
    std::thread thread;
    std::string host;
    int port = 0;
};

WebView::WebView(std::vector<WebPortInfo> ports, WebWriter writer, const WebSettings& settings)
    : settings_(settings),
      writer_(std::move(writer)),
      token_(makeWebToken()),
      state_(std::move(ports)),
      streams_(settings.streams),
      server_(std::make_unique<Server>()) {
    httplib::Server& http = server_->http;
    std::size_t threads = settings_.streams.clients + kSpareServerThreads;
    http.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    http.set_payload_max_length(kMaxRequestBody);
    http.set_keep_alive_timeout(2);
    http.set_read_timeout(5);
    http.set_write_timeout(5);
    http.set_default_headers({{"X-Content-Type-Options", "nosniff"}, {"Referrer-Policy", "no-referrer"}});

    http.Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_header("Content-Security-Policy",
                       "default-src 'self'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; frame-ancestors 'none'");
        res.set_content(std::string(webPage()), "text/html; charset=utf-8");
    });

    http.Get("/favicon.ico", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });

    http.Get("/api/ports", [this](const httplib::Request&, httplib::Response& res) {
        WebJson ports;
        {
            std::lock_guard lock(mutex_);
            ports = state_.portsJson();
        }
        sendJson(res, 200, ports);
    });

    http.Get(R"(/api/ports/([^/]+)/values)", [this](const httplib::Request& req, httplib::Response& res) {
        std::optional<WebJson> values;
        {
            std::lock_guard lock(mutex_);
            values = state_.valuesJson(req.matches[1].str());
        }
        if (!values) return sendError(res, 404, "no port named '" + req.matches[1].str() + "'");
        sendJson(res, 200, *values);
    });

    http.Get("/api/events", [this](const httplib::Request&, httplib::Response& res) {
        WebJson snapshot;
        std::shared_ptr<EventStreams::Client> client;
        {
            std::lock_guard lock(mutex_);
            client = streams_.open();
            if (client) snapshot = state_.snapshotJson();
        }
        if (!client) return sendError(res, 503, "too many event streams open");
        auto first = std::make_shared<std::string>("retry: " + std::to_string(kStreamRetryMs) + "\n" +
                                                   streamEvent("snapshot", dumpJson(snapshot)));
        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, client, first](std::size_t, httplib::DataSink& sink) {
                if (!first->empty()) {
                    bool ok = sink.write(first->data(), first->size());
                    first->clear();
                    return ok;
                }
                auto events = streams_.take(*client, settings_.ping);
                if (!events) return false;  // dropped or shut down: the stream ends
                if (events->empty()) {
                    static constexpr std::string_view kPing = ": ping\n\n";
                    return sink.write(kPing.data(), kPing.size());
                }
                for (const std::string& e : *events)
                    if (!sink.write(e.data(), e.size())) return false;
                return true;
            },
            [this, client](bool) { streams_.close(*client); });
    });

    http.Post(R"(/api/ports/([^/]+)/write)", [this](const httplib::Request& req, httplib::Response& res) {
        std::string name = req.matches[1].str();
        const WebPortInfo* port = state_.findPort(name);  // the ports are fixed for the run
        if (!port) return sendError(res, 404, "no port named '" + name + "'");
        if (!tokenMatches(req.get_header_value(std::string(kTokenHeader)), token_))
            return sendError(res, 403, "a write needs the token vxhost printed at start-up (header X-Vxhost-Token)");
        if (!port->writes)
            return sendError(res, 403, "writes to port " + name + " are not enabled: its section needs web_writes = yes");
        WebWriteRequest request;
        try {
            request = parseWebWrite(req.body, port->target);
        } catch (const std::invalid_argument& e) {
            return sendError(res, 400, e.what());
        }
        std::future<WriteReport> done = writer_(name, request);
        auto deadline = std::chrono::steady_clock::now() + settings_.writeWait;
        while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
            if (!server_->http.is_running() || std::chrono::steady_clock::now() > deadline)
                return sendError(res, 503, "port " + name + " did not carry out the write in time; it may still run");
        }
        try {
            sendJson(res, 200, webWriteJson(done.get()));
        } catch (const std::future_error&) {
            sendError(res, 503, "port " + name + " is no longer polled; the write was not carried out");
        }
    });

    server_->host = settings_.address.host;
    int bound = settings_.address.port == 0 ? http.bind_to_any_port(server_->host)
                                            : (http.bind_to_port(server_->host, settings_.address.port) ? settings_.address.port : -1);
    if (bound <= 0)
        throw std::runtime_error("--http: cannot listen on " + server_->host + ":" + std::to_string(settings_.address.port));
    server_->port = bound;
    server_->thread = std::thread([this] {
        blockSignalsInThisThread();
        server_->http.listen_after_bind();
    });
}

WebView::~WebView() { stop(); }

void WebView::stop() {
    streams_.shutdown();
    if (server_->thread.joinable()) {
        server_->http.stop();
        server_->thread.join();
    }
}

std::string WebView::url() const {
    bool v6 = server_->host.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + server_->host + "]" : server_->host) + ":" + std::to_string(server_->port) + "/";
}

int WebView::port() const { return server_->port; }

bool WebView::writesEnabled() const {
    for (const WebPortInfo& p : state_.ports())
        if (p.writes) return true;
    return false;
}

void WebView::publish(std::string_view name, const std::string& data, const std::function<void(WebState&)>& apply) {
    std::string event = streamEvent(name, data);
    std::lock_guard lock(mutex_);
    if (apply) apply(state_);
    streams_.publish(event);
}

void WebView::pollDone(const PollReport& poll) {
    publish("poll", formatPollJson(poll), [&](WebState& s) { s.applyPoll(poll); });
}

void WebView::cycleDone(const CycleReport& cycle) {
    WebJson j {{"port", cycle.port}, {"no", cycle.portNumber}, {"cycle", cycle.cycle}, {"time", formatTime(cycle.time)},
               {"polls", cycle.polls.size()}};
    publish("cycle", dumpJson(j), nullptr);
}

void WebView::traced(const TraceFrame& frame) {
    WebJson j = webTraceJson(frame);
    std::string data = dumpJson(j);
    publish("trace", data, [&](WebState& s) { s.applyTrace(std::move(j)); });
}

void WebView::writeDone(const WriteReport& write) { publish("write", dumpJson(webWriteJson(write)), nullptr); }

void WebView::lineChanged(const LineEvent& line) {
    WebJson j {{"port", line.port}, {"open", line.open}, {"text", line.text}};
    publish("line", dumpJson(j), [&](WebState& s) { s.applyLine(line); });
}

}  // namespace vxhost
