// The one tally of a port, which every face reads (the metrics, the web
// view, the MQTT status, Modbus TCP) and the run's summary is made of: per
// scan method its polls, good and failed, their retries, the last result and error text,
// the cycle and time of its last poll and of its last good one, and how long
// the polls took; per port the line's state, how often it was opened again
// and which poll came last.  The port's own thread alone writes it, with
// plain atomic loads and stores (no read-modify-write, and a lock only for a
// new error text or a result code outside the table); any thread may read it
// at any time.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "reports.h"
#include "results.h"
#include "values.h"

namespace vxhost {

// The result codes counted each in a slot of its own; any other code is
// counted in the slot after them (and by its code, results()).
inline constexpr std::array<int, 7> kTalliedResults {kResultDone,     kResultContinue, kResultBadReply, kResultTimeout,
                                                     kResultOverflow, kResultError,    kResultError2};
inline constexpr std::size_t kResultSlots = kTalliedResults.size() + 1;
// Upper bounds of the poll-duration buckets, in seconds (a last one, +Inf, follows).
inline constexpr std::array<double, 12> kDurationBounds {0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                                         0.5,   1,    2.5,   5,    10,  30};

// The slot of a result code.
constexpr std::size_t resultSlot(int result) {
    std::size_t i = 0;
    while (i < kTalliedResults.size() && kTalliedResults[i] != result) ++i;
    return i;
}

class MethodTally {
public:
    std::uint64_t polls() const { return load(polls_); }
    std::uint64_t ok() const { return load(ok_); }
    std::uint64_t failed() const { return polls() - ok(); }
    // Failed tries the polls made before their last (the port's retries).
    std::uint64_t retries() const { return load(retries_); }
    int lastResult() const { return lastResult_.load(std::memory_order_relaxed); }  // 0 before the first poll
    long lastCycle() const { return lastCycle_.load(std::memory_order_relaxed); }
    // When the last poll began, and the last good one; the clock's epoch before.
    Clock::time_point lastPoll() const { return time(lastPoll_); }
    Clock::time_point lastGood() const { return time(lastGood_); }
    // The error text last seen (of a poll that ended 2006 or 2007).
    std::string lastError() const {
        std::lock_guard lock(mutex_);
        return lastError_;
    }
    // Polls by slot (resultSlot), and by code: every code seen with its
    // count, the tallied codes first in their order.
    std::uint64_t inSlot(std::size_t slot) const { return load(results_[slot]); }
    std::vector<std::pair<int, std::uint64_t>> results() const {
        std::vector<std::pair<int, std::uint64_t>> out;
        for (std::size_t i = 0; i < kTalliedResults.size(); ++i)
            if (std::uint64_t n = inSlot(i)) out.emplace_back(kTalliedResults[i], n);
        std::lock_guard lock(mutex_);
        for (const auto& [code, n] : others_) out.emplace_back(code, n);
        return out;
    }
    // Polls by duration bucket (kDurationBounds, then +Inf), each counted
    // once (not yet cumulative), and the durations' sum.
    std::uint64_t inBucket(std::size_t bucket) const { return load(durations_[bucket]); }
    std::uint64_t durationNs() const { return load(durationNs_); }

    // On the port's thread.
    void count(const PollReport& poll) {
        bump(polls_);
        if (poll.result == kResultDone) bump(ok_);
        if (poll.retries > 0) bump(retries_, static_cast<std::uint64_t>(poll.retries));
        std::size_t slot = resultSlot(poll.result);
        bump(results_[slot]);
        if (slot == kTalliedResults.size()) {
            std::lock_guard lock(mutex_);
            ++others_[poll.result];
        }
        double seconds = poll.durationMs / 1000.0;
        std::size_t bucket = 0;
        while (bucket < kDurationBounds.size() && seconds > kDurationBounds[bucket]) ++bucket;
        bump(durations_[bucket]);
        bump(durationNs_, static_cast<std::uint64_t>(poll.durationMs * 1e6 + 0.5));
        if (resultHasErrorText(poll.result)) {
            std::lock_guard lock(mutex_);
            lastError_.assign(poll.error);
        }
        lastCycle_.store(poll.cycle, std::memory_order_relaxed);
        lastPoll_.store(poll.start.time_since_epoch().count(), std::memory_order_relaxed);
        if (poll.result == kResultDone) lastGood_.store(poll.start.time_since_epoch().count(), std::memory_order_relaxed);
        // The result last: whoever sees it sees the rest of the poll too.
        lastResult_.store(poll.result, std::memory_order_release);
    }

private:
    using Counter = std::atomic<std::uint64_t>;
    static std::uint64_t load(const Counter& c) { return c.load(std::memory_order_relaxed); }
    // One writer: a load and a store, which need no locked instruction.
    static void bump(Counter& c, std::uint64_t n = 1) { c.store(load(c) + n, std::memory_order_relaxed); }
    static Clock::time_point time(const std::atomic<Clock::rep>& t) {
        return Clock::time_point(Clock::duration(t.load(std::memory_order_relaxed)));
    }

    std::array<Counter, kResultSlots> results_ {};
    std::array<Counter, kDurationBounds.size() + 1> durations_ {};
    Counter durationNs_ {0};
    Counter polls_ {0};
    Counter ok_ {0};
    Counter retries_ {0};
    std::atomic<int> lastResult_ {0};
    std::atomic<long> lastCycle_ {0};
    std::atomic<Clock::rep> lastPoll_ {0};
    std::atomic<Clock::rep> lastGood_ {0};
    mutable std::mutex mutex_;  // the error text and the codes outside the table
    std::string lastError_;
    std::map<int, std::uint64_t> others_;
};

class PortTally {
public:
    explicit PortTally(std::size_t methods) : methods_(std::make_unique<MethodTally[]>(methods)), count_(methods) {}
    PortTally(const PortTally&) = delete;
    PortTally& operator=(const PortTally&) = delete;

    std::size_t methods() const { return count_; }
    const MethodTally& method(std::size_t i) const { return methods_[i]; }
    LineState line() const { return static_cast<LineState>(line_.load(std::memory_order_relaxed)); }
    std::uint64_t reopens() const { return reopens_.load(std::memory_order_relaxed); }
    // The port's last poll: its scan method (-1 before the first) and when it ended.
    int lastMethod() const { return lastMethod_.load(std::memory_order_acquire); }
    Clock::time_point lastEnd() const { return Clock::time_point(Clock::duration(lastEnd_.load(std::memory_order_relaxed))); }
    // The port's polls over all its scan methods.
    std::uint64_t polls() const {
        std::uint64_t n = 0;
        for (std::size_t i = 0; i < count_; ++i) n += methods_[i].polls();
        return n;
    }
    std::uint64_t failed() const {
        std::uint64_t n = 0;
        for (std::size_t i = 0; i < count_; ++i) n += methods_[i].failed();
        return n;
    }
    std::uint64_t retries() const {
        std::uint64_t n = 0;
        for (std::size_t i = 0; i < count_; ++i) n += methods_[i].retries();
        return n;
    }

    // On the port's thread.
    void count(const PollReport& poll) {
        if (poll.method < 0 || static_cast<std::size_t>(poll.method) >= count_) return;
        methods_[static_cast<std::size_t>(poll.method)].count(poll);
        auto end = poll.start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(poll.durationMs));
        lastEnd_.store(end.time_since_epoch().count(), std::memory_order_relaxed);
        setLine(poll.line);
        lastMethod_.store(poll.method, std::memory_order_release);
    }
    void setLine(LineState state) { line_.store(static_cast<int>(state), std::memory_order_relaxed); }
    void countReopen() { reopens_.store(reopens() + 1, std::memory_order_relaxed); }

private:
    std::unique_ptr<MethodTally[]> methods_;
    std::size_t count_;
    std::atomic<int> line_ {static_cast<int>(LineState::Lost)};
    std::atomic<std::uint64_t> reopens_ {0};
    std::atomic<int> lastMethod_ {-1};
    std::atomic<Clock::rep> lastEnd_ {0};
};

}  // namespace vxhost
