// Soak under line faults: vxhost with satec_driver.so polls a simulated meter
// whose values move on with every answer and whose line drops, spoils, delays
// or garbles about one answer in five, or answers as another station with
// other data.  Judged against the meter's answer log (soak.h): no value stored
// wrong with result 1, none stored by a failed poll, no spoiled answer taken,
// no poll past its time-out.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host_fixture.h"
#include "soak.h"

namespace vxhost::e2e {
namespace {

using namespace std::chrono_literals;

constexpr int kReadTimeOut = 2;  // seconds: the reply comes within 1 to 2 s
constexpr int kCycles = 8;
constexpr int kLateMs = 2500;    // later than any time-out

struct SoakCase {
    const char* name;
    const char* form;      // vxsim --form
    const char* option;    // sScanProtocolOption
    const char* fault;     // vxsim fault option
    // Three scan methods: kind, read size, buffer address.  In the Modbus form
    // their replies differ in size: an RTU reply carries no echo of its request,
    // so a late reply of the very size of the next one could not be told apart.
    int sizes[3];
};

const SoakCase kCases[] = {
    {"ModbusLate", "modbus", "1", "--late", {10, 8, 7}},
    {"ModbusDrop", "modbus", "1", "--drop", {10, 8, 7}},
    {"ModbusCorrupt", "modbus", "1", "--corrupt", {10, 8, 7}},
    {"ModbusForeign", "modbus", "1", "--foreign", {10, 8, 7}},
    {"ModbusGarbage", "modbus", "1", "--garbage", {10, 8, 7}},
    {"AsciiLate", "ascii", "\"\"", "--late", {47, 1, 7}},
    {"AsciiDrop", "ascii", "\"\"", "--drop", {47, 1, 7}},
    {"AsciiCorrupt", "ascii", "\"\"", "--corrupt", {47, 1, 7}},
    {"AsciiForeign", "ascii", "\"\"", "--foreign", {47, 1, 7}},
    {"AsciiGarbage", "ascii", "\"\"", "--garbage", {47, 1, 7}},
};

// Beginnings of the texts of errors the meter itself reports.
const char* const kDeviceErrors[] = {"Modbus return Error Code", "Invalud", "The Instrument is in Program Mode",
                                     "Unknown error Message"};

const char* const kKinds[3] = {"DATA", "STATUS", "RTC"};
const int kBuffers[3] = {0, 100, 200};

class SatecSoak : public HostFixture, public ::testing::WithParamInterface<SoakCase> {
protected:
    SatecSoak() : HostFixture("satec-soak", "satec", 120s) {}

    // A meter on a pty with the given simulator options; the configuration to poll it.
    std::string startMeter(const std::vector<std::string>& faults) {
        const SoakCase& c = GetParam();
        std::vector<std::string> args {"satec", "--form", c.form, "--frozen", "--pty"};
        args.insert(args.end(), faults.begin(), faults.end());
        std::ostringstream conf;
        conf << portSection("dev", startDevice(args), 1, kReadTimeOut, 2, c.option);
        std::vector<vxtest::ScanMethod> methods;
        for (int i = 0; i < 3; ++i)
            methods.push_back({.kind = kKinds[i], .size = c.sizes[i], .station = 1, .buf = kBuffers[i], .valueType = 0,
                               .name = "Meter"});
        conf << scanMethodLines(methods);
        return configFile(conf.str());
    }
};

TEST_P(SatecSoak, NoValueStoredWrongAsGood) {
    const SoakCase& c = GetParam();
    const std::vector<std::string> poll {"--count", std::to_string(kCycles), "--interval", "0", "--json", "--all"};
    auto pollRun = [&](const std::string& conf) {
        std::vector<std::string> args {"poll", conf};
        args.insert(args.end(), poll.begin(), poll.end());
        return vxhost(args);
    };

    // The changing meter over a clean line: what its answers store, in order.
    soak::Reference ref;
    Finished clean = pollRun(startMeter({"--changing", "--answer-log", (dir_ / "clean.log").string()}));
    ASSERT_EQ(clean.exitCode, 0) << clean.err << clean.out;
    soak::cleanReference(soak::jsonLines(clean.out), soak::answerLog(dir_ / "clean.log"), 3 * kCycles, ref);
    if (HasFatalFailure()) return;

    std::string conf = startMeter({"--changing", c.fault, "0.2", "--late-ms", std::to_string(kLateMs), "--seed", "7",
                                   "--answer-log", (dir_ / "faulted.log").string()});
    Finished f = pollRun(conf);
    ASSERT_EQ(f.exitCode == 0 || f.exitCode == 1, true) << f.err;

    // Every fault here but garbage is one the meter's frames tell: a late
    // answer comes after the time-out, a spoiled or foreign one fails the
    // station or checksum test.  Garbage before an answer may be skipped.
    std::string fault = std::string(c.fault).substr(2);
    soak::Rules rules {{fault}, {"drop", "corrupt", "foreign", "late"}};
    std::vector<soak::json> records = soak::jsonLines(f.out);
    soak::Tally tally;
    tally.judge(records, soak::answerLog(dir_ / "faulted.log"), ref, rules, "meter");
    int blamed = 0;
    long long previous = -1;
    for (const soak::json& r : records) {
        // The meter reports no error for these reads: any error reply or
        // exception is one it never sent.
        if (r["error"].is_string()) {
            std::string error = r["error"];
            for (const char* deviceError : kDeviceErrors)
                if (error.rfind(deviceError, 0) == 0) {
                    ++blamed;
                    ADD_FAILURE() << "blamed on the meter: " << r.dump();
                }
        }
        // The polls run one after the other: from the end of one to the end
        // of the next is the time of a poll.
        long long now = soak::pollEnd(r);
        if (previous >= 0 && now >= previous) tally.waited(now - previous, kReadTimeOut * 1000 + 600, r);
        previous = now;
    }
    tally.report(c.name, ", " + std::to_string(blamed) + " errors the meter never sent");
    tally.expectClean(3 * kCycles, rules);
    EXPECT_EQ(blamed, 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, SatecSoak, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vxhost::e2e
