// vxhost with gmpc2_driver.so against the simulated GMPC-II master over a real
// pseudo-terminal: every device kind read, every write kind carried out and
// seen by the next read, the GIPAM-2000 error report, and the port's two
// standard-output lines kept off the JSON stream.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include <nlohmann/json.hpp>

#include "process.h"

namespace vxhost::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Number and kind pairs. The station numbers in the tests' Method rows and write calls have to
// match this list, e.g. station 6 is addressed with kind PAM2000.
constexpr const char* kStations = "1:GIPAM,2:uRTU,3:uRTU2,4:GIMAC3,5:IMC2,6:PAM2000";

// One scanMethod line in short form. {"GIPAM", 1, 1, 0} becomes "0,1,dev,1,0,GIPAM,1,0,0,3,0,0,0"
// as the first method: number, value type, name, station, kind, address, buffer start and size,
// with the defaults filling the rest. Rows that need value type 0 must spell out the three fields
// before it.
struct Method {
    const char* kind;
    int station;
    unsigned address;
    // First cell the method stores into; the tests look values up at this start plus an offset,
    // e.g. 70 + 2 = 72 for the first IMC2 row.
    int buffer;
    int size = 3;
    unsigned extra2 = 0;
    unsigned extra3 = 0;
    int valueType = 1;  // FLOAT
};

// Each test gets its own folder, HOME and simulated master. The order is fixed: startMaster, then
// config, then polls or writes, because config takes the pseudo-terminal path from the running
// master.
class Gmpc2OverPty : public ::testing::Test {
protected:
    void SetUp() override {
        host_ = fromEnvironment("VXHOST");
        ASSERT_FALSE(host_.empty()) << "VXHOST must name the vxhost executable";
        bin_ = std::filesystem::path(host_).parent_path();
        plugin_ = (bin_ / ".." / "plugins" / "gmpc2_driver.so").lexically_normal().string();
        ASSERT_TRUE(std::filesystem::exists(plugin_)) << plugin_;
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        dir_ = std::filesystem::temp_directory_path() / ("gmpc2-e2e-" + std::to_string(::getpid()) + "-" + name);
        std::filesystem::create_directories(dir_ / ".config" / "Vantorix");
        // The temporary stream closes at the end of the statement, so the file is complete before
        // vxhost starts. ProjectDirectoryLinesStayOffTheJsonStream expects this Directory value
        // back on standard error.
        std::ofstream(dir_ / ".config" / "Vantorix" / "Work Project.ini") << "[Common]\nDirectory=/data/plant\n";
        if (const char* home = std::getenv("HOME")) oldHome_ = home;
        // vxhost is started as a child and finds the settings folder above through HOME, so this
        // has to come before the first run. The former value is kept for TearDown.
        setenv("HOME", dir_.c_str(), 1);
    }
    void TearDown() override {
        if (!oldHome_.empty()) setenv("HOME", oldHome_.c_str(), 1);
        std::filesystem::remove_all(dir_);
    }

    // Extra arguments go after the station list, which is how the error-report test adds its
    // option to the usual six stations.
    void startMaster(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args {"gmpc2", "--pty", "--stations", kStations};
        args.insert(args.end(), extra.begin(), extra.end());
        master_ = std::make_unique<Background>((bin_ / "vxsim").string(), args);
        // rfind with position 0 tests the start of the line only. config relies on this form: it
        // cuts the four characters "PTY " and uses the rest as the line's device path.
        ASSERT_EQ(master_->firstLine().rfind("PTY /dev/", 0), 0u) << master_->firstLine();
    }

    // Needs a running master. Each call writes a new numbered file, so a test can hold several
    // configurations at once. The position in `methods` becomes the method number, and the tests
    // index the poll's records in the same order.
    std::string config(const std::vector<Method>& methods) {
        auto path = dir_ / ("ports" + std::to_string(++configs_) + ".conf");
        std::ofstream conf(path);
        conf << "[port M]\nplugin = " << plugin_ << "\nline = " << master_->firstLine().substr(4)
             << " 9600 8N1\nno = 1\nMAX_TIME_OUT_READ = 2\nMAX_TIME_OUT_WRITE = 2\nsScanProtocolOption = \"\"\n";
        for (std::size_t i = 0; i < methods.size(); ++i) {
            const Method& m = methods[i];
            conf << "scanMethod = " << i << "," << m.valueType << ",dev," << m.station << ",0," << m.kind << ","
                 << m.address << ",0," << m.buffer << "," << m.size << "," << m.extra2 << "," << m.extra3 << ",0\n";
        }
        return path.string();
    }

    // One poll cycle as JSON records; every standard-output line must be one.
    std::vector<json> pollOnce(const std::string& conf) {
        Finished f = run(host_, {"poll", conf, "--once", "--json"}, 30s);
        // Exit code 1 is accepted as well, since the error-report test polls through here and
        // expects a failed record; the callers judge the results themselves.
        EXPECT_TRUE(f.exitCode == 0 || f.exitCode == 1) << f.err;
        std::vector<json> records;
        std::istringstream in(f.out);
        for (std::string line; std::getline(in, line);) {
            // With exceptions turned off, a bad line comes back as a discarded value, so the test
            // reports that line and goes on with the rest.
            json r = json::parse(line, nullptr, false);
            EXPECT_FALSE(r.is_discarded()) << "not JSON on standard output: " << line;
            if (!r.is_discarded()) records.push_back(r);
        }
        // Kept so that a test can show vxhost's messages when the number of records is wrong.
        lastErr_ = f.err;
        return records;
    }

    // The value a record stored in one buffer cell (null when none).
    static json valueAt(const json& record, const std::string& buffer, int address) {
        // Buffer and address must both match, because one method can fill the same address in
        // several buffers, as PAM2000 does with cell 91. A missing cell gives null, which equals
        // no expected number, so the comparison fails.
        for (const json& v : record["values"])
            if (v["buffer"] == buffer && v["address"] == address) return v["value"];
        return nullptr;
    }

    // Runs one write command and returns its result code: 1 for success, 2006 for the refusals
    // tested below. The -1 for unreadable output matches neither, so the caller's check fails too.
    int write(const char* command, const std::string& conf, int station, unsigned address, const std::string& value,
              const char* kind, int mode) {
        Finished f = run(host_,
                         {command, conf, "--station", std::to_string(station), "--address", std::to_string(address),
                          "--value", value, "--kind", kind, "--mode", std::to_string(mode), "--json"},
                         30s);
        // Parsing starts at the first brace, so text printed ahead of the JSON object does no
        // harm.
        json r = json::parse(f.out.substr(f.out.find('{')), nullptr, false);
        if (r.is_discarded()) {
            ADD_FAILURE() << f.out << f.err;
            return -1;
        }
        return r["result"];
    }

    std::string host_, plugin_, oldHome_, lastErr_;
    std::filesystem::path bin_, dir_;
    std::unique_ptr<Background> master_;
    int configs_ = 0;
};

TEST_F(Gmpc2OverPty, EveryKindIsRead) {
    startMaster();
    std::string conf = config({
        {"GIPAM", 1, 1, 0},
        {"GIPAM", 1, 21, 10, 1},
        {"uRTU", 2, 0, 30, 1, 0, 0, 0},
        {"uRTU2", 3, 2, 40, 1, 0, 0, 0},
        {"GIMAC3", 4, 2, 50},
        {"GIMAC3", 4, 14, 60},
        {"IMC2", 5, 1, 70},
        {"IMC2", 5, 13, 80, 1, 2, 0, 0},
        {"PAM2000", 6, 1, 90},
        {"PAM2000", 6, 10, 100},
    });
    std::vector<json> r = pollOnce(conf);
    ASSERT_EQ(r.size(), 10u) << lastErr_;
    // Checked for all ten before the values, so a failed method shows its whole record.
    for (const json& record : r) EXPECT_EQ(record["result"], 1) << record.dump();
    EXPECT_EQ(valueAt(r[0], "FLOAT", 0), 210.25);   // the station's measurements
    EXPECT_EQ(valueAt(r[1], "FLOAT", 10), 3.5);     // packed-decimal setting
    EXPECT_EQ(valueAt(r[1], "FLOAT", 17), 1.99);
    // 0x1234 + 2 is 4662; with the bytes swapped the value would differ. The cell is start 30 plus
    // 3.
    EXPECT_EQ(valueAt(r[2], "WORD", 33), 0x1234 + 2);  // low byte first
    EXPECT_EQ(valueAt(r[3], "WORD", 41), 2002);
    EXPECT_EQ(valueAt(r[4], "FLOAT", 52), 223.0);
    EXPECT_EQ(valueAt(r[5], "FLOAT", 62), 1.5);     // setting page 2, entry 2
    EXPECT_EQ(valueAt(r[6], "FLOAT", 72), 213.25);
    EXPECT_EQ(valueAt(r[7], "WORD", 81), 500);
    EXPECT_EQ(valueAt(r[8], "FLOAT", 91), 212.5);
    EXPECT_EQ(valueAt(r[8], "WORD", 91), 212);      // into WORD, DWORD and FLOAT at once
    EXPECT_EQ(valueAt(r[9], "WORD", 101), 22);      // the packed time fields
    EXPECT_EQ(valueAt(r[9], "WORD", 106), 15);
}

TEST_F(Gmpc2OverPty, WritesAreCarriedOutAndSeenByTheNextRead) {
    startMaster();
    // Only what is read back later needs a method here. Stations 2 and 6 have none, yet writes to
    // them succeed, as a write names its own station and kind.
    std::string conf = config({
        {"GIPAM", 1, 0, 0, 2, 0, 0, 0},
        {"GIMAC3", 4, 14, 10},
        {"IMC2", 5, 13, 20, 1, 2, 0, 0},
        {"IMC2", 5, 0, 30, 1, 0, 0, 0},
        {"uRTU2", 3, 0, 40, 1, 0, 0, 0},
    });
    EXPECT_EQ(write("write-bit", conf, 1, 0, "1", "CB", 0), 1);                // close the breaker
    EXPECT_EQ(write("write-word", conf, 4, 2, "7.5", "GIMAC3", 1), 1);        // setting page 2, entry 2
    // Mode 2 picks the page that the IMC2 method above reads with its extra2 of 2; word 1 then
    // lands in cell 20 + 1.
    EXPECT_EQ(write("write-word", conf, 5, 0x0001, "1234", "IMC2", 2), 1);    // setting page 3, second word
    EXPECT_EQ(write("write-bit", conf, 5, 1, "1", "IMC2", 0), 1);             // motor reverse on
    EXPECT_EQ(write("write-bit", conf, 3, 2, "1", "uRTU2", 0), 1);            // output 2 on, select/execute
    EXPECT_EQ(write("write-bit", conf, 6, 7, "0", "PAM2000", 0), 1);          // select/execute
    EXPECT_EQ(write("write-bit", conf, 6, 7, "0", "PAM2000", 1), 1);          // direct
    EXPECT_EQ(write("write-bit", conf, 1, 5, "0", "GIPAM2", 0), 1);           // control output
    EXPECT_EQ(write("write-bit", conf, 4, 0x0A, "0", "GIMAC3", 0), 1);        // reset, unanswered
    EXPECT_EQ(write("write-bit", conf, 2, 3, "1", "uRTU", 0), 1);             // plain control, unanswered
    EXPECT_EQ(write("write-bit", conf, 4, 5, "0", "GIMAC3", 0), 2006);        // not a reset code
    EXPECT_EQ(write("write-word", conf, 1, 0, "1", "GIPAM", 0), 2006);        // no analogue output

    // The poll comes last, so it also shows that the refused writes left these cells as the
    // successful ones set them.
    std::vector<json> r = pollOnce(conf);
    ASSERT_EQ(r.size(), 5u) << lastErr_;
    EXPECT_EQ(valueAt(r[0], "WORD", 0), 1);       // breaker closed
    // Holds the number of the output, not its state: the write to address 5 had value 0.
    EXPECT_EQ(valueAt(r[0], "WORD", 1), 5);       // the last control output
    EXPECT_EQ(valueAt(r[1], "FLOAT", 12), 7.5);
    EXPECT_EQ(valueAt(r[2], "WORD", 21), 1234);
    EXPECT_EQ(valueAt(r[3], "WORD", 30), 2);      // reverse on
    // Output 2 is bit 2, so 1 << 2 = 4, with the other outputs still off.
    EXPECT_EQ(valueAt(r[4], "WORD", 40), 0x04);   // output 2
}

TEST_F(Gmpc2OverPty, Gipam2000ErrorReport) {
    // Station, error ID and error code; the same digits come back in the expected text.
    startMaster({"--error-report", "6:03:0080"});
    std::vector<json> r = pollOnce(config({{"PAM2000", 6, 1, 0}}));
    ASSERT_EQ(r.size(), 1u) << lastErr_;
    EXPECT_EQ(r[0]["result"], 2006);
    EXPECT_EQ(r[0]["error"], "Error Received from GIPAM-2000. Error ID = 03, ErrorCode = 0080");
    EXPECT_TRUE(r[0]["values"].empty());
}

TEST_F(Gmpc2OverPty, ProjectDirectoryLinesStayOffTheJsonStream) {
    startMaster();
    // Calls run directly because both output streams are examined as raw text.
    Finished f = run(host_, {"poll", config({{"GIPAM", 1, 1, 0}}), "--once", "--json"}, 30s);
    EXPECT_EQ(f.exitCode, 0) << f.err;
    EXPECT_EQ(f.out.find("configPath="), std::string::npos) << f.out;
    EXPECT_NE(f.err.find("Project Directory(dll)=/data/plant\n"), std::string::npos) << f.err;
}

}  // namespace
}  // namespace vxhost::e2e
