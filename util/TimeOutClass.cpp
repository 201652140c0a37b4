/*
 * Restarts the count from a given number of elapsed seconds, with the current second as baseline.
 */
#include "TimeOutClass.h"

#include "LinuxLib.h"

namespace {
int8_t CurrentSecond() { return static_cast<int8_t>(GetLocalSecond()); }
}  // namespace

TimeOutClass::TimeOutClass() { Reset(); }

void TimeOutClass::Reset() { SetTime(0); }

void TimeOutClass::SetTime(int nSeconds) {
    cLastSecond = CurrentSecond();
    nElapsed = nSeconds;
    // Forces the next system-clock look to count, even within the same second.
    tLastLook = -1;
}
