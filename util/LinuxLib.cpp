/*
 * Implements clock, wait, file and text helpers on POSIX calls. Time and sleep each go through a
 * replaceable function pointer, with the system call used while the pointer is null. Number
 * parsing and formatting share one "C" locale object, so the host's locale does not affect the
 * decimal separator.
 */
#include "LinuxLib.h"

#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <locale.h>
#include <sys/time.h>
#include <unistd.h>

namespace linuxlib_detail {
// Visible outside this file because the inline GetLocalSecond in the header tests it; g_sleep is
// needed only here.
LocalTimeSource g_timeSource = nullptr;
}  // namespace linuxlib_detail

namespace {

using linuxlib_detail::g_timeSource;
SleepFunction g_sleep = nullptr;

void SystemLocalTime(SYSTEMTIME* pTime) {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    time_t secs = ts.tv_sec;
    struct tm tmNow {};
    localtime_r(&secs, &tmNow);
    // tm_year counts from 1900 and tm_mon from 0, hence the offsets.
    pTime->wYear = tmNow.tm_year + 1900;
    pTime->wMonth = tmNow.tm_mon + 1;
    pTime->wDayOfWeek = tmNow.tm_wday;
    pTime->wDay = tmNow.tm_mday;
    pTime->wHour = tmNow.tm_hour;
    pTime->wMinute = tmNow.tm_min;
    pTime->wSecond = tmNow.tm_sec;
    pTime->wMilliseconds = static_cast<int32_t>(ts.tv_nsec / 1000000);
}

locale_t CLocale() {
    // Created on the first call and kept for the life of the process; a null result makes callers
    // fall back to the current locale.
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return loc;
}

}  // namespace

void SetLocalTimeSource(LocalTimeSource fn) { g_timeSource = fn; }

int linuxlib_detail::SourceSecond() {
    SYSTEMTIME now {};
    // Called without a null test, so callers must first check that a source is set.
    g_timeSource(&now);
    return now.wSecond;
}

void SetSleepFunction(SleepFunction fn) { g_sleep = fn; }

void GetLocalTime(SYSTEMTIME* pTime) {
    if (pTime == nullptr) return;
    if (g_timeSource != nullptr)
        g_timeSource(pTime);
    else
        SystemLocalTime(pTime);
}

void Sleep(int nMilliseconds) {
    if (nMilliseconds <= 0) return;
    if (g_sleep != nullptr) {
        g_sleep(nMilliseconds);
        return;
    }
    struct timespec req {};
    req.tv_sec = nMilliseconds / 1000;
    // 1500 ms becomes 1 s and 500,000,000 ns; tv_nsec must stay below one second.
    req.tv_nsec = static_cast<long>(nMilliseconds % 1000) * 1000000L;
    // A signal can end nanosleep early; continuing with the remainder keeps the total wait from
    // starting over.
    struct timespec rem {};
    while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

char* strupr(char* s) {
    if (s == nullptr) return s;
    // The cast matters: toupper is undefined for negative char values other than EOF.
    for (char* p = s; *p != '\0'; ++p) *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
    return s;
}

int DeleteFile(const char* sPath) {
    if (sPath == nullptr) return 0;
    return unlink(sPath) == 0 ? 1 : 0;
}

double StrToDoubleC(const char* s, char** pEnd) {
    locale_t loc = CLocale();
    if (loc == static_cast<locale_t>(0)) return strtod(s, pEnd);
    return strtod_l(s, pEnd, loc);
}

int VFormatC(char* out, size_t room, const char* format, va_list args) {
    locale_t loc = CLocale();
    locale_t previous = static_cast<locale_t>(0);
    // uselocale switches the calling thread only, so other threads keep their locale; the previous
    // one is put back after formatting.
    if (loc != static_cast<locale_t>(0)) previous = uselocale(loc);
    int n = vsnprintf(out, room, format, args);
    if (previous != static_cast<locale_t>(0)) uselocale(previous);
    return n;
}

int FormatC(char* out, size_t room, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = VFormatC(out, room, format, args);
    va_end(args);
    return n;
}
