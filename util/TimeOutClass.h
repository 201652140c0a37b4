// Whole-second time-out counter driven by the local clock's second field.
#pragma once

#include <cstdint>

#include "LinuxLib.h"

class TimeOutClass {
public:
    TimeOutClass();
    void Reset();
    void SetTime(int nSeconds);
    // 1 when the counted seconds have reached nLimit, else 0.  Asked before
    // every received byte: inline.
    int IsTimeOut(int nLimit) {
        int8_t s = static_cast<int8_t>(GetLocalSecond());
        if (s != cLastSecond) {
            // Counts second boundaries between two looks, modulo one minute.
            nElapsed += (s > cLastSecond) ? (s - cLastSecond) : (s + 60 - cLastSecond);
            cLastSecond = s;
        }
        return nElapsed >= nLimit ? 1 : 0;
    }

    int8_t cLastSecond = 0;
    int32_t nElapsed = 0;
};
