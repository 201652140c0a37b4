// Where a run's ports report to: each port's polls, cycles, writes, line
// traffic and line changes, and the notices.  The run's output (output/) is
// the one that takes them; it writes them out and hands each on to the faces
// that listen to the port.  Called on the port's own thread, so every call
// returns at once.
#pragma once

#include "log.h"
#include "reports.h"

namespace vxhost {

class Port;

class RunEvents : public Log {
public:
    virtual void polled(Port& port, const PollReport& poll) = 0;
    virtual void cycled(Port& port, const CycleReport& cycle) = 0;
    virtual void wrote(Port& port, const WriteReport& write) = 0;
    virtual void traced(Port& port, const TraceFrame& frame) = 0;
    virtual void lineChanged(Port& port, const LineEvent& event) = 0;
    // Records may be held back a few milliseconds to go out together: the
    // port waiting for a reply sends those that have waited long enough
    // (flushDue), the poller all before it waits for the next cycle.
    virtual void flushDue() {}
    virtual void flush() {}
    // True once the output stream cannot be written any more: the run ends.
    virtual bool closed() const { return false; }
    // Whether line traffic is wanted by the run itself (--trace); asked
    // often, so kept.
    bool tracing() const { return tracing_; }

protected:
    ~RunEvents() = default;
    bool tracing_ = false;
};

}  // namespace vxhost
