#include "web_view.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <future>
#include <stdexcept>

#include "forms.h"
#include "listen_address.h"
#include "web_page.h"
#include "web_token.h"

namespace vxhost {
namespace {

constexpr std::string_view kTokenHeader = "X-Vxhost-Token";
// How long a browser waits before it opens a dropped stream again.
constexpr int kStreamRetryMs = 1000;

HttpResponse jsonAnswer(int status, const WebJson& body) { return jsonResponse(status, dumpJson(body)); }
HttpResponse errorAnswer(int status, const std::string& text) { return jsonAnswer(status, WebJson {{"error", text}}); }

}  // namespace

WebAddress parseWebAddress(std::string_view text) {
    // The form every listening face takes; the words are --http's.
    try {
        ListenAddress a = parseListenAddress(text);
        return WebAddress {a.host, a.port};
    } catch (const std::invalid_argument&) {
        throw std::invalid_argument("--http '" + std::string(text) + "': give PORT or ADDRESS:PORT, the port 0 … 65535");
    }
}

WebWriteRequest parseWebWrite(std::string_view body, const WriteChecker& rules) {
    JsonWrite w = rules.checkJson(body);
    if (!w.request) throw std::invalid_argument(w.error);
    return std::move(*w.request);
}

WebView::WebView(std::vector<PortHandle*> ports, WebWriter writer, const WebSettings& settings)
    : settings_(settings),
      writer_(std::move(writer)),
      token_(makeWebToken()),
      state_(std::move(ports)),
      streams_(settings.streams),
      server_("--http", settings.address.host, settings.address.port, settings.http, settings.hostNames, "[web] hosts") {
    server_.defaultHeader("X-Content-Type-Options", "nosniff");
    server_.defaultHeader("Referrer-Policy", "no-referrer");
    routes();
    server_.every(settings_.batch, [this] { catchUp(); });
    server_.start();
}

WebView::~WebView() {
    stop();
    streams_.closeAll();  // while the server they belong to is there
}

void WebView::stop() { server_.stop(); }

void WebView::routes() {
    server_.get("/", [](const std::shared_ptr<HttpExchange>& ex) {
        ex->respond({200, "text/html; charset=utf-8", std::string(webPage()),
                     {{"Cache-Control", "no-store"},
                      {"Content-Security-Policy",
                       "default-src 'self'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; frame-ancestors 'none'"}}});
    });
    server_.get("/metrics", [this](const std::shared_ptr<HttpExchange>& ex) {
        std::optional<FaceDocument> metrics = settings_.metrics ? settings_.metrics() : std::nullopt;
        if (!metrics) return ex->respond(errorAnswer(503, "the metrics are not at hand"));
        ex->respond({200, metrics->contentType, std::move(metrics->body), {{"Cache-Control", "no-store"}}});
    });
    server_.get("/favicon.ico", [](const std::shared_ptr<HttpExchange>& ex) { ex->respond({204, "", "", {}}); });
    server_.get("/api/ports", [this](const std::shared_ptr<HttpExchange>& ex) {
        catchUp();
        ex->respond(jsonAnswer(200, state_.portsJson()));
    });
    server_.get("/api/ports/{}/values", [this](const std::shared_ptr<HttpExchange>& ex) {
        catchUp();
        const std::string& name = ex->request().param;
        std::optional<WebJson> values = state_.valuesJson(name);
        ex->respond(values ? jsonAnswer(200, *values) : errorAnswer(404, "no port named '" + name + "'"));
    });
    server_.get("/api/events", [this](const std::shared_ptr<HttpExchange>& ex) { openStream(ex); });
    server_.post("/api/ports/{}/write", [this](const std::shared_ptr<HttpExchange>& ex) { write(ex); });
}

void WebView::catchUp() {
    inbox_.take(arrivals_);
    std::string events;
    bool sending = streams_.clients() > 0;
    state_.apply(arrivals_, sending ? &events : nullptr);
    auto now = std::chrono::steady_clock::now();
    if (sending && events.empty() && now - lastSent_ >= settings_.ping) events = ": ping\n\n";
    if (!events.empty()) {
        streams_.publish(std::move(events));
        lastSent_ = now;
    }
    streamCount_ = streams_.clients();
    dropped_ = streams_.dropped();
}

void WebView::openStream(const std::shared_ptr<HttpExchange>& ex) {
    // What came before the stream opens goes to the others; the snapshot
    // holds it, and the stream has everything after.
    catchUp();
    if (!streams_.roomForOne()) return ex->respond(errorAnswer(503, "too many event streams open"));
    std::string first = "retry: " + std::to_string(kStreamRetryMs) + "\n" + streamEvent("snapshot", dumpJson(state_.snapshotJson()));
    if (auto stream = ex->openStream(std::move(first))) streams_.add(std::move(stream));
    lastSent_ = std::chrono::steady_clock::now();
    streamCount_ = streams_.clients();
}

void WebView::write(const std::shared_ptr<HttpExchange>& ex) {
    const HttpRequest& req = ex->request();
    const std::string& name = req.param;
    PortHandle* port = state_.findPort(name);
    if (!port) return ex->respond(errorAnswer(404, "no port named '" + name + "'"));
    if (!tokenMatches(req.header(kTokenHeader), token_))
        return ex->respond(errorAnswer(403, "a write needs the token vxhost printed at start-up (header X-Vxhost-Token)"));
    if (!webWrites(*port))
        return ex->respond(errorAnswer(403, "writes to port " + name + " are not enabled: its section needs web_writes = yes"));
    WebWriteRequest request;
    try {
        request = parseWebWrite(req.body, port->writes());
    } catch (const std::invalid_argument& e) {
        return ex->respond(errorAnswer(400, e.what()));
    }
    // Answered once, on the view's thread: with the report when the write
    // ran, else with why it did not (in the words of every face), also when
    // the writer dropped it unanswered.
    struct Done {
        Done(HttpServer::Poster p, std::shared_ptr<HttpExchange> e, std::string n)
            : post(std::move(p)), exchange(std::move(e)), port(std::move(n)) {}
        Done(const Done&) = delete;
        HttpServer::Poster post;
        std::shared_ptr<HttpExchange> exchange;
        std::string port;
        bool called = false;
        void deliver(WriteAnswer answer) {
            called = true;
            post([exchange = exchange, answer = std::move(answer)] {
                if (answer.outcome == WriteAnswer::Outcome::Done && !answer.reports.empty())
                    exchange->respond(jsonAnswer(200, webWriteJson(answer.reports.front())));
                else
                    exchange->respond(errorAnswer(503, answer.text));
            });
        }
        ~Done() {
            if (called) return;
            WriteAnswer dropped;
            dropped.text = kPortRemovedText;
            deliver(std::move(dropped));
        }
    };
    auto done = std::make_shared<Done>(server_.poster(), ex, name);
    writer_(*port, std::move(request), [done](WriteAnswer answer) { done->deliver(std::move(answer)); });
}

std::string WebView::url() const {
    const std::string& host = settings_.address.host;
    bool v6 = host.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port()) + "/";
}

void WebView::replacePorts(std::vector<PortHandle*> ports) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> replaced = done->get_future();
    bool posted = server_.poster()([this, done, ports = std::move(ports)]() mutable {
        catchUp();  // what the old set polled still goes out
        state_.replacePorts(std::move(ports));
        if (streams_.clients() > 0) streams_.publish(streamEvent("snapshot", dumpJson(state_.snapshotJson())));
        done->set_value();
    });
    // Work the server drops (it is stopping) breaks the promise: the wait ends too.
    if (posted) replaced.wait();
}

bool WebView::writesEnabled() const {
    for (const PortHandle* p : state_.ports())
        if (webWrites(*p)) return true;
    return false;
}

}  // namespace vxhost
