// What a port's line pieces (its keeper, its trace) tell the port they serve:
// a frame of line traffic, a change of the line's state, a notice.  Whether
// traffic is gathered at all is asked for every byte on the line, so it is a
// flag the port keeps, not a call.
#pragma once

#include <atomic>
#include <string_view>

#include "log.h"
#include "reports.h"

namespace vxhost {

class LineEvents {
public:
    bool tracing() const { return tracing_.load(std::memory_order_relaxed); }
    virtual void traced(const TraceFrame& frame) = 0;
    virtual void lineChanged(const LineEvent& event) = 0;
    virtual void notice(std::string_view text, LogLevel level) = 0;

protected:
    ~LineEvents() = default;
    void setTracing(bool on) { tracing_.store(on, std::memory_order_relaxed); }

private:
    std::atomic<bool> tracing_ {false};
};

}  // namespace vxhost
