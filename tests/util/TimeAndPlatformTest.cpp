// Seconds timer on a replaceable clock, and the Windows-style platform functions.
#include <gtest/gtest.h>

#include "NeedLocale.h"

#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

#include "LinuxLib.h"
#include "TimeOutClass.h"

namespace {

// The time the fake clock reports. Tests change it through SetNow before the timer looks at the
// clock.
SYSTEMTIME g_now {};

void FakeClock(SYSTEMTIME* pTime) { *pTime = g_now; }

// Only the second and the millisecond vary. The minute stays the same, so passing a full minute
// shows up just as the second going from 59 back to 0.
void SetNow(int second, int ms) {
    g_now = SYSTEMTIME {2024, 5, 3, 17, 10, 0, second, ms};
}

class TimerTest : public ::testing::Test {
protected:
    void SetUp() override { SetLocalTimeSource(FakeClock); }
    // Takes the fake clock out again, because the tests on the system clock further down run in
    // the same process.
    void TearDown() override { SetLocalTimeSource(nullptr); }
};

// One call of IsTimeOut: the clock is set to second and ms, then asked with limit.
struct Look {
    int second;
    int ms;
    int limit;
    int expected;
};

struct TimerCase {
    const char* name;
    int startSecond;
    int startMs;
    int setTime;  // negative: Reset
    std::vector<Look> looks;
};

// The count is the step from one seen second to the next, modulo 60. From 58 the looks at 59, 0
// and 1 make 3. A 65 s pause from 10 shows 15 and counts 5; going from 30 back to 25 counts 25 -
// 30 + 60 = 55. Where two looks share a second, the first has a limit one too high and the second
// the exact one, which pins the count down.
const TimerCase kTimerCases[] = {
    {"a start at 59.9 fires limit 1 at 00.0", 59, 900, -1, {{0, 0, 1, 1}}},
    {"limit 3, looks every half second from 58",
     58,
     0,
     -1,
     {{58, 500, 3, 0}, {59, 0, 3, 0}, {59, 500, 3, 0}, {0, 0, 3, 0}, {0, 500, 3, 0}, {1, 0, 3, 1}}},
    {"limit 0 fires at the first look", 10, 0, -1, {{10, 0, 0, 1}}},
    {"a negative limit fires at the first look", 10, 0, -1, {{10, 0, -1, 1}}},
    {"no boundary, no count", 10, 0, -1, {{10, 999, 1, 0}}},
    {"a pause of 65 s counts 5", 10, 0, -1, {{15, 0, 6, 0}, {15, 0, 5, 1}}},
    {"a clock set back by 5 s counts 55", 30, 0, -1, {{25, 0, 56, 0}, {25, 0, 55, 1}}},
    {"SetTime starts the count at its value", 10, 0, 5, {{10, 0, 6, 0}, {10, 0, 5, 1}}},
};

TEST_F(TimerTest, CountsSecondBoundariesBetweenLooks) {
    for (const TimerCase& c : kTimerCases) {
        // The clock must be set before the timer is constructed, since the timer takes its
        // starting second from it.
        SetNow(c.startSecond, c.startMs);
        TimeOutClass timer;
        if (c.setTime >= 0) timer.SetTime(c.setTime);
        for (const Look& look : c.looks) {
            SetNow(look.second, look.ms);
            EXPECT_EQ(timer.IsTimeOut(look.limit), look.expected)
                << c.name << ": look at " << look.second << "." << look.ms << " with limit " << look.limit;
        }
    }
}

TEST_F(TimerTest, ResetRestartsFromTheCurrentSecond) {
    SetNow(20, 0);
    TimeOutClass timer;
    SetNow(25, 0);
    EXPECT_EQ(timer.IsTimeOut(5), 1);
    timer.Reset();
    EXPECT_EQ(timer.nElapsed, 0);
    EXPECT_EQ(timer.cLastSecond, 25);
    // Still second 25: the five seconds counted before the Reset must be gone, so even limit 1 has
    // not been reached.
    EXPECT_EQ(timer.IsTimeOut(1), 0);
    SetNow(26, 0);
    EXPECT_EQ(timer.IsTimeOut(1), 1);
}

// On the system clock a look within the second of the last one takes the
// clock reading only; the count must still follow the second boundaries, and
// SetTime and Reset must not be undone by a remembered reading.
TEST(TimerOnSystemClock, CountsTheSecondBoundaryAndRestartsOnReset) {
    auto waitForNextSecond = [] {
        time_t start = time(nullptr);
        while (time(nullptr) == start) usleep(1000);
    };
    // Starts right after a second boundary, so the two looks below have nearly a whole second in
    // which no new boundary can come between them.
    waitForNextSecond();
    TimeOutClass timer;
    EXPECT_EQ(timer.IsTimeOut(1), 0);
    EXPECT_EQ(timer.IsTimeOut(1), 0);
    waitForNextSecond();
    EXPECT_EQ(timer.IsTimeOut(1), 1);
    timer.SetTime(3);
    EXPECT_EQ(timer.nElapsed, 3);
    timer.Reset();
    // The 3 from SetTime would satisfy limit 1 at once, so a 0 here shows that Reset cleared it.
    EXPECT_EQ(timer.IsTimeOut(1), 0);
    EXPECT_EQ(timer.cLastSecond, static_cast<int8_t>(GetLocalSecond()));
}

TEST(LocalTime, SystemClockFillsEveryFieldInLocalTime) {
    // Read around it from the clock it reads: time() reads a coarser clock that
    // may still show the last second for a few milliseconds after it ended.
    auto seconds = [] {
        struct timespec ts {};
        clock_gettime(CLOCK_REALTIME, &ts);
        return ts.tv_sec;
    };
    time_t before = seconds();
    SYSTEMTIME now {};
    GetLocalTime(&now);
    time_t after = seconds();
    bool matched = false;
    // The second may change between the two outer readings. The result is therefore accepted if it
    // matches any second from before to after, with all date and time fields taken from that same
    // second.
    for (time_t t = before; t <= after; ++t) {
        struct tm local {};
        localtime_r(&t, &local);
        matched = matched || (now.wYear == local.tm_year + 1900 && now.wMonth == local.tm_mon + 1 &&
                              now.wDay == local.tm_mday && now.wDayOfWeek == local.tm_wday &&
                              now.wHour == local.tm_hour && now.wMinute == local.tm_min &&
                              now.wSecond == local.tm_sec);
    }
    EXPECT_TRUE(matched);
    EXPECT_GE(now.wMilliseconds, 0);
    EXPECT_LE(now.wMilliseconds, 999);
}

// Sleep ---------------------------------------------------------------------------

volatile sig_atomic_t g_alarms = 0;
// Does nothing but count in a sig_atomic_t, which a signal handler may write.
void OnAlarm(int) { g_alarms = g_alarms + 1; }

// Takes a plain function pointer, so the lambdas passed in must not capture anything. The steady
// clock keeps the measurement free of changes to the system time.
double MillisecondsOf(void (*fn)()) {
    auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

TEST(SleepTest, ZeroOrLessReturnsAtOnce) {
    // Half a second is a loose bound, so that a busy machine does not fail the test.
    EXPECT_LT(MillisecondsOf([] { Sleep(-5); }), 500.0);
    EXPECT_LT(MillisecondsOf([] { Sleep(0); }), 500.0);
}

TEST(SleepTest, ASignalDoesNotCutTheWaitShort) {
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = OnAlarm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: nanosleep comes back with EINTR
    ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
    g_alarms = 0;
    struct itimerval timer {};
    // One alarm after 20 ms, well inside the 120 ms wait. The interval stays zero, so the timer
    // does not repeat and the count below must be exactly 1.
    timer.it_value.tv_usec = 20000;
    ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);

    double elapsed = MillisecondsOf([] { Sleep(120); });

    // The old handler is put back before the checks, so a failing check cannot leave OnAlarm
    // installed.
    sigaction(SIGALRM, &previous, nullptr);
    EXPECT_EQ(g_alarms, 1);
    EXPECT_GE(elapsed, 119.0);
}

// Text and file shims -------------------------------------------------------------

TEST(Strupr, UpperCasesLettersInPlaceAndLeavesTheRest) {
    char text[] = "abc1-;z\tQ";
    EXPECT_EQ(strupr(text), text);
    EXPECT_STREQ(text, "ABC1-;Z\tQ");
    EXPECT_EQ(strupr(nullptr), nullptr);
}

TEST(DeleteFileTest, OneWhenRemovedZeroWhenMissing) {
    std::string path = ::testing::TempDir() + "vxutil_delete_XXXXXX";
    // mkstemp writes the final name over the X characters, so it needs a writable copy with its
    // own terminator.
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(DeleteFile(name.data()), 1);
    EXPECT_NE(access(name.data(), F_OK), 0);
    // The file was removed just above, so this second call covers the missing case with the same
    // name.
    EXPECT_EQ(DeleteFile(name.data()), 0);
    EXPECT_EQ(DeleteFile(nullptr), 0);
}

TEST(NumberTexts, DotDecimalSeparatorUnderACommaLocale) {
    const char* saved = setlocale(LC_ALL, nullptr);
    std::string previous = saved != nullptr ? saved : "C";
    VX_REQUIRE_LOCALE("de_DE.UTF-8");
    setlocale(LC_ALL, "de_DE.UTF-8");
    char plain[32];
    // Shows that the comma locale is really active; without this the dot from FormatC would prove
    // nothing.
    snprintf(plain, sizeof plain, "%.2f", 3.5);

    char out[32];
    EXPECT_EQ(FormatC(out, sizeof out, "%.2f|%d", 3.5, 7), 6);
    EXPECT_STREQ(out, "3.50|7");
    char* end = nullptr;
    const char* number = "3.25x";
    EXPECT_EQ(StrToDoubleC(number, &end), 3.25);
    // The end pointer must stop at the x, after the four characters of 3.25.
    EXPECT_EQ(end, number + 4);
    char after[32];
    snprintf(after, sizeof after, "%.2f", 3.5);  // the process locale is left as it was
    setlocale(LC_ALL, previous.c_str());
    // Compared only after the locale has been restored. Both texts must have the comma, the second
    // one also after the two calls that use the dot.
    EXPECT_STREQ(plain, "3,50");
    EXPECT_STREQ(after, "3,50");
}

}  // namespace
