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
    // One JSON line per request taken, when set:
    //   {"n":1,"rx":"01 03 ...","tx":"01 03 ..." or null,"faults":["corrupt",...]}
    // n counts from 1; tx is what went on the line (null: nothing, dropped or unanswered).
    std::ostream* answers = nullptr;
};

// Serves `fd` until `stop` becomes nonzero. The stop signals must be blocked by the caller;
// the loop unblocks them only while it waits (ppoll), so none is missed.
void serve(int fd, Model& model, FaultInjector& faults, const ServeOptions& options, const volatile std::sig_atomic_t& stop);

}  // namespace vxsim
