// Windows-style platform functions the driver code is written against.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <ctime>

struct SYSTEMTIME {
    int32_t wYear;
    int32_t wMonth;
    int32_t wDayOfWeek;  // 0 = Sunday
    int32_t wDay;
    int32_t wHour;
    int32_t wMinute;
    int32_t wSecond;
    int32_t wMilliseconds;
};

// Fills the local time from the process clock (or from the clock set below).
void GetLocalTime(SYSTEMTIME* pTime);

// The clock behind GetLocalTime, replaceable so that timers can be tested without
// sleeping.  A null function restores the system clock.
using LocalTimeSource = void (*)(SYSTEMTIME* pTime);
void SetLocalTimeSource(LocalTimeSource fn);

// The second (0..59) of the local time, read cheaply: one clock read, no
// broken-down time, no time-zone lookup.  Follows the clock set above.  Every
// receive loop asks for it before each byte, so the system-clock path is
// inline.
namespace linuxlib_detail {
extern LocalTimeSource g_timeSource;
int SourceSecond();
// The second field of a system clock reading (see GetLocalSecond).
inline int SecondOf(std::time_t t) { return static_cast<int>(t % 60); }
}  // namespace linuxlib_detail
inline int GetLocalSecond() {
    if (linuxlib_detail::g_timeSource != nullptr) return linuxlib_detail::SourceSecond();
    // The local second equals the UTC second in every zone whose offset from
    // UTC is a whole number of minutes, which is every zone in use; so the
    // seconds of the system clock serve without converting to local time.
    // time() reads the coarse real-time clock's seconds (one memory read in
    // the vDSO, no hardware counter); that clock runs at most one scheduler
    // tick (a few milliseconds) behind, which whole-second time-outs do not
    // notice.
    return linuxlib_detail::SecondOf(std::time(nullptr));
}

// Suspends the thread for nMilliseconds; returns at once for 0 or less.
void Sleep(int nMilliseconds);
// The wait behind Sleep, replaceable so that tests can let a fake clock run
// instead of waiting.  A null function restores the real wait.
using SleepFunction = void (*)(int nMilliseconds);
void SetSleepFunction(SleepFunction fn);

// Upper-cases the text in place and returns it.
char* strupr(char* s);

// Removes a file: 1 when it was removed, 0 otherwise.
int DeleteFile(const char* sPath);

// Number texts of the protocols always use '.' as the decimal separator, whatever
// locale the host process runs in.
double StrToDoubleC(const char* s, char** pEnd);
int FormatC(char* out, size_t room, const char* format, ...) __attribute__((format(printf, 3, 4)));
int VFormatC(char* out, size_t room, const char* format, va_list args);
