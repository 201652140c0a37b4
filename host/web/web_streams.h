// The event streams of the web view's clients.  Every client has a bounded
// queue: publishing only appends to the queues and never waits, so a slow or
// stalled browser cannot hold up the port thread that publishes.  A client
// whose queue is full is dropped: its stream ends, and the browser opens a
// new one (which starts again with the whole picture).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vxhost {

struct StreamLimits {
    std::size_t clients = 16;           // streams open at once
    std::size_t events = 1024;          // events queued per client
    std::size_t bytes = 8u << 20;       // bytes queued per client (a single event may be larger)
};

class EventStreams {
public:
    class Client;

    explicit EventStreams(StreamLimits limits = {}) : limits_(limits) {}

    // A new client with an empty queue; null when the limit of clients is
    // reached or the streams are shut down.
    std::shared_ptr<Client> open();
    // Appends the event to every client's queue; drops the clients it does not fit.
    void publish(const std::string& event);
    // For the client's sender: waits at most `wait` for events and takes them
    // (none after a quiet wait); nullopt once the client is dropped or the
    // streams are shut down.
    std::optional<std::vector<std::string>> take(Client& client, std::chrono::milliseconds wait);
    // The sender is done with the client.
    void close(Client& client);
    // Ends every stream; no new ones open.
    void shutdown();

    std::size_t clients() const;
    std::size_t dropped() const;  // clients dropped for falling behind, so far

private:
    StreamLimits limits_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::shared_ptr<Client>> clients_;
    std::size_t dropped_ = 0;
    bool shutdown_ = false;
};

class EventStreams::Client {
    friend class EventStreams;
    std::deque<std::string> queue_;
    std::size_t bytes_ = 0;
    bool dropped_ = false;
};

// An event of the stream in the text/event-stream form: "event: <name>" and
// one "data:" line per line of the data.
std::string streamEvent(std::string_view name, std::string_view data);

}  // namespace vxhost
