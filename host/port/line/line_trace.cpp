#include "line_trace.h"

namespace vxhost {

void LineTrace::sent(std::span<const std::uint8_t> bytes) {
    if (!received_.bytes.empty()) flush(received_, "RX");
    add(sent_, bytes);
}

void LineTrace::gather(std::span<const std::uint8_t> bytes) {
    if (!sent_.bytes.empty()) flush(sent_, "TX");
    add(received_, bytes);
}

void LineTrace::dropped(std::span<const std::uint8_t> bytes) {
    if (!bytes.empty() && events_.tracing()) events_.traced(TraceFrame {Clock::now(), port_, "RX dropped", bytes});
}

void LineTrace::flushAll() {
    flush(sent_, "TX");
    flush(received_, "RX");
}

void LineTrace::add(Frame& frame, std::span<const std::uint8_t> bytes) {
    if (!events_.tracing() || bytes.empty()) return;
    if (frame.bytes.empty()) frame.start = Clock::now();
    frame.bytes.insert(frame.bytes.end(), bytes.begin(), bytes.end());
}

void LineTrace::flush(Frame& frame, std::string_view direction) {
    if (frame.bytes.empty()) return;
    events_.traced(TraceFrame {frame.start, port_, direction, frame.bytes});
    frame.bytes.clear();
}

}  // namespace vxhost
