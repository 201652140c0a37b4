// What a run shows to those who watch it from outside (the metrics, the
// watchdog): the ports polled now, how many reloads were applied or refused,
// and the MQTT publisher's message counts.  One per process; a reload changes
// the ports under its lock, so a reader never sees a port that is gone.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace vxhost {

class Port;

struct PublisherCounts {
    std::uint64_t delivered = 0;  // acknowledged (QoS 1) or handed to the connection (QoS 0)
    std::uint64_t waiting = 0;    // in the buffer now, in flight included
    std::uint64_t dropped = 0;    // pushed out of the full buffer
    std::uint64_t unsent = 0;     // QoS 0 messages not sent while offline
};

class RunStatus {
public:
    static RunStatus& current();

    void setPorts(std::vector<Port*> ports);
    // Calls `f` with the ports polled now; they stay while it runs.
    void withPorts(const std::function<void(const std::vector<Port*>&)>& f) const;

    void countReload(bool applied);
    std::uint64_t reloads(bool applied) const;

    // The publisher's counts, asked for when read; empty: no publisher.
    void setPublisher(std::function<PublisherCounts()> counts);
    std::optional<PublisherCounts> publisher() const;

private:
    mutable std::mutex mutex_;
    std::vector<Port*> ports_;
    std::uint64_t applied_ = 0;
    std::uint64_t refused_ = 0;
    std::function<PublisherCounts()> publisher_;
};

}  // namespace vxhost
