// `--http ADDR:PORT`: the live web view.  An HTTP server on its own threads
// serves one page (built into vxhost), the JSON endpoints and the event
// stream; it follows the run as a PollObserver, so a poll only hands it a
// copy and goes on.  Writes from the page go to the port's own thread and run
// between two polls; they need the file's consent (web_writes = yes) and the
// token printed at start-up.
//
//   GET  /                          the page
//   GET  /api/ports                 every port: line, cycle, scan methods' results and counts
//   GET  /api/ports/<port>/values   the values stored so far, the last cycle's changes marked
//   GET  /api/events                text/event-stream: "snapshot", then "poll", "cycle",
//                                   "trace", "write" and "line" records
//   POST /api/ports/<port>/write    {"write":"bit"|"word"|"block", "station", "address", "value",
//                                   "kind", "mode", "trailing", "data", "size", "type"} with
//                                   header X-Vxhost-Token
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "poll_observer.h"
#include "web_state.h"
#include "web_streams.h"
#include "write_request.h"

namespace vxhost {

struct WebAddress {
    std::string host = "127.0.0.1";
    int port = 0;  // 0: any free port
};
// "PORT", ":PORT", "HOST:PORT" or "[V6ADDR]:PORT"; the host is 127.0.0.1 unless
// given.  Throws std::invalid_argument with the reason.
WebAddress parseWebAddress(std::string_view text);

// A write asked for through the page, checked by the parser every face uses
// (write_request.h) against the port's plug-in.
using WebWriteRequest = WriteRequest;
// Parses the body of a write request; throws std::invalid_argument with the reason.
WebWriteRequest parseWebWrite(std::string_view body, const WriteTarget& target);

// Carries a write to the named port and gives its report when it has run.
using WebWriter = std::function<std::future<WriteReport>(const std::string& port, const WebWriteRequest& request)>;

// A write record as the stream and the write endpoint give it.
WebJson webWriteJson(const WriteReport& write);

struct WebSettings {
    WebAddress address;
    StreamLimits streams;
    std::chrono::milliseconds ping {15000};  // a comment line on a quiet stream
    std::chrono::milliseconds writeWait {30000};  // longest wait for a port to run a write
};

class WebView final : public PollObserver {
public:
    // Binds the address and starts serving; throws std::runtime_error when
    // the address cannot be bound.
    WebView(std::vector<WebPortInfo> ports, WebWriter writer, const WebSettings& settings);
    ~WebView() override;
    WebView(const WebView&) = delete;
    WebView& operator=(const WebView&) = delete;

    // The address it serves, e.g. "http://127.0.0.1:8080/".
    std::string url() const;
    int port() const;
    // The token a write must carry.
    const std::string& token() const { return token_; }
    bool writesEnabled() const;
    std::size_t droppedClients() const { return streams_.dropped(); }
    std::size_t streamClients() const { return streams_.clients(); }

    // Ends the streams and the server (also done by the destructor).
    void stop();

    // PollObserver
    void pollDone(const PollReport& poll) override;
    void cycleDone(const CycleReport& cycle) override;
    void traced(const TraceFrame& frame) override;
    void writeDone(const WriteReport& write) override;
    void lineChanged(const LineEvent& line) override;

private:
    struct Server;
    // Applies a change to the state and publishes its event, as one step, so
    // that a stream's snapshot and the events after it never overlap.
    void publish(std::string_view name, const std::string& data, const std::function<void(WebState&)>& apply);

    WebSettings settings_;
    WebWriter writer_;
    std::string token_;
    mutable std::mutex mutex_;  // state_, and the order of published events
    WebState state_;
    EventStreams streams_;
    std::unique_ptr<Server> server_;
};

}  // namespace vxhost
