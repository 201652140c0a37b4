#include "meter_clock.h"

namespace vxsim {

namespace {

std::time_t frozenStart() {
    std::tm t {};
    t.tm_year = 124;
    t.tm_mon = 2;
    t.tm_mday = 15;
    t.tm_hour = 12;
    t.tm_min = 30;
    t.tm_sec = 45;
    return timegm(&t);
}

std::time_t localNowAsUtc() {
    std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    return timegm(&local);
}

}  // namespace

MeterClock::MeterClock(bool frozen)
    : frozen_(frozen), startedAt_(std::chrono::steady_clock::now()), start_(frozen ? frozenStart() : localNowAsUtc()) {}

double MeterClock::elapsed() const {
    if (frozen_) return stepped_;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - startedAt_).count();
}

}  // namespace vxsim
