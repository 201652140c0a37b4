// The log of a quiet run: a scan method failing and ok again, writes, and the
// bounds that keep a noisy line or a busy client from filling the journal.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "event_log.h"
#include "output.h"
#include "vx_protocol.h"

namespace vxhost {
namespace {

using namespace std::chrono_literals;

const Clock::time_point t0 = Clock::time_point {} + std::chrono::hours(24 * 365 * 56);

PollReport poll(int method, int result, Clock::time_point start, std::string error = {}) {
    PollReport p;
    p.port = "A";
    p.method = method;
    p.stationName = "Meter";
    p.dataType = "DATA";
    p.result = result;
    p.error = std::move(error);
    p.start = start;
    return p;
}

WriteReport write(int result, Clock::time_point start) {
    WriteReport w;
    w.port = "A";
    w.what = "write-word station 1 address 2 value 7";
    w.result = result;
    w.start = start;
    w.changes.push_back(ValueChange {ValueKind::Word, 9, Value {std::int64_t {4711}}});
    return w;
}

struct EventLogTest : ::testing::Test {
    std::ostringstream out, err;
    Output output {out, err, OutputMode::Text, false, OutputShow::Failures};
    std::optional<EventLog> log {std::in_place, output};

    std::vector<std::string> lines() {
        std::vector<std::string> all;
        std::istringstream in(err.str());
        for (std::string line; std::getline(in, line);) all.push_back(line);
        err.str("");
        return all;
    }
};

TEST_F(EventLogTest, AFailingScanMethodIsLoggedOnceAndAgainWhenItIsOk) {
    output.poll(poll(0, VX_RESULT_DONE, t0));
    output.poll(poll(1, VX_RESULT_DONE, t0));
    output.poll(poll(1, VX_RESULT_TIMEOUT, t0 + 1s));
    output.poll(poll(0, VX_RESULT_DONE, t0 + 1s));
    output.poll(poll(1, VX_RESULT_TIMEOUT, t0 + 2s));
    output.poll(poll(1, VX_RESULT_ERROR, t0 + 3s, "CRC error"));
    EXPECT_EQ(lines(), std::vector<std::string> {"vxhost: port A #1 Meter DATA: failing: 1001 time-out"});
    output.poll(poll(1, VX_RESULT_DONE, t0 + 4s));
    output.poll(poll(1, VX_RESULT_DONE, t0 + 5s));
    EXPECT_EQ(lines(), std::vector<std::string> {"vxhost: port A #1 Meter DATA: ok again after 3 failed poll(s)"});
    // An error text of several lines is continued as the summary continues it.
    output.poll(poll(0, VX_RESULT_ERROR, t0 + 6s, "no answer\nstation 1"));
    EXPECT_EQ(lines(), (std::vector<std::string> {"vxhost: port A #0 Meter DATA: failing: 2006 failed: no answer",
                                                  "    station 1"}));
    EXPECT_EQ(out.str(), "");  // nothing of it on the output stream
}

TEST_F(EventLogTest, AFlappingScanMethodIsLoggedAtMostOnceInTheRepeatSpan) {
    output.poll(poll(1, VX_RESULT_TIMEOUT, t0));
    output.poll(poll(1, VX_RESULT_DONE, t0 + 1s));
    EXPECT_EQ(lines().size(), 2u);
    // Lost polls now and then, within the span: counted, not logged.
    for (auto at : {2min, 3min, 9min}) {
        output.poll(poll(1, VX_RESULT_TIMEOUT, t0 + at));
        output.poll(poll(1, VX_RESULT_DONE, t0 + at + 1s));
    }
    // Failing for good from 9 min 30 s: logged once the span has passed, with the count.
    for (auto at = 9min + 30s; at < 10min; at += 10s) output.poll(poll(1, VX_RESULT_TIMEOUT, t0 + at));
    EXPECT_EQ(lines(), std::vector<std::string> {});
    output.poll(poll(1, VX_RESULT_TIMEOUT, t0 + 10min));
    output.poll(poll(1, VX_RESULT_TIMEOUT, t0 + 10min + 10s));
    EXPECT_EQ(lines(), std::vector<std::string> {
                           "vxhost: port A #1 Meter DATA: failing (6 failed poll(s) not logged since its last report): "
                           "1001 time-out"});
    output.poll(poll(1, VX_RESULT_DONE, t0 + 11min));
    EXPECT_EQ(lines(), std::vector<std::string> {"vxhost: port A #1 Meter DATA: ok again after 2 failed poll(s)"});
    // A clock set back does not hold the next failure for the span.
    output.poll(poll(1, VX_RESULT_TIMEOUT, t0 - 1h));
    EXPECT_EQ(lines().size(), 1u);
    // Another scan method, another port: each on its own.
    PollReport other = poll(1, VX_RESULT_TIMEOUT, t0 + 11min);
    other.port = "B";
    output.poll(other);
    output.poll(poll(2, VX_RESULT_TIMEOUT, t0 + 11min));
    EXPECT_EQ(lines(), (std::vector<std::string> {"vxhost: port B #1 Meter DATA: failing: 1001 time-out",
                                                  "vxhost: port A #2 Meter DATA: failing: 1001 time-out"}));
}

TEST_F(EventLogTest, WritesAreLoggedWithoutTheirValuesAtMostTwentyAMinute) {
    for (int i = 0; i < EventLog::kWritesPerWindow + 5; ++i)
        output.write(write(i == 22 ? VX_RESULT_TIMEOUT : VX_RESULT_DONE, t0 + std::chrono::seconds(i)));
    std::vector<std::string> logged = lines();
    ASSERT_EQ(logged.size(), static_cast<std::size_t>(EventLog::kWritesPerWindow));
    EXPECT_EQ(logged.front(), "vxhost: port A: write-word station 1 address 2 value 7: 1 ok");
    // The port's next write after the window: the count, then the write.
    output.write(write(VX_RESULT_TIMEOUT, t0 + 61s));
    EXPECT_EQ(lines(), (std::vector<std::string> {"vxhost: port A: 5 more write(s) not logged: 4 ok, 1 failed",
                                                  "vxhost: port A: write-word station 1 address 2 value 7: 1001 time-out"}));
    for (int i = 0; i < EventLog::kWritesPerWindow + 2; ++i) output.write(write(VX_RESULT_DONE, t0 + 62s));
    lines();
    log.reset();  // the end of the run: what was held is counted
    EXPECT_EQ(lines(), std::vector<std::string> {"vxhost: port A: 3 more write(s) not logged: 3 ok, 0 failed"});
    // The output stream has every write with its values, as before.
    EXPECT_NE(out.str().find("4711"), std::string::npos);
    EXPECT_EQ(err.str().find("4711"), std::string::npos);
}

}  // namespace
}  // namespace vxhost
