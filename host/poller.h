// Polling: one thread per port, each running its cycles (every scan method
// once) until the count is reached or a stop is requested.
#pragma once

#include <chrono>
#include <vector>

#include "output.h"
#include "port.h"
#include "stop.h"

namespace vxhost {

struct PollOptions {
    long count = 0;  // cycles per port; 0 = until stopped
    std::chrono::milliseconds interval {1000};  // from the start of one cycle to the next
};

struct PollSummary {
    long polls = 0;
    long failed = 0;  // polls whose result was not 1
};

// Runs the ports (already started) and returns when every thread has ended.
PollSummary runPolling(const std::vector<Port*>& ports, const PollOptions& options, Output& output, StopSource& stop);

}  // namespace vxhost
