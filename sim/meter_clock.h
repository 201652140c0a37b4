// The time a simulated meter lives by: the real time since it started, or,
// frozen (deterministic tests), a clock that stands still at Friday
// 15 March 2024, 12:30:45 and moves only by the steps the model takes.
#pragma once

#include <chrono>
#include <ctime>

namespace vxsim {

class MeterClock {
public:
    explicit MeterClock(bool frozen);

    bool frozen() const { return frozen_; }
    // Seconds since the meter started: the real ones, or, frozen, the steps taken.
    double elapsed() const;
    // A frozen meter's time moves on by the seconds.
    void step(double seconds) { stepped_ += seconds; }
    // The meter's clock when it started, its broken-down fields taken as UTC:
    // frozen the fixed time, else the host's local time.
    std::time_t start() const { return start_; }

private:
    bool frozen_;
    double stepped_ = 0;
    std::chrono::steady_clock::time_point startedAt_;
    std::time_t start_;
};

}  // namespace vxsim
