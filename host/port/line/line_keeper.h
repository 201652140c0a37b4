// Keeps a port's line open: reports a line that went away, and tries to
// reopen it between polls, reporting the first failure of each outage only.
// A local line is tried once per kReopenInterval; a network line (its
// terminal server rebooting, a switch down) backs off from there to
// kReconnectBackoffMax, and is connected on the port's own thread, so that a
// server that does not answer holds up no other port.
#pragma once

#include <chrono>
#include <string>

#include "line.h"
#include "line_trace.h"

namespace vxhost {

class StopSource;

// How often a lost line is tried again (the first retry of a network line).
inline constexpr std::chrono::milliseconds kReopenInterval {1000};
// The longest pause between two connects to a terminal server.
inline constexpr std::chrono::milliseconds kReconnectBackoffMax {16000};

class LineKeeper {
public:
    LineKeeper(const LineSettings& settings, LineEvents& events, LineTrace& trace, std::string port)
        : line_(settings), events_(events), trace_(trace), port_(std::move(port)) {}

    SerialLine& line() { return line_; }

    // Opens the line; false (and a notice) when it cannot be opened.
    bool open(const StopSource* stop = nullptr);
    // Leaves the first open to the first maintain() on the port's thread.
    void openLater() { openPending_ = true; }
    bool firstOpenPending() const { return openPending_; }
    // Reports the line's loss once (after the traffic traced so far).
    void reportLoss();
    // Between polls: reportLoss(), then an open attempt when one is due.
    void maintain(const StopSource* stop = nullptr);

private:
    void opened(const std::string& how);
    std::chrono::milliseconds retryAfter() const;

    SerialLine line_;
    LineEvents& events_;
    LineTrace& trace_;
    std::string port_;
    std::chrono::steady_clock::time_point lastOpenAttempt_ {};
    bool reopenFailureReported_ = false;
    bool openPending_ = false;
    int failedAttempts_ = 0;  // since the line was last open
};

}  // namespace vxhost
