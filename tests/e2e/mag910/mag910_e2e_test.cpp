// vxhost with mag910_driver.so against the simulated MAG910 flow meter over real
// pseudo-terminals, in both line forms: every read command, and settings written
// and read back.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "host_fixture.h"

namespace vxhost::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

struct Form {
    const char* name;
    const char* option;               // sScanProtocolOption
    std::vector<std::string> simArgs;  // after "vxsim mag910"
};

const Form kForms[] = {
    {"Station", "\"\"", {}},
    {"NoStation", "1", {"--no-station"}},
};

void PrintTo(const Form& form, std::ostream* os) { *os << form.name; }

struct Method {
    std::string kind;
    int buffer;
    int station = 1;
};

// The poll records of vxhost --json, by scan-method index.
std::map<int, json> records(const std::string& out) {
    std::map<int, json> byMethod;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] == '{') {
            json r = json::parse(line);
            byMethod[r["method"].get<int>()] = r;
        }
    return byMethod;
}

// The value a poll record shows for one cell, or null.
json valueOf(const json& record, const std::string& buffer, int address) {
    for (const json& v : record["values"])
        if (v["buffer"] == buffer && v["address"] == address) return v["value"];
    return nullptr;
}

class Mag910Meter : public HostFixture, public ::testing::WithParamInterface<Form> {
protected:
    Mag910Meter() : HostFixture("mag910-e2e", "mag910", 60s) {}
    void SetUp() override {
        HostFixture::SetUp();
        if (HasFatalFailure()) return;
        std::vector<std::string> args {"mag910", "--frozen", "--pty"};
        args.insert(args.end(), GetParam().simArgs.begin(), GetParam().simArgs.end());
        pty_ = startDevice(args);
        ASSERT_FALSE(pty_.empty());
    }

    std::string config(const std::vector<Method>& methods, int readTimeOut = 2) {
        std::ostringstream conf;
        conf << portSection("dev", pty_, 1, readTimeOut, 2, GetParam().option);
        std::vector<vxtest::ScanMethod> records;
        for (const Method& m : methods)
            records.push_back({.kind = m.kind, .size = 1, .station = m.station, .buf = m.buffer, .valueType = 0,
                               .name = "Meter"});
        conf << scanMethodLines(records);
        return configFile(conf.str());
    }
    Finished write(const std::string& conf, const char* command, const std::string& kind, const std::string& value) {
        return vxhost({command, conf, "--station", "1", "--address", "0", "--value", value, "--kind", kind});
    }

    std::string pty_;
};

TEST_P(Mag910Meter, EveryReadCommandAnswers) {
    const char* const kinds[] = {"IDN", "SCM", "SFM", "SPM", "SSM", "SIM", "SCO", "SFO", "SPO", "SIO", "SPT", "SFC",
                                 "SFF", "SF1", "SF2", "SHY", "FFS", "FVS", "FFR", "FVR", "FFU", "FVU", "FFC", "FVC",
                                 "FFD", "FLF", "FTC", "FIS", "FCE", "FTM", "FDT", "RFL", "RVO", "RVP", "RVN", "RVA",
                                 "RMX", "RMN", "RDN", "RQN", "RCE", "DST", "DNR", "DPC", "DRT", "IT",  "ISR"};
    std::vector<Method> methods;
    for (std::size_t i = 0; i < std::size(kinds); ++i) methods.push_back({kinds[i], static_cast<int>(20 * i)});
    Finished f = vxhost({"poll", config(methods), "--once", "--json"});
    EXPECT_EQ(f.exitCode, 0) << f.err << f.out;
    std::map<int, json> polls = records(f.out);
    ASSERT_EQ(polls.size(), std::size(kinds));
    for (auto& [method, r] : polls) {
        EXPECT_EQ(r["result"], 1) << r.dump();
        EXPECT_TRUE(valueOf(r, "STRING", 20 * method).is_string()) << r.dump();
    }
    auto at = [&](const char* kind) {
        for (std::size_t i = 0; i < std::size(kinds); ++i)
            if (std::string(kinds[i]) == kind) return std::make_pair(polls[static_cast<int>(i)], static_cast<int>(20 * i));
        return std::make_pair(json(), 0);
    };
    // The frozen meter: Friday 15 March 2024, 12:30:45; its largest flow 123.4 at 07:13 that day.
    auto [idn, idnAt] = at("IDN");
    EXPECT_EQ(valueOf(idn, "STRING", idnAt), "MAG910 V2.10");
    auto [rfl, rflAt] = at("RFL");
    EXPECT_EQ(valueOf(rfl, "FLOAT", rflAt), 12.345);
    EXPECT_EQ(valueOf(rfl, "WORD", rflAt), 12);
    auto [ftm, ftmAt] = at("FTM");
    for (int k : {0, 1, 2}) EXPECT_EQ(valueOf(ftm, "WORD", ftmAt + k), (std::vector<int> {12, 30, 45})[k]);
    auto [fdt, fdtAt] = at("FDT");
    for (int k : {0, 1, 2}) EXPECT_EQ(valueOf(fdt, "DWORD", fdtAt + k), (std::vector<int> {15, 3, 2024})[k]);
    auto [rmx, rmxAt] = at("RMX");
    EXPECT_EQ(valueOf(rmx, "FLOAT", rmxAt), 123.4);
    for (int k : {0, 1, 2, 3, 4})
        EXPECT_EQ(valueOf(rmx, "WORD", rmxAt + 1 + k), (std::vector<int> {7, 13, 15, 3, 2024})[k]) << k;
    auto [isr, isrAt] = at("ISR");
    int stored = 0;
    for (int k = 0; k < 12; ++k) stored += valueOf(isr, "WORD", isrAt + k).is_null() ? 0 : 1;
    EXPECT_EQ(stored, 10);
    auto [it, itAt] = at("IT");
    EXPECT_EQ(valueOf(it, "FLOAT", itAt), 23.5);
}

TEST_P(Mag910Meter, SettingsWrittenAreReadBack) {
    std::string conf = config({});
    struct Write {
        const char* command;
        const char* kind;
        const char* value;
    };
    const Write writes[] = {
        {"write-word", "SCO", "1.5"},   {"write-word", "SCM", "7.9"},  {"write-word", "FFU.GAL/m", "0"},
        {"write-word", "FDT", "0"},     {"write-word", "DST", "-3"},   {"write-bit", "SFM", "1"},
        {"write-word", "CLRMM", "0"},   {"write-word", "DCLR", "0"},   {"write-word", "CLRAV", "0"},
        {"write-word", "WEP", "0"},     {"write-word", "FTM", "0"},
    };
    for (const Write& w : writes) {
        Finished f = write(conf, w.command, w.kind, w.value);
        EXPECT_EQ(f.exitCode, 0) << w.kind << ": " << f.err << f.out;
        EXPECT_NE(f.out.find(": 1 ok\n"), std::string::npos) << f.out;
    }
    std::time_t now = std::time(nullptr);
    std::tm today {};
    localtime_r(&now, &today);

    Finished f = vxhost({"poll",
                         config({{"SCO", 0}, {"SCM", 10}, {"FFU", 20}, {"FDT", 30}, {"DST", 40}, {"SFM", 50}, {"RVP", 60}}),
                         "--once", "--json"});
    EXPECT_EQ(f.exitCode, 0) << f.err << f.out;
    std::map<int, json> polls = records(f.out);
    EXPECT_EQ(valueOf(polls[0], "FLOAT", 0), 1.5);
    EXPECT_EQ(valueOf(polls[1], "WORD", 10), 7);
    EXPECT_EQ(valueOf(polls[2], "STRING", 20), " GAL/m");
    EXPECT_EQ(valueOf(polls[3], "WORD", 30), today.tm_mday);
    EXPECT_EQ(valueOf(polls[3], "WORD", 31), today.tm_mon + 1);
    EXPECT_EQ(valueOf(polls[3], "WORD", 32), today.tm_year + 1900);
    EXPECT_EQ(valueOf(polls[4], "FLOAT", 40), -3);
    EXPECT_EQ(valueOf(polls[5], "WORD", 50), 1);
    EXPECT_EQ(valueOf(polls[6], "FLOAT", 60), 0);  // DCLR cleared the total
}

TEST_P(Mag910Meter, AnUnknownWriteIsRefusedWithTheCommandList) {
    Finished f = write(config({}), "write-word", "XYZ", "1");
    EXPECT_EQ(f.exitCode, 1) << f.err;
    EXPECT_NE(f.out.find("2007 failed: Write Command Error. Write Command=SCM,SFM,SPM,SSM,SIM,SCO,SFO,SPO,SIO,"),
              std::string::npos)
        << f.out;
}

INSTANTIATE_TEST_SUITE_P(Forms, Mag910Meter, ::testing::ValuesIn(kForms),
                         [](const auto& info) { return std::string(info.param.name); });

// A meter at another station does not answer; in station mode the poll times out.
class Mag910Station : public Mag910Meter {};

TEST_P(Mag910Station, AnotherStationTimesOut) {
    Finished f = vxhost({"poll", config({{"RFL", 0, 2}, {"RFL", 0, 1}}, 1), "--once", "--json"});
    std::map<int, json> polls = records(f.out);
    EXPECT_EQ(polls[0]["result"], 1001) << f.out;
    EXPECT_EQ(polls[0]["values"].size(), 0u);
    EXPECT_EQ(polls[1]["result"], 1) << f.out;
}

INSTANTIATE_TEST_SUITE_P(Forms, Mag910Station, ::testing::Values(kForms[0]),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vxhost::e2e
