// Shared pieces of the soak tests: vxhost's JSON poll records, the simulator's
// answer log, and the judgement of a run under line faults.
//
// A soak polls a simulated device whose values change after every answer
// (vxsim --changing), twice: over a clean line, and with faults.  The device
// answers the same requests in the same order both times, so the n-th answer
// of both runs carries the same values; the clean run shows where the plug-in
// stores them.  The simulator logs, per request, what it sent and which faults
// it applied (--answer-log), and the faulted run is judged poll by poll against
// that log: one request per poll, the requests of the clean run; a poll that
// ends in 1 got the clean run's answer again, byte for byte, stores exactly the
// values the clean run's poll stored from it (--all: every value, every poll),
// and its answer carried no fault that the protocol detects; a failed poll stores nothing; the faults were
// delivered and the detectable ones made polls fail.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <set>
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

// The records of one port, in their order.
inline std::vector<json> recordsOf(const std::vector<json>& records, const std::string& port) {
    std::vector<json> mine;
    for (const json& r : records)
        if (r["port"] == port) mine.push_back(r);
    return mine;
}

// "WORD[12]": the buffer cell of one stored value.
inline std::string cell(const json& value) {
    return value["buffer"].get<std::string>() + "[" + value["address"].dump() + "]";
}

using Values = std::map<std::string, json>;

// The values a record stored, by cell.
inline Values valuesOf(const json& record) {
    Values v;
    for (const json& value : record["values"]) v[cell(value)] = value["value"];
    return v;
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

// One request the simulator took: what it sent back (nothing: dropped or not
// answered) and the faults it applied.
struct Answer {
    std::string rx;
    std::optional<std::string> tx;
    std::set<std::string> faults;
};

// The simulator's answer log (vxsim --answer-log), in order.
inline std::vector<Answer> answerLog(const std::filesystem::path& path) {
    std::vector<Answer> answers;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        json a = json::parse(line);
        Answer answer {a["rx"], std::nullopt, {}};
        if (!a["tx"].is_null()) answer.tx = a["tx"].get<std::string>();
        for (const json& f : a["faults"]) answer.faults.insert(f.get<std::string>());
        answers.push_back(std::move(answer));
        EXPECT_EQ(a["n"], answers.size()) << line;
    }
    return answers;
}

// A clean run of a changing device: the values of its n-th poll are those of
// the device's n-th answer.
struct Reference {
    std::vector<json> records;
    std::vector<Answer> answers;
};

inline void cleanReference(const std::vector<json>& records, const std::vector<Answer>& answers, int expectedPolls,
                           Reference& ref) {
    ASSERT_EQ(static_cast<int>(records.size()), expectedPolls);
    ASSERT_EQ(answers.size(), records.size()) << "one request per poll";
    for (std::size_t i = 0; i < records.size(); ++i) {
        ASSERT_EQ(records[i]["result"], 1) << records[i].dump();
        ASSERT_FALSE(records[i]["values"].empty()) << records[i].dump();
        ASSERT_TRUE(answers[i].tx && answers[i].faults.empty()) << answers[i].rx;
    }
    ref = {records, answers};
}

// What a soak case says about its faults.
struct Rules {
    // The faults the simulator applies: each must have reached some answer.
    std::vector<std::string> injected;
    // The faults the protocol detects: a poll whose answer carried one must not
    // end in 1, and some such poll must have failed.
    std::set<std::string> detected;
};

struct Tally {
    int polls = 0;
    int wrong = 0;
    int accepted = 0;  // polls that ended in 1 on an answer with a detected fault
    int tooLong = 0;
    std::map<int, int> byResult;
    std::map<std::string, int> delivered;  // fault -> answers that carried it
    std::map<std::string, int> failedOn;   // fault -> polls on such an answer that did not end in 1

    // Judges the records of one port against the clean run and the simulator's
    // answer log of the faulted run.
    void judge(const std::vector<json>& records, const std::vector<Answer>& answers, const Reference& ref,
               const Rules& rules, const char* device) {
        EXPECT_EQ(records.size(), ref.records.size()) << "polls";
        EXPECT_EQ(answers.size(), records.size()) << "one request per poll";
        for (std::size_t i = 0; i < records.size() && i < ref.records.size(); ++i) {
            const json& r = records[i];
            const json& want = ref.records[i];
            EXPECT_EQ(r["method"], want["method"]) << r.dump();
            if (i < answers.size()) {
                EXPECT_EQ(answers[i].rx, ref.answers[i].rx) << "request of poll " << i + 1 << ": " << r.dump();
                for (const std::string& f : answers[i].faults) {
                    ++delivered[f];
                    if (r["result"] != 1) ++failedOn[f];
                    if (r["result"] == 1 && rules.detected.count(f)) {
                        ++accepted;
                        ADD_FAILURE() << "poll " << i + 1 << " ended in 1 on an answer with fault " << f
                                      << ", sent " << answers[i].tx.value_or("nothing") << ": " << r.dump();
                    }
                }
                if (r["result"] == 1) expectSameAnswer(answers[i], ref.answers[i], i);
            }
            count(r, valuesOf(want), device);
        }
    }

    // A poll that ended in 1 is judged by the clean run's values of the same
    // answer: the device must have sent that answer again, byte for byte
    // (after the garbage put before it).
    static void expectSameAnswer(const Answer& got, const Answer& clean, std::size_t i) {
        std::string sent = got.tx.value_or(""), want = clean.tx.value_or("");
        bool same = got.faults.count("garbage")
                        ? sent.size() >= want.size() && sent.compare(sent.size() - want.size(), want.size(), want) == 0
                        : sent == want;
        EXPECT_TRUE(same) << "answer " << i + 1 << " was " << sent << ", in the clean run " << want;
    }

    // Counts one poll record: a poll with result 1 stores exactly the values
    // of the device's answer, a failed poll stores nothing.
    void count(const json& r, const Values& truth, const char* device) {
        ++polls;
        int result = r["result"];
        ++byResult[result];
        Values got = valuesOf(r);
        if (result != 1) {
            for (const auto& [where, value] : got) {
                ++wrong;
                ADD_FAILURE() << "result " << result << " stored " << where << " = " << value.dump() << ": " << r.dump();
            }
            return;
        }
        for (const auto& [where, value] : truth) {
            auto at = got.find(where);
            if (at != got.end() && at->second == value) continue;
            ++wrong;
            ADD_FAILURE() << "stored " << where << " = " << (at == got.end() ? std::string("nothing") : at->second.dump())
                          << ", the " << device << " sent " << value.dump() << ": " << r.dump();
        }
        for (const auto& [where, value] : got)
            if (!truth.count(where)) {
                ++wrong;
                ADD_FAILURE() << "stored " << where << " = " << value.dump() << ", which the " << device
                              << " never sent: " << r.dump();
            }
    }
    // A poll that waited waitedMs for a reply with a read time-out of limitMs.
    void waited(long long waitedMs, long long limitMs, const json& r) {
        if (waitedMs <= limitMs) return;
        ++tooLong;
        ADD_FAILURE() << "a poll waited " << waitedMs << " ms: " << r.dump();
    }
    // Prints "name: N polls, n x code, ..., W wrong values, ..." and records it
    // as the test's property "summary".
    void report(const std::string& name, const std::string& more = "") const {
        std::ostringstream summary;
        summary << name << ": " << polls << " polls,";
        for (auto [code, n] : byResult) summary << " " << n << " x " << code << ",";
        summary << " faults";
        for (const auto& [fault, n] : delivered)
            summary << " " << fault << " " << n << (failedOn.count(fault) ? " (" + std::to_string(failedOn.at(fault)) + " failed)" : "") << ",";
        summary << " " << wrong << " wrong values, " << accepted << " faulty answers taken, " << tooLong
                << " polls past their time-out" << more;
        std::cout << summary.str() << std::endl;
        ::testing::Test::RecordProperty("summary", summary.str());
    }
    // Every poll ran, some succeeded, none stored wrong, took a detected fault
    // or ran too long; every fault reached the line, the detected ones failed polls.
    void expectClean(int expectedPolls, const Rules& rules) const {
        EXPECT_EQ(polls, expectedPolls);
        EXPECT_GT(byResult.count(1) ? byResult.at(1) : 0, 0) << "no poll succeeded at all";
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(accepted, 0);
        EXPECT_EQ(tooLong, 0);
        for (const std::string& f : rules.injected) {
            EXPECT_GT(delivered.count(f) ? delivered.at(f) : 0, 0) << "no answer carried the fault " << f;
            if (rules.detected.count(f)) {
                EXPECT_GT(failedOn.count(f) ? failedOn.at(f) : 0, 0) << "no poll failed on the fault " << f;
            }
        }
    }
};

}  // namespace vxhost::e2e::soak
