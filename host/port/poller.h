// Polling: one thread per port, each running its cycles (every scan method
// once) until the count is reached or a stop is requested.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "run_events.h"
#include "port.h"
#include "stop.h"

namespace vxhost {

struct PollOptions {
    long count = 0;  // cycles per port; 0 = until stopped
    std::chrono::milliseconds interval {1000};  // from the start of one cycle to the next
};

// What the polls of one scan method came to over a run, from its port's tally.
struct MethodSummary {
    std::string port;
    int method = 0;
    std::string stationName;
    std::string kind;
    long polls = 0;
    long ok = 0;
    std::map<int, long> results;  // by result code, 1 included
    std::string lastError;        // the error text last seen (after 2006 / 2007)
    long retries = 0;             // tries again after a failure, within the polls
};

struct PollSummary {
    long polls = 0;
    long failed = 0;  // polls whose result was not 1
    long retries = 0;
    std::vector<MethodSummary> methods;  // port by port, scan method by scan method
};

// The run summary: a first line "summary: N poll(s), N ok, N failed" (and
// ", N retries" when there were any) and one line per scan method with its
// polls, ok, retries and results by code, the error text last seen at the end.
std::vector<std::string> formatSummary(const PollSummary& summary);

// The polling threads of a run, one per port.  Ports join the run and leave it
// while the others poll on (a reload); a port leaves between two polls.  Its
// tally stays for the summary.
class Poller {
public:
    Poller(const PollOptions& options, RunEvents& events, StopSource& stop);
    // Ends every thread between two polls and waits for them.
    ~Poller();
    Poller(const Poller&) = delete;
    Poller& operator=(const Poller&) = delete;

    // Starts polling the port (already started) in a thread of its own.
    void add(Port* port);
    // Each port ends its thread after the poll in progress (without
    // abandoning it); returns once they all have.  What they polled stays
    // for the summary, as counts by scan method (however many reloads).
    void remove(const std::vector<Port*>& ports);
    // Waits at most `wait` for every thread to end; true when they have (the
    // count was reached, or a stop came).  wake() ends the wait early.
    bool waitEnded(std::chrono::milliseconds wait);
    void wake();
    // After the threads have ended: the polls of every port that took part,
    // scan methods with the same port, index, station name and kind as one.
    PollSummary summary() const;

private:
    struct Runner;
    void run(Runner& runner);
    // The runner's polls so far, scan method by scan method.
    static std::vector<MethodSummary> counted(const Runner& runner);

    PollOptions options_;
    RunEvents& events_;
    StopSource& stop_;
    std::mutex mutex_;  // running_, woken_
    std::condition_variable changed_;
    std::size_t running_ = 0;
    bool woken_ = false;
    std::vector<std::unique_ptr<Runner>> runners_;  // the ports polling, in the order they joined; the main thread's
    // The main thread's: every scan method that took part, in the order it
    // first joined (no counts); the counts of the ports that left, by scan
    // method; the last cycle of each port name that left.
    std::vector<MethodSummary> order_;
    std::vector<MethodSummary> left_;
    std::map<std::string, long> lastCycles_;
};

// Runs the ports (already started) and returns when every thread has ended.
PollSummary runPolling(const std::vector<Port*>& ports, const PollOptions& options, RunEvents& events, StopSource& stop);

}  // namespace vxhost
