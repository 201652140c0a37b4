// Soak under line faults: vxhost with mag910_driver.so polls a simulated flow
// meter whose values move on with every answer and whose line drops, spoils,
// slows, delays or garbles about one answer in five, or answers as another
// station.  Judged against the meter's answer log (soak.h): no value stored
// wrong with result 1, none stored by a failed poll, no spoiled answer taken,
// no poll past its time-out.
//
// The meter's answers carry neither a checksum nor the command they answer:
// a changed digit cannot be told from a value (the spoiled answer here loses
// its CR instead), and an answer later than the time-out would be taken for
// the reply of the next request, so the late answers here come late but
// within the time-out.  Without
// a station on the line, garbage holding a ">" cannot be told from the start
// of a reply, nor another meter's answer from this one's: that form is soaked
// with the faults it can detect.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host_fixture.h"
#include "soak.h"

namespace vxhost::e2e {
namespace {

using namespace std::chrono_literals;

constexpr int kReadTimeOut = 2;  // seconds: a poll ends 1 to 2 s after its request
constexpr int kCycles = 8;
constexpr int kLateMs = 700;     // later than a normal answer, within every time-out

struct SoakCase {
    const char* name;
    const char* option;     // sScanProtocolOption
    bool noStation;
    const char* fault;      // vxsim fault option
};

const SoakCase kCases[] = {
    {"StationDrop", "\"\"", false, "--drop"},       {"StationCorrupt", "\"\"", false, "--corrupt"},
    {"StationForeign", "\"\"", false, "--foreign"}, {"StationGarbage", "\"\"", false, "--garbage"},
    {"StationSlow", "\"\"", false, "--slow"},       {"StationLate", "\"\"", false, "--late"},
    {"NoStationDrop", "1", true, "--drop"},         {"NoStationCorrupt", "1", true, "--corrupt"},
    {"NoStationSlow", "1", true, "--slow"},         {"NoStationLate", "1", true, "--late"},
};

void PrintTo(const SoakCase& c, std::ostream* os) { *os << c.name; }

// Kinds and buffers: a value, the time, a value with its time stamp, the status list.
const char* const kKinds[] = {"RFL", "FTM", "RMX", "ISR"};
const int kBuffers[] = {0, 100, 200, 300};

class Mag910Soak : public HostFixture, public ::testing::WithParamInterface<SoakCase> {
protected:
    Mag910Soak() : HostFixture("mag910-soak", "mag910", 120s) {}

    std::string startMeter(const std::vector<std::string>& faults) {
        const SoakCase& c = GetParam();
        std::vector<std::string> args {"mag910", "--frozen", "--pty"};
        if (c.noStation) args.push_back("--no-station");
        args.insert(args.end(), faults.begin(), faults.end());
        std::ostringstream conf;
        conf << portSection("dev", startDevice(args), 1, kReadTimeOut, 2, c.option);
        std::vector<vxtest::ScanMethod> methods;
        for (std::size_t i = 0; i < std::size(kKinds); ++i)
            methods.push_back({.kind = kKinds[i], .size = 1, .station = 1, .buf = kBuffers[i], .valueType = 0,
                               .name = "Meter"});
        conf << scanMethodLines(methods);
        return configFile(conf.str());
    }
};

TEST_P(Mag910Soak, NoValueStoredWrongAsGood) {
    const SoakCase& c = GetParam();
    constexpr int kPolls = static_cast<int>(std::size(kKinds)) * kCycles;
    auto pollRun = [&](const std::string& conf) {
        return vxhost({"poll", conf, "--count", std::to_string(kCycles), "--interval", "0", "--json", "--all"});
    };

    // The changing meter over a clean line: what its answers store, in order.
    soak::Reference ref;
    Finished clean = pollRun(startMeter({"--changing", "--answer-log", (dir_ / "clean.log").string()}));
    ASSERT_EQ(clean.exitCode, 0) << clean.err << clean.out;
    soak::cleanReference(soak::jsonLines(clean.out), soak::answerLog(dir_ / "clean.log"), kPolls, ref);
    if (HasFatalFailure()) return;

    std::string conf = startMeter({"--changing", c.fault, "0.2", "--late-ms", std::to_string(kLateMs),
                                   "--slow-gap-ms", "2", "--seed", "7", "--answer-log", (dir_ / "faulted.log").string()});
    Finished f = pollRun(conf);
    ASSERT_EQ(f.exitCode == 0 || f.exitCode == 1, true) << f.err;

    // A dropped answer, one without its CR and another station's fail; a late
    // answer here comes within the time-out, slow bytes and garbage before the
    // ">" may be read through.
    std::string fault = std::string(c.fault).substr(2);
    soak::Rules rules {{fault}, {"drop", "corrupt", "foreign"}};
    std::vector<soak::json> records = soak::jsonLines(f.out);
    soak::Tally tally;
    tally.judge(records, soak::answerLog(dir_ / "faulted.log"), ref, rules, "meter");
    long long previous = -1;
    for (const soak::json& r : records) {
        long long now = soak::pollEnd(r);
        if (previous >= 0 && now >= previous) tally.waited(now - previous, kReadTimeOut * 1000 + 600, r);
        previous = now;
    }
    tally.report(c.name);
    tally.expectClean(kPolls, rules);
}

INSTANTIATE_TEST_SUITE_P(Faults, Mag910Soak, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vxhost::e2e
