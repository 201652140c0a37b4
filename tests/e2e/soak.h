// Shared pieces of the soak tests: vxhost's JSON poll records, the values a
// poll over a clean line reads, and the tally of a run under line faults
// (results by code, values stored wrong, polls past their time-out).
#pragma once

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "process.h"

namespace vxhost::e2e::soak {

using nlohmann::json;

// The JSON records among the lines of vxhost's output.
inline std::vector<json> jsonLines(const std::string& out) {
    std::vector<json> records;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] == '{') records.push_back(json::parse(line));
    return records;
}

// "WORD[12]": the buffer cell of one stored value.
inline std::string cell(const json& value) {
    return value["buffer"].get<std::string>() + "[" + value["address"].dump() + "]";
}

// Milliseconds of the day of the first "HH:MM:SS.mmm" in the text, -1 without one.
inline long long dayMillis(const std::string& text) {
    static const std::regex clock(R"((\d\d):(\d\d):(\d\d)\.(\d{3}))");
    std::smatch m;
    if (!std::regex_search(text, m, clock)) return -1;
    return ((std::stoll(m[1]) * 60 + std::stoll(m[2])) * 60 + std::stoll(m[3])) * 1000 + std::stoll(m[4]);
}

// When a poll ended: its record's time, or, where the record gives the poll's
// start and duration, the start plus the duration.
inline long long pollEnd(const json& r) {
    long long t = dayMillis(r["time"].get<std::string>());
    if (r.contains("duration_ms") && r["duration_ms"].is_number())
        t += static_cast<long long>(r["duration_ms"].get<double>() + 0.5);
    return t;
}

using Values = std::map<std::string, json>;

// The values of a run over a clean line, where every poll must succeed.
inline void cleanValues(const Finished& f, Values& truth) {
    ASSERT_EQ(f.exitCode, 0) << f.err << f.out;
    for (const json& r : jsonLines(f.out)) {
        ASSERT_EQ(r["result"], 1) << r.dump();
        for (const json& v : r["values"]) truth[cell(v)] = v["value"];
    }
    ASSERT_FALSE(truth.empty());
}

struct Tally {
    int polls = 0;
    int wrong = 0;
    int tooLong = 0;
    std::map<int, int> byResult;

    // Counts one poll record: every value it stored must be the device's, and
    // only a poll with result 1 may store anything.
    void count(const json& r, const Values& truth, const char* device) {
        ++polls;
        int result = r["result"];
        ++byResult[result];
        for (const json& v : r["values"]) {
            auto want = truth.find(cell(v));
            if (result == 1 && want != truth.end() && want->second == v["value"]) continue;
            ++wrong;
            ADD_FAILURE() << "result " << result << " stored " << cell(v) << " = " << v["value"].dump() << ", the "
                          << device << " holds "
                          << (want == truth.end() ? std::string("nothing there") : want->second.dump());
        }
    }
    // A poll that waited waitedMs for a reply with a read time-out of limitMs.
    void waited(long long waitedMs, long long limitMs, const json& r) {
        if (waitedMs <= limitMs) return;
        ++tooLong;
        ADD_FAILURE() << "a poll waited " << waitedMs << " ms: " << r.dump();
    }
    // Prints "name: N polls, n x code, ..., W wrong values, T polls past their
    // time-out" and records it as the test's property "summary".
    void report(const std::string& name, const std::string& more = "") const {
        std::ostringstream summary;
        summary << name << ": " << polls << " polls,";
        for (auto [code, n] : byResult) summary << " " << n << " x " << code << ",";
        summary << " " << wrong << " wrong values, " << tooLong << " polls past their time-out" << more;
        std::cout << summary.str() << std::endl;
        ::testing::Test::RecordProperty("summary", summary.str());
    }
    // Every poll ran, some succeeded, none stored wrong or ran too long.
    void expectClean(int expectedPolls) const {
        EXPECT_EQ(polls, expectedPolls);
        EXPECT_GT(byResult.count(1) ? byResult.at(1) : 0, 0) << "no poll succeeded at all";
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(tooLong, 0);
    }
};

}  // namespace vxhost::e2e::soak
