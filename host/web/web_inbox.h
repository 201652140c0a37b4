// Where the polling threads leave what the web view shows: each poll, cycle,
// write and line change is copied in once, with the port's handle, under a
// lock held for the copy only, and nobody is woken; the web view's own
// thread takes everything that came at its next turn (a few times a second)
// and does the rest there.  Of the line traffic only the latest
// kWebTrafficKept frames are kept between two turns (the page shows no
// more); the others are counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "port_handle.h"
#include "reports.h"

namespace vxhost {

// How many of the latest traffic frames the view keeps and a page is given.
inline constexpr std::size_t kWebTrafficKept = 200;
// Polls, cycles, writes and line changes kept between two turns; more are
// counted and left out (the view's thread takes them long before).
inline constexpr std::size_t kWebInboxEvents = 1 << 16;

// What came of one port; `port` is its handle, which the view knows it by.
struct WebPoll {
    const PortHandle* port = nullptr;
    PollReport poll;
};
struct WebCycleMark {
    const PortHandle* port = nullptr;
    long cycle = 0;
    Clock::time_point time {};
};
struct WebWrite {
    const PortHandle* port = nullptr;
    WriteReport write;
};
struct WebLineMark {
    const PortHandle* port = nullptr;
    bool open = false;
    std::string text;
    Clock::time_point time {};
};
using WebEvent = std::variant<WebPoll, WebCycleMark, WebWrite, WebLineMark>;

// One traced frame, owned.
struct WebFrame {
    Clock::time_point time {};
    std::string port;
    std::string direction;
    std::vector<std::uint8_t> bytes;
};

// What came between two turns, in order (the frames in their own order).
struct WebArrivals {
    std::vector<WebEvent> events;
    std::vector<WebFrame> frames;  // at most kWebTrafficKept, oldest first
    std::size_t framesLeftOut = 0;
    std::size_t eventsLeftOut = 0;
    void clear();
};

class WebInbox {
public:
    WebInbox();

    // From the polling threads.
    void poll(const PortHandle& port, const PollReport& poll);
    void cycle(const PortHandle& port, const CycleReport& cycle);
    void write(const PortHandle& port, const WriteReport& write);
    void line(const PortHandle& port, const LineEvent& line);
    void frame(const TraceFrame& frame);

    // From the view's thread: everything that came since the last take, into
    // `into` (cleared first; its room is kept for the next turn).
    void take(WebArrivals& into);

private:
    void add(WebEvent event);

    std::mutex mutex_;
    std::vector<WebEvent> events_;
    std::vector<WebFrame> ring_;  // kWebTrafficKept slots, their room kept
    std::size_t next_ = 0;        // the slot the next frame goes to
    std::size_t frames_ = 0;      // frames since the last take
    std::size_t eventsLeftOut_ = 0;
};

}  // namespace vxhost
