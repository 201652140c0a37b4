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
}

int TimeOutClass::IsTimeOut(int nLimit) {
    int8_t s = CurrentSecond();
    if (s != cLastSecond) {
        // Counts second boundaries between two looks, modulo one minute.
        nElapsed += (s > cLastSecond) ? (s - cLastSecond) : (s + 60 - cLastSecond);
        cLastSecond = s;
    }
    return nElapsed >= nLimit ? 1 : 0;
}
