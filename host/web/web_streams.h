// The event streams of the web view's clients, kept on the view's thread.
// Each batch of events is made once and shared by every stream; a stream
// that has more than its limit of bytes waiting to be sent (a slow or stalled
// browser) is closed, and the browser opens a new one, which starts again
// with the whole picture.  Nothing here waits on a client.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http_server.h"

namespace vxhost {

struct StreamLimits {
    std::size_t clients = 64;       // streams open at once
    std::size_t bytes = 4u << 20;   // bytes waiting per client (a single batch may be larger)
};

class EventStreams {
public:
    explicit EventStreams(StreamLimits limits = {}) : limits_(limits) {}

    // Whether another stream may open.
    bool roomForOne();
    void add(std::shared_ptr<HttpStream> stream);
    // Sends the text to every stream; closes those it does not fit.
    void publish(std::string text);
    // Ends every stream.
    void closeAll();

    std::size_t clients();
    std::size_t dropped() const { return dropped_; }  // closed for falling behind, so far

private:
    void prune();

    StreamLimits limits_;
    std::vector<std::shared_ptr<HttpStream>> streams_;
    std::size_t dropped_ = 0;
};

// An event of the stream in the text/event-stream form: "event: <name>" and
// one "data:" line per line of the data.
std::string streamEvent(std::string_view name, std::string_view data);

}  // namespace vxhost
