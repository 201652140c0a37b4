// The trace of one port's line traffic: bytes sent and received are gathered
// into one line per frame, stamped with the time of the frame's first byte.
// A frame line ends when the plug-in says so (the line-end callbacks), when
// the traffic turns round, or at the end of a poll or a write.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "line_events.h"

namespace vxhost {

class LineTrace {
public:
    LineTrace(LineEvents& events, std::string port) : events_(events), port_(std::move(port)) {}

    void sent(std::span<const std::uint8_t> bytes);
    // Called for every received byte: nothing to do unless traffic is traced
    // (without tracing no frame is ever gathered, so none waits to be ended).
    void received(std::span<const std::uint8_t> bytes) {
        if (!bytes.empty() && events_.tracing()) gather(bytes);
    }
    // Input discarded by a clear of the line.
    void dropped(std::span<const std::uint8_t> bytes);
    void endSent() { flush(sent_, "TX"); }
    void endReceived() { flush(received_, "RX"); }
    void flushAll();

private:
    void gather(std::span<const std::uint8_t> bytes);
    struct Frame {
        std::vector<std::uint8_t> bytes;
        Clock::time_point start {};
    };
    void add(Frame& frame, std::span<const std::uint8_t> bytes);
    void flush(Frame& frame, std::string_view direction);

    LineEvents& events_;
    std::string port_;
    Frame sent_;
    Frame received_;
};

}  // namespace vxhost
