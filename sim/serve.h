// The byte-stream loop: reads the line, hands bytes to the model, writes the answers
// through the fault injector, until a stop signal arrives.
#pragma once

#include <csignal>
#include <iosfwd>

#include "fault.h"
#include "model.h"

namespace vxsim {

struct ServeOptions {
    int gapMs = 200;          // a partial request idle this long is thrown away
    std::ostream* log = nullptr;  // requests and answers in hex, when set
};

// Serves `fd` until `stop` becomes nonzero. The stop signals must be blocked by the caller;
// the loop unblocks them only while it waits (ppoll), so none is missed.
void serve(int fd, Model& model, FaultInjector& faults, const ServeOptions& options, const volatile std::sig_atomic_t& stop);

}  // namespace vxsim
