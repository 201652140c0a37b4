// Something of the output's own that follows the whole run as it happens
// (the event log): every finished poll and cycle, every traced frame of line
// traffic, every write result and every change of a line's state.  The
// Output hands each of them to its observers; an observer is called on the
// port's own thread, so it must return at once.  A face listens to the ports
// it serves instead (face/listener.h).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "reports.h"

namespace vxhost {

class PollObserver {
public:
    virtual ~PollObserver() = default;
    virtual void pollDone(const PollReport&) {}
    // The same poll as its JSON record (the line --json writes, without its
    // newline), for an observer whose wantsRecord() is true: the output
    // formats it once a poll for all of them and for its own stream.
    virtual void pollRecord(const PollReport&, std::string_view /*json*/) {}
    virtual bool wantsRecord() const { return false; }
    virtual void cycleDone(const CycleReport&) {}
    virtual void traced(const TraceFrame&) {}
    virtual void writeDone(const WriteReport&) {}
    virtual void lineChanged(const LineEvent&) {}
    // False for an observer that has no use for traced(): the ports then
    // collect no line traffic for it.
    virtual bool wantsTraffic() const { return true; }
};

}  // namespace vxhost
