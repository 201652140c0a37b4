// Keeps a port's line open: reports a line that went away, and tries to
// reopen it once per kReopenInterval between polls, reporting the first
// failure of each outage only.
#pragma once

#include <chrono>
#include <string>

#include "line.h"
#include "line_trace.h"
#include "output.h"

namespace vxhost {

// How often a lost line is tried again.
inline constexpr std::chrono::milliseconds kReopenInterval {1000};

class LineKeeper {
public:
    LineKeeper(const LineSettings& settings, Output& output, LineTrace& trace, std::string port)
        : line_(settings), output_(output), trace_(trace), port_(std::move(port)) {}

    SerialLine& line() { return line_; }

    // Opens the line; false (and a notice) when it cannot be opened.
    bool open();
    // Reports the line's loss once (after the traffic traced so far).
    void reportLoss();
    // Between polls: reportLoss(), then a reopen attempt when one is due.
    void maintain();

private:
    SerialLine line_;
    Output& output_;
    LineTrace& trace_;
    std::string port_;
    std::chrono::steady_clock::time_point lastOpenAttempt_ {};
    bool reopenFailureReported_ = false;
};

}  // namespace vxhost
