// Soak under line faults: vxhost with gmpc2_driver.so polls a simulated GMPC-II
// master whose values move on with every answer, with the six stations of the
// basic kinds and one of each device module, whose line drops, corrupts,
// delays, slows or garbles about one answer in five, or answers as another
// station with other data.  Judged against the master's answer log (soak.h):
// no value stored wrong with result 1, none stored by a failed poll, no spoiled
// answer taken, and no poll past its time-out -- counted, as the link defines
// it, from the request or from the last frame the driver dropped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "host_fixture.h"
#include "soak.h"

namespace vxhost::e2e {
namespace {

using namespace std::chrono_literals;

constexpr int kReadTimeOut = 2;  // seconds
constexpr int kCycles = 2;
constexpr int kLateMs = 2500;    // later than any time-out
constexpr int kSlackMs = 600;

// Every method a different station or command nibble, so that a late answer
// to one can never pass the echo check of another.
const vxtest::ScanMethod kMethods[] = {
    {.kind = "GIPAM", .address = 1, .size = 3, .station = 1, .buf = 0, .valueType = 1, .name = "Feeder"},
    {.kind = "GIPAM", .address = 21, .size = 9, .station = 1, .buf = 10, .valueType = 1, .name = "Feeder"},
    {.kind = "uRTU", .size = 5, .station = 2, .buf = 30, .valueType = 0, .name = "RTU"},
    {.kind = "uRTU2", .address = 2, .size = 5, .station = 3, .buf = 40, .valueType = 0, .name = "RTU2"},
    {.kind = "GIMAC3", .address = 3, .size = 3, .station = 4, .buf = 50, .valueType = 1, .name = "Meter"},
    {.kind = "GIMAC3", .address = 13, .size = 10, .station = 4, .buf = 60, .valueType = 0, .name = "Meter"},
    {.kind = "IMC2", .address = 1, .size = 3, .station = 5, .buf = 80, .valueType = 1, .name = "Motor"},
    {.kind = "IMC2", .address = 13, .size = 11, .station = 5, .buf = 90, .valueType = 0, .name = "Motor", .extra2 = 1},
    {.kind = "PAM2000", .address = 1, .size = 4, .station = 6, .buf = 110, .valueType = 1, .name = "Relay"},
    {.kind = "PAM2000", .address = 14, .size = 4, .station = 6, .buf = 120, .valueType = 1, .name = "Relay", .extra2 = 2, .extra3 = 4},
    // The device modules.
    {.kind = "GIMAC4", .address = 13, .size = 6, .station = 11, .buf = 140, .valueType = 1, .name = "Meter4", .extra2 = 2, .extra3 = 5},
    {.kind = "GIMAC4", .address = 6, .size = 5, .station = 11, .buf = 150, .valueType = 1, .name = "Meter4", .extra2 = 3},
    {.kind = "GIMAC2P", .address = 13, .size = 4, .station = 12, .buf = 160, .valueType = 0, .name = "Meter2P", .extra2 = 7},
    {.kind = "DPR", .address = 9, .size = 6, .station = 13, .buf = 170, .valueType = 0, .name = "DPR"},
    {.kind = "DPR", .address = 13, .size = 7, .station = 13, .buf = 180, .valueType = 0, .name = "DPR", .extra2 = 3},
    {.kind = "DPR", .address = 15, .size = 1, .station = 13, .buf = 190, .valueType = 0, .name = "DPR", .extra2 = 1},
    {.kind = "PAM115FI", .address = 12, .size = 7, .station = 14, .buf = 200, .valueType = 0, .name = "FI"},
    {.kind = "PAM115N", .address = 9, .size = 8, .station = 15, .buf = 210, .valueType = 0, .name = "N", .extra2 = 4},
    {.kind = "PAM2200F", .address = 11, .size = 3, .station = 16, .buf = 220, .valueType = 1, .name = "F"},
    {.kind = "PAM2200T", .address = 8, .size = 2, .station = 17, .buf = 230, .valueType = 0, .name = "T", .extra2 = 9},
    {.kind = "WDC3000", .address = 13, .size = 5, .station = 18, .buf = 240, .valueType = 0, .name = "WDC", .extra2 = 9},
    {.kind = "WDC3000", .address = 2, .size = 6, .station = 18, .buf = 250, .valueType = 0, .name = "WDC"},
};
constexpr int kMethodCount = sizeof kMethods / sizeof kMethods[0];

const char* const kFaults[] = {"--drop", "--corrupt", "--foreign", "--garbage", "--slow", "--late"};

// Times of the traced frames: requests sent (TX) and frames received (RX).
void traceTimes(const std::string& err, std::vector<long long>& tx, std::vector<long long>& rx) {
    static const std::regex line(R"(^(\d\d:\d\d:\d\d\.\d{3}) \S+ (TX|RX) )");
    std::istringstream in(err);
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        if (!std::regex_search(text, m, line)) continue;
        (m[2] == "TX" ? tx : rx).push_back(soak::dayMillis(m[1]));
    }
}


class Gmpc2Soak : public HostFixture, public ::testing::WithParamInterface<const char*> {
protected:
    Gmpc2Soak() : HostFixture("gmpc2-soak", "gmpc2", 120s) {}
    void SetUp() override {
        HostFixture::SetUp();
        if (HasFatalFailure()) return;
        if (const char* home = std::getenv("HOME")) oldHome_ = home;
        setenv("HOME", dir_.c_str(), 1);
    }
    void TearDown() override {
        if (!oldHome_.empty()) setenv("HOME", oldHome_.c_str(), 1);
        HostFixture::TearDown();
    }

    std::string startMaster(const std::vector<std::string>& faults) {
        std::vector<std::string> args {"gmpc2", "--pty", "--stations",
                                       "1:GIPAM,2:uRTU,3:uRTU2,4:GIMAC3,5:IMC2,6:PAM2000,11:GIMAC4,12:GIMAC2P,13:DPR,"
                                       "14:PAM115FI,15:PAM115N,16:PAM2200F,17:PAM2200T,18:WDC3000"};
        args.insert(args.end(), faults.begin(), faults.end());
        std::string conf = portSection("M", startDevice(args), 1, kReadTimeOut, 2, "\"\"");
        conf += scanMethodLines({std::begin(kMethods), std::end(kMethods)});
        return configFile(conf);
    }

    std::string oldHome_;
};

TEST_P(Gmpc2Soak, NoValueStoredWrongAsGood) {
    const std::string fault = GetParam();
    auto pollRun = [&](const std::string& conf) {
        return vxhost(
            {"poll", conf, "--count", std::to_string(kCycles), "--interval", "0", "--json", "--all", "--trace"});
    };

    // The changing master over a clean line: what its answers store, in order.
    soak::Reference ref;
    Finished clean = pollRun(startMaster({"--changing", "--answer-log", (dir_ / "clean.log").string()}));
    ASSERT_EQ(clean.exitCode, 0) << clean.err << clean.out;
    soak::cleanReference(soak::jsonLines(clean.out), soak::answerLog(dir_ / "clean.log"), kMethodCount * kCycles, ref);
    if (HasFatalFailure()) return;

    std::string conf = startMaster({"--changing", fault, "0.2", "--late-ms", std::to_string(kLateMs), "--seed", "11",
                                    "--answer-log", (dir_ / "faulted.log").string()});
    Finished f = pollRun(conf);
    ASSERT_EQ(f.exitCode == 0 || f.exitCode == 1, true) << f.err;
    std::vector<long long> tx, rx;
    traceTimes(f.err, tx, rx);

    // A spoiled answer fails the frame sum, a foreign one the station, a late
    // one comes after the time-out; slow bytes and garbage before FFh 00h may
    // be read through.
    soak::Rules rules {{fault.substr(2)}, {"drop", "corrupt", "foreign", "late"}};
    std::vector<soak::json> records = soak::jsonLines(f.out);
    soak::Tally tally;
    tally.judge(records, soak::answerLog(dir_ / "faulted.log"), ref, rules, "master");
    for (std::size_t i = 0; i < records.size(); ++i) {
        const soak::json& r = records[i];
        // From the request, or from the last frame received before the end.
        long long end = soak::pollEnd(r);
        long long from = i < tx.size() ? tx[i] : end;
        for (long long t : rx)
            if (t >= from && t <= end) from = t;
        tally.waited(end - from, kReadTimeOut * 1000 + kSlackMs, r);
    }
    tally.report(fault.substr(2));
    tally.expectClean(kMethodCount * kCycles, rules);
    EXPECT_EQ(tx.size(), static_cast<std::size_t>(tally.polls));
}

INSTANTIATE_TEST_SUITE_P(Faults, Gmpc2Soak, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param + 2); });

}  // namespace
}  // namespace vxhost::e2e
