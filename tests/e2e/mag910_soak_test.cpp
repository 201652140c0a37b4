// Soak under line faults: vxhost with mag910_driver.so polls a frozen simulated
// flow meter whose line drops, spoils, slows, delays or garbles about one answer
// in five, or answers as another station.  Whatever fails, no value may be
// stored wrong with result 1, no value may be stored by a failed poll, and no
// poll may outlive its time-out.
//
// The meter's answers carry neither a checksum nor the command they answer:
// an answer later than the time-out would be taken for the reply of the next
// request, so the late answers here come late but within the time-out.  Without
// a station on the line, garbage holding a ">" cannot be told from the start
// of a reply, nor another meter's answer from this one's: that form is soaked
// with the faults it can detect.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "process.h"

namespace vxhost::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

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

long long dayMillis(const std::string& time) {
    static const std::regex clock(R"((\d\d):(\d\d):(\d\d)\.(\d{3}))");
    std::smatch m;
    if (!std::regex_search(time, m, clock)) return -1;
    return ((std::stoll(m[1]) * 60 + std::stoll(m[2])) * 60 + std::stoll(m[3])) * 1000 + std::stoll(m[4]);
}

std::vector<json> jsonLines(const std::string& out) {
    std::vector<json> records;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] == '{') records.push_back(json::parse(line));
    return records;
}

std::string cell(const json& value) { return value["buffer"].get<std::string>() + "[" + value["address"].dump() + "]"; }

class Mag910Soak : public ::testing::TestWithParam<SoakCase> {
protected:
    void SetUp() override {
        host_ = fromEnvironment("VXHOST");
        ASSERT_FALSE(host_.empty()) << "VXHOST must name the vxhost executable";
        bin_ = std::filesystem::path(host_).parent_path();
        plugin_ = (bin_ / ".." / "plugins" / "mag910_driver.so").lexically_normal().string();
        dir_ = std::filesystem::temp_directory_path() /
               ("mag910-soak-" + std::to_string(::getpid()) + "-" + GetParam().name);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string startMeter(const std::vector<std::string>& faults) {
        const SoakCase& c = GetParam();
        std::vector<std::string> args {"mag910", "--frozen", "--pty"};
        if (c.noStation) args.push_back("--no-station");
        args.insert(args.end(), faults.begin(), faults.end());
        meter_ = std::make_unique<Background>((bin_ / "vxsim").string(), args);
        EXPECT_EQ(meter_->firstLine().rfind("PTY /dev/", 0), 0u) << meter_->firstLine();
        auto path = dir_ / ("ports" + std::to_string(++configs_) + ".conf");
        std::ofstream conf(path);
        conf << "[port dev]\nplugin = " << plugin_ << "\nline = " << meter_->firstLine().substr(4)
             << " 9600 8N1\nno = 1\nMAX_TIME_OUT_READ = " << kReadTimeOut
             << "\nMAX_TIME_OUT_WRITE = 2\nsScanProtocolOption = " << c.option << "\n";
        for (std::size_t i = 0; i < std::size(kKinds); ++i)
            conf << "scanMethod = " << i << ",0,Meter,1,0," << kKinds[i] << ",0,0," << kBuffers[i] << ",1,0,0,0\n";
        return path.string();
    }

    std::string host_, plugin_;
    std::filesystem::path bin_, dir_;
    std::unique_ptr<Background> meter_;
    int configs_ = 0;
};

TEST_P(Mag910Soak, NoValueStoredWrongAsGood) {
    const SoakCase& c = GetParam();

    // The frozen meter's values, read over a clean line.
    std::map<std::string, json> truth;
    {
        std::string conf = startMeter({});
        Finished f = run(host_, {"poll", conf, "--once", "--json"}, 30s);
        ASSERT_EQ(f.exitCode, 0) << f.err << f.out;
        for (const json& r : jsonLines(f.out)) {
            ASSERT_EQ(r["result"], 1) << r.dump();
            for (const json& v : r["values"]) truth[cell(v)] = v["value"];
        }
        ASSERT_FALSE(truth.empty());
    }

    std::string conf = startMeter({c.fault, "0.2", "--late-ms", std::to_string(kLateMs), "--slow-gap-ms", "2",
                                   "--seed", "7"});
    Finished f = run(host_, {"poll", conf, "--count", std::to_string(kCycles), "--interval", "0", "--json"}, 120s);
    ASSERT_EQ(f.exitCode == 0 || f.exitCode == 1, true) << f.err;

    std::map<int, int> byResult;
    int polls = 0, wrong = 0, tooLong = 0;
    long long previous = -1;
    for (const json& r : jsonLines(f.out)) {
        ++polls;
        int result = r["result"];
        ++byResult[result];
        for (const json& v : r["values"]) {
            auto want = truth.find(cell(v));
            if (result != 1 || want == truth.end() || want->second != v["value"]) {
                ++wrong;
                ADD_FAILURE() << "result " << result << " stored " << cell(v) << " = " << v["value"].dump()
                              << ", the meter holds "
                              << (want == truth.end() ? std::string("nothing there") : want->second.dump());
            }
        }
        long long now = dayMillis(r["time"].get<std::string>());
        if (previous >= 0 && now >= previous && now - previous > kReadTimeOut * 1000 + 600) {
            ++tooLong;
            ADD_FAILURE() << "a poll took " << now - previous << " ms: " << r.dump();
        }
        previous = now;
    }
    std::ostringstream summary;
    summary << c.name << ": " << polls << " polls,";
    for (auto [code, n] : byResult) summary << " " << n << " x " << code << ",";
    summary << " " << wrong << " wrong values, " << tooLong << " polls past their time-out";
    std::cout << summary.str() << std::endl;
    RecordProperty("summary", summary.str());

    EXPECT_EQ(polls, static_cast<int>(std::size(kKinds)) * kCycles) << f.err;
    EXPECT_GT(byResult[1], 0) << "no poll succeeded at all";
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(tooLong, 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, Mag910Soak, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vxhost::e2e
