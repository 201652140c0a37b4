// The fixture of the end-to-end tests of gmpc2_driver: vxhost with the
// plug-in against the simulated GMPC-II master over a real pseudo-terminal,
// HOME in a temporary directory with the host's settings file.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host_fixture.h"

namespace vxhost::e2e {

using namespace std::chrono_literals;
using nlohmann::json;

struct Method {
    const char* kind;
    int station;
    unsigned address;
    int buffer;
    int size = 3;
    unsigned extra2 = 0;
    unsigned extra3 = 0;
    int valueType = 1;  // FLOAT
};

class Gmpc2OverPty : public HostFixture {
protected:
    Gmpc2OverPty() : HostFixture("gmpc2-e2e", "gmpc2", 30s) {}
    void SetUp() override {
        HostFixture::SetUp();
        if (HasFatalFailure()) return;
        std::filesystem::create_directories(dir_ / ".config" / "Vantorix");
        std::ofstream(dir_ / ".config" / "Vantorix" / "Work Project.ini") << "[Common]\nDirectory=/data/plant\n";
        if (const char* home = std::getenv("HOME")) oldHome_ = home;
        setenv("HOME", dir_.c_str(), 1);
    }
    // The work project directory the plug-in finds through the settings file.
    void setProjectDirectory(const std::filesystem::path& dir) {
        std::ofstream(dir_ / ".config" / "Vantorix" / "Work Project.ini") << "[Common]\nDirectory=" << dir.string()
                                                                           << "\n";
    }
    void TearDown() override {
        if (!oldHome_.empty()) setenv("HOME", oldHome_.c_str(), 1);
        HostFixture::TearDown();
    }

    void startMaster(const std::string& stations, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args {"gmpc2", "--pty", "--stations", stations};
        args.insert(args.end(), extra.begin(), extra.end());
        masterPty_ = startDevice(args);
        ASSERT_FALSE(masterPty_.empty());
    }

    std::string config(const std::vector<Method>& methods) {
        std::ostringstream conf;
        conf << portSection("M", masterPty_, 1, 2, 2, "\"\"");
        std::vector<vxtest::ScanMethod> records;
        for (const Method& m : methods)
            records.push_back({.kind = m.kind, .address = m.address, .size = m.size, .station = m.station,
                               .buf = m.buffer, .valueType = m.valueType, .name = "dev", .extra2 = m.extra2,
                               .extra3 = m.extra3});
        conf << scanMethodLines(records);
        return configFile(conf.str());
    }

    // One poll cycle as JSON records; every standard-output line must be one.
    std::vector<json> pollOnce(const std::string& conf) {
        Finished f = vxhost({"poll", conf, "--once", "--json"});
        EXPECT_TRUE(f.exitCode == 0 || f.exitCode == 1) << f.err;
        std::vector<json> records;
        std::istringstream in(f.out);
        for (std::string line; std::getline(in, line);) {
            json r = json::parse(line, nullptr, false);
            EXPECT_FALSE(r.is_discarded()) << "not JSON on standard output: " << line;
            if (!r.is_discarded()) records.push_back(r);
        }
        lastErr_ = f.err;
        return records;
    }

    // The value a record stored in one buffer cell (null when none).
    static json valueAt(const json& record, const std::string& buffer, int address) {
        for (const json& v : record["values"])
            if (v["buffer"] == buffer && v["address"] == address) return v["value"];
        return nullptr;
    }

    // One write's JSON record (result, error text, values stored); the
    // traced frames are left in lastErr_.
    json writeRecord(const char* command, const std::string& conf, int station, unsigned address,
                     const std::string& value, const char* kind, int mode) {
        Finished f = vxhost({command, conf, "--station", std::to_string(station), "--address", std::to_string(address),
                             "--value", value, "--kind", kind, "--mode", std::to_string(mode), "--json", "--trace"});
        lastErr_ = f.err;
        std::size_t brace = f.out.find('{');
        json r = brace == std::string::npos ? json() : json::parse(f.out.substr(brace), nullptr, false);
        if (r.is_discarded() || r.is_null()) {
            ADD_FAILURE() << f.out << f.err;
            return json {{"result", -1}};
        }
        return r;
    }
    int write(const char* command, const std::string& conf, int station, unsigned address, const std::string& value,
              const char* kind, int mode) {
        return writeRecord(command, conf, station, address, value, kind, mode)["result"];
    }

    std::string oldHome_, lastErr_, masterPty_;
};

}  // namespace vxhost::e2e
