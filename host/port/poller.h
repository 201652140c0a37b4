// Polling: one thread per port, each running its cycles (every scan method
// once) until the count is reached or a stop is requested.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "output.h"
#include "port.h"
#include "stop.h"

namespace vxhost {

struct PollOptions {
    long count = 0;  // cycles per port; 0 = until stopped
    std::chrono::milliseconds interval {1000};  // from the start of one cycle to the next
};

// What the polls of one scan method came to over a run.
struct MethodTally {
    std::string port;
    int method = 0;
    std::string stationName;
    std::string kind;
    long polls = 0;
    long ok = 0;
    std::map<int, long> results;  // by result code, 1 included
    std::string lastError;        // the error text last seen (after 2006 / 2007)
};

struct PollSummary {
    long polls = 0;
    long failed = 0;  // polls whose result was not 1
    std::vector<MethodTally> methods;  // port by port, scan method by scan method
};

// The run summary: a first line "summary: N poll(s), N ok, N failed" and one
// line per scan method with its polls, ok and results by code, the error
// text last seen at the end.
std::vector<std::string> formatSummary(const PollSummary& summary);

// Runs the ports (already started) and returns when every thread has ended.
PollSummary runPolling(const std::vector<Port*>& ports, const PollOptions& options, Output& output, StopSource& stop);

}  // namespace vxhost
