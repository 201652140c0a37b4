// Soak test: vxhost with jc2302_driver.so polls two simulated controllers, one
// per mode, whose answers suffer every line fault at about 20 %.  Every value
// stored by a poll that returned 1 must equal the controller's, a failed poll
// must store nothing, and no poll may outlive its time-out.  Prints the polls,
// the results by code and the wrong values.
#include <cmath>
#include <cstdio>
#include <map>
#include <regex>

#include "Jc2302OverPty.h"

namespace jc2302_e2e {
namespace {

constexpr int kCycles = 10;
constexpr int kReadTimeOut = 1;         // seconds
constexpr int kSlackMs = 150;           // the host's wait for input and scheduling
const char* const kRate = "0.2";

// Both modes poll the kinds whose command bytes are their own in that mode, so a
// late answer to one poll can only be taken by a later poll of the same kind.
const std::vector<Method> kNormalMethods = {
    {"RELAY", 0}, {"DIM", 100}, {"GROUP", 200}, {"POWER", 300}, {"VOLT", 400}, {"PHOTO", 600}, {"MOTION", 700}};
const std::vector<Method> kExtendedMethods = {
    {"RELAY", 0}, {"SCENE", 100}, {"CURR", 200}, {"WATT", 300, 2}, {"ENERGY", 400, 2}, {"MOTION", 500}};

// "buffer:address" -> value of each value of a JSON poll line.
std::map<std::string, std::string> valuesOf(const std::string& line) {
    static const std::regex value(R"re(\{"buffer":"(\w+)","address":(\d+),"value":([^}]*)\})re");
    std::map<std::string, std::string> out;
    for (auto it = std::sregex_iterator(line.begin(), line.end(), value); it != std::sregex_iterator(); ++it)
        out[(*it)[1].str() + ":" + (*it)[2].str()] = (*it)[3].str();
    return out;
}

// Milliseconds of the day of an "HH:MM:SS.mmm" text, or of the time of day of
// an ISO 8601 date-time ("2026-03-15T14:03:22.517+01:00").
long long dayMs(const std::string& t) {
    int h = 0, m = 0, s = 0, ms = 0;
    auto at = t.find('T');
    std::sscanf(t.c_str() + (at == std::string::npos ? 0 : at + 1), "%d:%d:%d.%d", &h, &m, &s, &ms);
    return ((h * 60LL + m) * 60 + s) * 1000 + ms;
}

std::string field(const std::string& line, const std::string& key) {
    std::smatch m;
    std::regex re("\"" + key + "\":\"?([^,\"]*)");
    return std::regex_search(line, m, re) ? m[1].str() : "";
}

TEST_F(Jc2302OverPty, SoakUnderLineFaults) {
    // The reference: one clean poll of controllers in the same start state.
    std::string cleanNormal = startController({"--mode", "normal"});
    std::string cleanExtended = startController({"--mode", "extended"});
    Finished clean = vxhost({"poll",
                             config({{"N", cleanNormal, false, kNormalMethods}, {"X", cleanExtended, true, kExtendedMethods}}),
                             "--once", "--json"});
    ASSERT_EQ(clean.exitCode, 0) << clean.err << clean.out;
    std::map<std::string, std::map<std::string, std::string>> reference;  // "port/method" -> values
    for (const std::string& line : linesWith(clean.out, "\"method\":"))
        reference[field(line, "port") + "/" + field(line, "method")] = valuesOf(line);

    std::vector<std::string> faults {"--drop",   kRate, "--corrupt", kRate, "--foreign",   kRate, "--garbage",
                                     kRate,      "--slow", kRate,    "--slow-gap-ms", "1",   "--late",
                                     kRate,      "--late-ms", "1300"};
    auto faulty = [&](const char* mode, const char* seed) {
        std::vector<std::string> args {"--mode", mode, "--seed", seed};
        args.insert(args.end(), faults.begin(), faults.end());
        return startController(args);
    };
    std::string normal = faulty("normal", "11");
    std::string extended = faulty("extended", "12");
    std::string file = config({{"N", normal, false, kNormalMethods, kReadTimeOut},
                               {"X", extended, true, kExtendedMethods, kReadTimeOut}});
    Finished soak = vxhost({"poll", file, "--count", std::to_string(kCycles), "--interval", "0", "--json", "--trace"},
                           120s);
    ASSERT_NE(soak.exitCode, -1) << "vxhost did not finish";

    std::map<int, int> results;
    int polls = 0, wrong = 0, pastTimeOut = 0, storedOnFailure = 0;
    std::map<std::string, std::vector<long long>> sent;  // port -> times of its requests
    static const std::regex tx(R"(^(\d\d:\d\d:\d\d\.\d\d\d) (\w+) TX )");
    std::istringstream trace(soak.err);
    for (std::string line; std::getline(trace, line);) {
        std::smatch m;
        if (std::regex_search(line, m, tx)) sent[m[2].str()].push_back(dayMs(m[1].str()));
    }
    std::map<std::string, std::size_t> nextRequest;
    for (const std::string& line : linesWith(soak.out, "\"method\":")) {
        ++polls;
        std::string port = field(line, "port");
        int result = std::stoi(field(line, "result"));
        ++results[result];
        auto values = valuesOf(line);
        if (result == 1) {
            const auto& want = reference[port + "/" + field(line, "method")];
            for (const auto& [where, value] : values) {
                auto at = want.find(where);
                if (at == want.end() || at->second != value) {
                    ++wrong;
                    ADD_FAILURE() << "wrong value " << where << " = " << value << ": " << line;
                }
            }
        } else if (!values.empty()) {
            ++storedOnFailure;
            ADD_FAILURE() << "stored on failure: " << line;
        }
        // Each poll sends one request; it ends at its start time plus its duration.
        std::size_t k = nextRequest[port]++;
        if (k < sent[port].size()) {
            long long end = dayMs(field(line, "time")) + std::llround(std::stod(field(line, "duration_ms")));
            long long took = (end - sent[port][k] + 86400000LL) % 86400000LL;
            if (took > 86400000LL - 1000) took = 0;  // the stamps are whole milliseconds: a short poll may end "before" its request
            if (took > kReadTimeOut * 1000 + kSlackMs) {
                ++pastTimeOut;
                ADD_FAILURE() << "poll took " << took << " ms: " << line;
            }
        }
    }
    std::string byCode;
    for (const auto& [code, n] : results) byCode += " " + std::to_string(code) + ":" + std::to_string(n);
    std::printf("jc2302 soak: %d polls, results by code:%s, wrong values %d, stored on failure %d, "
                "polls past their time-out %d\n",
                polls, byCode.c_str(), wrong, storedOnFailure, pastTimeOut);
    EXPECT_EQ(polls, kCycles * static_cast<int>(kNormalMethods.size() + kExtendedMethods.size()));
    // The line is not cleared before a request: after a late answer each reply
    // is read by the poll after its own (1000) until an answer is lost.
    EXPECT_GT(results[1], 0);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(pastTimeOut, 0);
}

}  // namespace
}  // namespace jc2302_e2e
