// The subscription of a face to one port (FaceRun::listen): every poll the
// port finishes (with its JSON record, formatted once for the run), every
// cycle, write, frame of line traffic and change of the line, called on the
// port's own thread.  A listener must return at once: take a copy of what it
// needs and hand it on to its own threads, never wait on a client or a
// network, and never start or stop listening from within a call.
#pragma once

#include <string_view>

#include "reports.h"

namespace vxhost {

class PortHandle;

class Listener {
public:
    // `record`: the poll's JSON record (the line --json writes, without its
    // newline) when wantsRecord(), else empty.
    virtual void polled(const PortHandle&, const PollReport&, std::string_view /*record*/) {}
    virtual void cycled(const PortHandle&, const CycleReport&) {}
    virtual void wrote(const PortHandle&, const WriteReport&) {}
    virtual void traced(const PortHandle&, const TraceFrame&) {}
    virtual void lineChanged(const PortHandle&, const LineEvent&) {}
    // Asked once, when it starts to listen: whether it wants the poll's
    // record, and the line's traffic (the port gathers none for a listener
    // that does not).
    virtual bool wantsRecord() const { return false; }
    virtual bool wantsTraffic() const { return false; }

protected:
    ~Listener() = default;
};

// While it lives, the listener hears its port; it may outlive the port.
class Listening {
public:
    virtual ~Listening() = default;
};

}  // namespace vxhost
