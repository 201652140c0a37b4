// Whole-second time-out counter driven by the local clock's second field.
#pragma once

#include <cstdint>
#include <ctime>

#include "LinuxLib.h"

class TimeOutClass {
public:
    TimeOutClass();
    void Reset();
    void SetTime(int nSeconds);
    // 1 when the counted seconds have reached nLimit, else 0.  Asked before
    // every received byte: inline, and on the system clock a look within the
    // second of the last one (most of them) ends at the clock read.
    int IsTimeOut(int nLimit) {
        if (linuxlib_detail::g_timeSource == nullptr) {
            std::time_t now = std::time(nullptr);
            if (now != tLastLook) {
                tLastLook = now;
                Count(static_cast<int8_t>(linuxlib_detail::SecondOf(now)));
            }
        } else {
            Count(static_cast<int8_t>(linuxlib_detail::SourceSecond()));
        }
        return nElapsed >= nLimit ? 1 : 0;
    }

    int8_t cLastSecond = 0;
    int32_t nElapsed = 0;

private:
    // Counts second boundaries between two looks, modulo one minute.
    void Count(int8_t s) {
        if (s != cLastSecond) {
            nElapsed += (s > cLastSecond) ? (s - cLastSecond) : (s + 60 - cLastSecond);
            cLastSecond = s;
        }
    }
    // The system clock's reading at the last look (-1: none since the last
    // SetTime); the second field was counted from it.
    std::time_t tLastLook = -1;
};
