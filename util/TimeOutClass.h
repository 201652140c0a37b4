// Whole-second time-out counter driven by the local clock's second field.
#pragma once

#include <cstdint>

class TimeOutClass {
public:
    TimeOutClass();
    void Reset();
    void SetTime(int nSeconds);
    // 1 when the counted seconds have reached nLimit, else 0.
    int IsTimeOut(int nLimit);

    int8_t cLastSecond = 0;
    int32_t nElapsed = 0;
};
