// `--http ADDR:PORT`: the live web view.  An HTTP server on a thread of its
// own (http_server.h) serves one page (built into vxhost), the JSON endpoints
// and the event streams.  It listens to the run's ports (listener()): a poll
// only leaves a copy in the inbox and goes on; the view's thread takes what
// came a few times a second, keeps it, and sends every stream one batch of
// it.  Writes from the page go to the writer (the run's submit), which runs
// them on the port's own thread between two polls; they need the file's
// consent (web_writes = yes) and the token printed at start-up.
//
//   GET  /                          the page
//   GET  /metrics                   the run's metrics, Prometheus text (metrics_text.h)
//   GET  /api/ports                 every port: line, cycle, scan methods' results, counts and times
//   GET  /api/ports/<port>/values   the values stored so far, the last cycle's changes marked, and
//                                   the port's points (name, type, unit, description, value,
//                                   quality, last good time, reason)
//   GET  /api/events                text/event-stream: "snapshot" (the ports with their values
//                                   and points), then batches of "poll" (with the scan method's
//                                   points as they are now), "cycle", "trace", "skipped", "write"
//                                   and "line" records
//   POST /api/ports/<port>/write    {"write":"bit"|"word"|"block", "station", "address", "value",
//                                   "kind", "mode", "trailing", "data", "size", "type"} with
//                                   header X-Vxhost-Token
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http_server.h"
#include "listener.h"
#include "port_handle.h"
#include "run.h"
#include "web_inbox.h"
#include "web_state.h"
#include "web_streams.h"
#include "write.h"

namespace vxhost {

struct WebAddress {
    std::string host = "127.0.0.1";
    int port = 0;  // 0: any free port
};
// "PORT", ":PORT", "HOST:PORT" or "[V6ADDR]:PORT"; the host is 127.0.0.1 unless
// given.  Throws std::invalid_argument with the reason.
WebAddress parseWebAddress(std::string_view text);

// A write asked for through the page, checked by the rules every face uses
// (write.h) of the port's plug-in.
using WebWriteRequest = WriteRequest;
// Parses the body of a write request; throws std::invalid_argument with the reason.
WebWriteRequest parseWebWrite(std::string_view body, const WriteChecker& rules);

// Carries a write to the port and calls `done` once with what became of it,
// from any thread.  A `done` dropped uncalled means the write was not
// carried out.
using WebWriteDone = std::function<void(WriteAnswer)>;
using WebWriter = std::function<void(PortHandle& port, WebWriteRequest request, WebWriteDone done)>;

// Another face's document the view serves (the metrics at /metrics); none: 503.
using WebDocument = std::function<std::optional<FaceDocument>()>;

struct WebSettings {
    WebAddress address;
    std::vector<std::string> hostNames;  // names the Host header may give besides the built-in ones
    HttpLimits http;
    StreamLimits streams;
    std::chrono::milliseconds batch {150};   // how often the streams are sent what came
    std::chrono::milliseconds ping {15000};  // a comment line on a quiet stream
    WebDocument metrics;
};

class WebView {
public:
    // Binds the address and starts serving; throws std::runtime_error when
    // the address cannot be bound.
    WebView(std::vector<PortHandle*> ports, WebWriter writer, const WebSettings& settings);
    ~WebView();
    WebView(const WebView&) = delete;
    WebView& operator=(const WebView&) = delete;

    // The address it serves, e.g. "http://127.0.0.1:8080/".
    std::string url() const;
    int port() const { return server_.port(); }
    // The token a write must carry.
    const std::string& token() const { return token_; }
    bool writesEnabled() const;
    std::size_t droppedClients() const { return dropped_.load(); }
    std::size_t streamClients() const { return streamCount_.load(); }
    std::size_t connections() const { return server_.connections(); }

    // Ends the streams and the server (also done by the destructor).
    void stop();

    // A reload changed the ports: the view shows these from now on, and
    // every open page gets a new snapshot.  Done on the view's thread;
    // returns once it is done, so that no write reaches a port that is not
    // among them after it.
    void replacePorts(std::vector<PortHandle*> ports);

    // What the view hears of each port it shows: each event is one copy into
    // the inbox.
    Listener& listener() { return listener_; }

private:
    class InboxListener final : public Listener {
    public:
        explicit InboxListener(WebInbox& inbox) : inbox_(inbox) {}
        void polled(const PortHandle& port, const PollReport& poll, std::string_view) override { inbox_.poll(port, poll); }
        void cycled(const PortHandle& port, const CycleReport& cycle) override { inbox_.cycle(port, cycle); }
        void wrote(const PortHandle& port, const WriteReport& write) override { inbox_.write(port, write); }
        void traced(const PortHandle&, const TraceFrame& frame) override { inbox_.frame(frame); }
        void lineChanged(const PortHandle& port, const LineEvent& line) override { inbox_.line(port, line); }
        bool wantsTraffic() const override { return true; }

    private:
        WebInbox& inbox_;
    };

    void routes();
    // On the view's thread: takes in what came and sends it to the streams.
    void catchUp();
    void openStream(const std::shared_ptr<HttpExchange>& exchange);
    void write(const std::shared_ptr<HttpExchange>& exchange);

    WebSettings settings_;
    WebWriter writer_;
    std::string token_;
    WebInbox inbox_;
    InboxListener listener_ {inbox_};
    // The view's thread only:
    WebState state_;
    WebArrivals arrivals_;
    EventStreams streams_;
    std::chrono::steady_clock::time_point lastSent_ {};
    std::atomic<std::size_t> streamCount_ {0};
    std::atomic<std::size_t> dropped_ {0};
    HttpServer server_;  // last: stopped before the rest goes
};

}  // namespace vxhost
