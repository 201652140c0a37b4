#include "web_inbox.h"

#include <algorithm>

namespace vxhost {

void WebArrivals::clear() {
    events.clear();
    frames.clear();
    framesLeftOut = 0;
    eventsLeftOut = 0;
}

WebInbox::WebInbox() : ring_(kWebTrafficKept) {}

void WebInbox::add(WebEvent event) {
    std::lock_guard lock(mutex_);
    if (events_.size() >= kWebInboxEvents) {
        ++eventsLeftOut_;
        return;
    }
    events_.push_back(std::move(event));
}

void WebInbox::poll(const PortHandle& port, const PollReport& poll) {
    std::lock_guard lock(mutex_);
    if (events_.size() >= kWebInboxEvents) {
        ++eventsLeftOut_;
        return;
    }
    events_.emplace_back(std::in_place_type<WebPoll>, &port, poll);
}

void WebInbox::cycle(const PortHandle& port, const CycleReport& cycle) {
    add(WebCycleMark {&port, cycle.cycle, cycle.time});
}

void WebInbox::write(const PortHandle& port, const WriteReport& write) { add(WebWrite {&port, write}); }

void WebInbox::line(const PortHandle& port, const LineEvent& line) {
    add(WebLineMark {&port, line.open, std::string(line.text), Clock::now()});
}

void WebInbox::frame(const TraceFrame& frame) {
    std::lock_guard lock(mutex_);
    WebFrame& slot = ring_[next_];
    slot.time = frame.time;
    slot.port.assign(frame.port);
    slot.direction.assign(frame.direction);
    slot.bytes.assign(frame.bytes.begin(), frame.bytes.end());
    next_ = (next_ + 1) % ring_.size();
    ++frames_;
}

void WebInbox::take(WebArrivals& into) {
    into.clear();
    std::lock_guard lock(mutex_);
    into.events.swap(events_);
    into.eventsLeftOut = eventsLeftOut_;
    eventsLeftOut_ = 0;
    std::size_t kept = std::min(frames_, ring_.size());
    into.framesLeftOut = frames_ - kept;
    for (std::size_t k = 0; k < kept; ++k) {
        WebFrame& slot = ring_[(next_ + ring_.size() - kept + k) % ring_.size()];
        into.frames.push_back(slot);  // a copy: the slot keeps its room
    }
    frames_ = 0;
}

}  // namespace vxhost
