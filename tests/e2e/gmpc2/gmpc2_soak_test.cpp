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
constexpr const char* kMethods[] = {
    "0,1,Feeder,1,0,GIPAM,1,0,0,3,0,0,0",     "1,1,Feeder,1,0,GIPAM,21,0,10,9,0,0,0",
    "2,0,RTU,2,0,uRTU,0,0,30,5,0,0,0",        "3,0,RTU2,3,0,uRTU2,2,0,40,5,0,0,0",
    "4,1,Meter,4,0,GIMAC3,3,0,50,3,0,0,0",    "5,0,Meter,4,0,GIMAC3,13,0,60,10,0,0,0",
    "6,1,Motor,5,0,IMC2,1,0,80,3,0,0,0",      "7,0,Motor,5,0,IMC2,13,0,90,11,1,0,0",
    "8,1,Relay,6,0,PAM2000,1,0,110,4,0,0,0",  "9,1,Relay,6,0,PAM2000,14,0,120,4,2,4,0",
    // The device modules.
    "10,1,Meter4,11,0,GIMAC4,13,0,140,6,2,5,0",   "11,1,Meter4,11,0,GIMAC4,6,0,150,5,3,0,0",
    "12,0,Meter2P,12,0,GIMAC2P,13,0,160,4,7,0,0", "13,0,DPR,13,0,DPR,9,0,170,6,0,0,0",
    "14,0,DPR,13,0,DPR,13,0,180,7,3,0,0",         "15,0,DPR,13,0,DPR,15,0,190,1,1,0,0",
    "16,0,FI,14,0,PAM115FI,12,0,200,7,0,0,0",     "17,0,N,15,0,PAM115N,9,0,210,8,4,0,0",
    "18,1,F,16,0,PAM2200F,11,0,220,3,0,0,0",      "19,0,T,17,0,PAM2200T,8,0,230,2,9,0,0",
    "20,0,WDC,18,0,WDC3000,13,0,240,5,9,0,0",     "21,0,WDC,18,0,WDC3000,2,0,250,6,0,0,0",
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
        for (const char* m : kMethods) conf += "scanMethod = " + std::string(m) + "\n";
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
