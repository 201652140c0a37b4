// A port's counters for monitoring (the Prometheus text on /metrics): its
// polls by scan method and result code, their retries, their durations in a histogram, the
// line's state and how often it was opened again.  Only the port's own thread
// counts, with plain atomic loads and stores (no lock, no read-modify-write);
// any thread may read them at any time.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "line.h"

namespace vxhost {

// The result codes counted each on their own; any other code is counted as "other".
inline constexpr std::array<int, 7> kCountedResults {1, 2, 1000, 1001, 2003, 2006, 2007};
inline constexpr std::size_t kResultSlots = kCountedResults.size() + 1;
// Upper bounds of the poll-duration buckets, in seconds (a last one, +Inf, follows).
inline constexpr std::array<double, 12> kDurationBounds {0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                                         0.5,   1,    2.5,   5,    10,  30};

struct MethodCounters {
    std::array<std::atomic<std::uint64_t>, kResultSlots> results {};
    // Polls per bucket, each counted once (not yet cumulative); the last is +Inf.
    std::array<std::atomic<std::uint64_t>, kDurationBounds.size() + 1> durations {};
    std::atomic<std::uint64_t> durationNs {0};
    std::atomic<std::uint64_t> retries {0};  // failed tries a poll made before its last
};

class PortMetrics {
public:
    explicit PortMetrics(std::size_t methods) : methods_(std::make_unique<MethodCounters[]>(methods)), count_(methods) {}

    // On the port's thread.
    void countPoll(std::size_t method, int result, double durationMs, int retries) {
        if (method >= count_) return;
        MethodCounters& m = methods_[method];
        bump(m.results[resultSlot(result)], 1);
        bump(m.retries, static_cast<std::uint64_t>(retries));
        double seconds = durationMs / 1000.0;
        std::size_t bucket = 0;
        while (bucket < kDurationBounds.size() && seconds > kDurationBounds[bucket]) ++bucket;
        bump(m.durations[bucket], 1);
        bump(m.durationNs, static_cast<std::uint64_t>(durationMs * 1e6 + 0.5));
    }
    void setLine(LineState state) { line_.store(static_cast<int>(state), std::memory_order_relaxed); }
    void countReopen() { bump(reopens_, 1); }

    // From any thread.
    std::size_t methods() const { return count_; }
    const MethodCounters& method(std::size_t i) const { return methods_[i]; }
    LineState line() const { return static_cast<LineState>(line_.load(std::memory_order_relaxed)); }
    std::uint64_t reopens() const { return reopens_.load(std::memory_order_relaxed); }

    // The slot of a result code in MethodCounters::results.
    static std::size_t resultSlot(int result) {
        std::size_t i = 0;
        while (i < kCountedResults.size() && kCountedResults[i] != result) ++i;
        return i;
    }

private:
    // One writer: a load and a store, which need no locked instruction.
    static void bump(std::atomic<std::uint64_t>& counter, std::uint64_t n) {
        counter.store(counter.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
    }

    std::unique_ptr<MethodCounters[]> methods_;
    std::size_t count_;
    std::atomic<int> line_ {static_cast<int>(LineState::Lost)};
    std::atomic<std::uint64_t> reopens_ {0};
};

}  // namespace vxhost
