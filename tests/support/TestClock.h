// A clock under the test's control behind every timer, local time and sleep of
// the frame and the drivers linked into the test program (the plug-in tests,
// the fuzz targets).  While a TestClock lives, time stands still until the
// test moves it -- or, ticking, moves one millisecond at every look, as a host
// without callbacks would see it pass; Sleep lets it run by the time asked
// instead of waiting.
#pragma once

#include <cstdint>

#include "LinuxLib.h"

namespace vxtest {

class TestClock {
public:
    // Starts at the given local time of 2024-05-17 (a Friday).
    explicit TestClock(int hour = 10, int minute = 0, int second = 0, int ms = 0) {
        Set(hour, minute, second, ms);
        active_ = this;
        SetLocalTimeSource(&Now);
        SetSleepFunction(&SleepFor);
    }
    ~TestClock() {
        SetLocalTimeSource(nullptr);
        SetSleepFunction(nullptr);
        active_ = nullptr;
    }
    TestClock(const TestClock&) = delete;
    TestClock& operator=(const TestClock&) = delete;

    void Set(int hour, int minute, int second, int ms = 0) {
        ms_ = ((static_cast<int64_t>(hour) * 60 + minute) * 60 + second) * 1000 + ms;
    }
    void Advance(int64_t ms) { ms_ += ms; }
    void SetTicking(bool ticking) { ticking_ = ticking; }
    // Milliseconds since midnight.
    int64_t Millis() const { return ms_; }
    int64_t SleptMs() const { return slept_; }

private:
    // The days go on from Friday 17 May, the day of the month within May.
    static void Now(SYSTEMTIME* t) {
        if (active_->ticking_) ++active_->ms_;
        int64_t ms = active_->ms_;
        int64_t day = ms / 86400000;
        int64_t inDay = ms % 86400000;
        *t = SYSTEMTIME {2024, 5, static_cast<int32_t>((5 + day) % 7), static_cast<int32_t>(17 + day % 10),
                         static_cast<int32_t>(inDay / 3600000), static_cast<int32_t>(inDay / 60000 % 60),
                         static_cast<int32_t>(inDay / 1000 % 60), static_cast<int32_t>(inDay % 1000)};
    }
    static void SleepFor(int ms) {
        if (ms <= 0) return;
        active_->ms_ += ms;
        active_->slept_ += ms;
    }

    inline static TestClock* active_ = nullptr;
    int64_t ms_ = 0;
    int64_t slept_ = 0;
    bool ticking_ = false;
};

}  // namespace vxtest
