// vxhost with gmpc2_driver.so against the simulated GMPC-II master's device
// module stations: each kind read, the control writes and setting panels seen
// by the next read, a refused select, the six-pair error reports with their
// texts, and the WDC 3000 report read with its parameter file.
//
// The simulated devices serve steady values: in a read of address r, field k
// of the answer (counting fields, not echoed or spare bytes) holds the byte
// 10r + k, the word 100r + 10k + station, the double word 100000r + 1000k +
// station, the float 200 + 10r + k + station/4, the packed-decimal byte
// (7r + 11k + station) mod 100 and the packed-decimal word (100r + 11k +
// station) mod 10000; times of day are 14:40:40.490.  A setting panel p is
// filled the same way with p for r.
#include "gmpc2_fixture.h"

namespace vxhost::e2e {
namespace {

constexpr const char* kModules =
    "11:GIMAC4,12:GIMAC2P,13:DPR,14:PAM115FI,15:PAM115N,16:PAM2200F,17:PAM2200T,18:WDC3000";

struct Stored {
    int method;
    const char* buffer;
    int address;
    json value;
};

class Gmpc2Modules : public Gmpc2OverPty {
protected:
    void expectStored(const std::vector<json>& records, const std::vector<Stored>& want) {
        for (const Stored& s : want) {
            ASSERT_LT(static_cast<std::size_t>(s.method), records.size());
            EXPECT_EQ(valueAt(records[s.method], s.buffer, s.address), s.value)
                << "method " << s.method << " " << s.buffer << "[" << s.address << "]: " << records[s.method].dump();
        }
    }
    static int framesSent(const std::string& trace) {
        int n = 0;
        for (std::size_t at = trace.find(" TX "); at != std::string::npos; at = trace.find(" TX ", at + 1)) ++n;
        return n;
    }
};

TEST_F(Gmpc2Modules, EveryModuleKindIsReadInItsLayouts) {
    startMaster(kModules);
    std::string conf = config({
        {"GIMAC4", 11, 1, 0, 4},
        {"GIMAC4", 11, 13, 10, 6, 2, 5},  // two groups of byte, byte, float
        {"GIMAC4", 11, 6, 20, 5, 3},      // a float and packed decimals
        {"GIMAC2P", 12, 13, 30, 4, 7},    // packed-decimal words
        {"GIMAC2P", 12, 11, 40, 6, 2, 0},
        {"DPR", 13, 9, 50, 6},            // time of day
        {"DPR", 13, 15, 60, 1, 1},        // the device's text
        {"DPR", 13, 13, 70, 7, 3},        // setting group 3
        {"DPR", 13, 1, 80},
        {"PAM115FI", 14, 12, 90, 7},      // command 33h, time stamp with its field
        {"PAM115FI", 14, 14, 100, 9, 2},
        {"PAM115N", 15, 9, 110, 8, 4},    // time of day in all 32 bits
        {"PAM115N", 15, 2, 120, 4},
        {"PAM2200F", 16, 11, 130, 3, 0},
        {"PAM2200T", 17, 11, 140, 4, 0, 0},
        {"PAM2200T", 17, 8, 150, 2, 9, 0},
        {"WDC3000", 18, 2, 160, 6},
        {"WDC3000", 18, 13, 170, 5, 9},   // setting panel 9
        {"WDC3000", 18, 14, 180, 5, 1, 300},
    });
    std::vector<json> r = pollOnce(conf);
    ASSERT_EQ(r.size(), 19u) << lastErr_;
    for (const json& record : r) EXPECT_EQ(record["result"], 1) << record.dump();
    expectStored(r, {
        {0, "FLOAT", 0, 212.75}, {0, "FLOAT", 3, 215.75}, {0, "WORD", 0, 212},
        {1, "WORD", 10, 130}, {1, "WORD", 11, 131}, {1, "FLOAT", 12, 334.75},
        {1, "WORD", 13, 133}, {1, "WORD", 14, 134}, {1, "FLOAT", 15, 337.75},
        {2, "FLOAT", 20, 262.75}, {2, "WORD", 21, 64}, {2, "WORD", 24, 97},
        {3, "WORD", 30, 1312}, {3, "WORD", 33, 1345},
        {4, "WORD", 40, 89}, {4, "WORD", 41, 0}, {4, "WORD", 45, 44},
        {5, "DWORD", 50, 14}, {5, "DWORD", 51, 40}, {5, "DWORD", 52, 40}, {5, "DWORD", 53, 490},
        {5, "WORD", 54, 91}, {5, "WORD", 55, 92},
        {6, "STRING", 60, "DPR V2.10"},
        {7, "WORD", 70, 0}, {7, "WORD", 71, 30}, {7, "WORD", 72, 323}, {7, "WORD", 75, 353}, {7, "WORD", 76, 35},
        {8, "FLOAT", 80, 213.25}, {8, "FLOAT", 82, 215.25},
        {9, "WORD", 90, 1214}, {9, "WORD", 91, 1224}, {9, "WORD", 92, 3}, {9, "DWORD", 93, 14}, {9, "DWORD", 96, 490},
        {10, "WORD", 100, 140}, {10, "WORD", 101, 1424}, {10, "WORD", 104, 1454}, {10, "WORD", 106, 1474},
        {10, "WORD", 108, 148},
        {11, "DWORD", 110, 14}, {11, "DWORD", 113, 490}, {11, "WORD", 114, 91}, {11, "WORD", 117, 94},
        {12, "FLOAT", 120, 223.75},
        {13, "FLOAT", 130, 314.0}, {13, "FLOAT", 131, 315.0}, {13, "DWORD", 132, 1102016},
        {14, "FLOAT", 140, 314.25}, {14, "FLOAT", 143, 317.25},
        {15, "WORD", 150, 817}, {15, "DWORD", 151, 801017},
        {16, "WORD", 160, 218}, {16, "WORD", 161, 228}, {16, "WORD", 162, 22}, {16, "WORD", 165, 25},
        {17, "WORD", 170, 90}, {17, "WORD", 171, 91}, {17, "WORD", 172, 938}, {17, "WORD", 174, 958},
        {18, "WORD", 180, 140}, {18, "WORD", 181, 1428}, {18, "WORD", 182, 142}, {18, "WORD", 184, 144},
    });
}

TEST_F(Gmpc2Modules, ControlsAndSettingPanelsAreSeenByTheNextRead) {
    startMaster(kModules);
    std::string conf = config({
        {"GIMAC4", 11, 0, 0, 4},
        {"PAM115N", 15, 0, 10, 4},
        {"WDC3000", 18, 0, 20, 4},
        {"DPR", 13, 0, 30, 4},
        {"DPR", 13, 13, 40, 7, 3},
        {"WDC3000", 18, 13, 50, 3, 0},
        {"WDC3000", 18, 13, 60, 5, 9},
        {"PAM115FI", 14, 0, 70, 4},
    });
    EXPECT_EQ(write("write-bit", conf, 11, 5, "0", "GIMAC4", 0), 1);         // select, execute
    EXPECT_EQ(write("write-bit", conf, 15, 0, "0", "PAM115N", 0), 1);        // breaker close
    EXPECT_EQ(write("write-bit", conf, 15, 152, "0", "PAM115N", 0), 1);      // 19h 02h, answered 09h
    EXPECT_EQ(write("write-bit", conf, 15, 300, "0", "PAM115N", 0), 1);      // output 2Ch
    EXPECT_EQ(write("write-bit", conf, 18, 3, "1", "WDC3000", 0), 1);        // output 3 on
    EXPECT_EQ(write("write-bit", conf, 13, 3, "1", "DPR", 0), 1);            // plain control, unanswered
    EXPECT_EQ(write("write-bit", conf, 14, 1, "0", "PAM115FI", 0), 1);       // point 2, select, execute
    EXPECT_EQ(write("write-bit", conf, 17, 7, "0", "PAM2200T", 1), 1);       // direct
    EXPECT_EQ(write("write-word", conf, 13, 0, "0", "DPR", 255), 1);         // the fixed command
    EXPECT_EQ(write("write-word", conf, 13, 2, "1234.9", "DPR", 3), 1);      // panel 3, entry 2
    EXPECT_EQ(write("write-word", conf, 18, 2, "1.5", "WDC3000", 0), 1);     // panel 0, float 2
    EXPECT_EQ(write("write-word", conf, 18, 4, "777", "WDC3000", 9), 1);     // panel 9, the page alone

    std::vector<json> r = pollOnce(conf);
    ASSERT_EQ(r.size(), 8u) << lastErr_;
    for (const json& record : r) EXPECT_EQ(record["result"], 1) << record.dump();
    // Status bytes: point last carried out, controls carried out, own byte, commands.
    expectStored(r, {
        {0, "WORD", 0, 5}, {0, "WORD", 1, 1},
        {1, "WORD", 10, 44}, {1, "WORD", 11, 2}, {1, "WORD", 12, 1}, {1, "WORD", 13, 1},
        {2, "WORD", 20, 3}, {2, "WORD", 21, 1}, {2, "WORD", 22, 0x08},
        {3, "WORD", 30, 3}, {3, "WORD", 31, 1}, {3, "WORD", 33, 1},
        {4, "WORD", 43, 1234},
        {5, "FLOAT", 50, 204.5}, {5, "FLOAT", 52, 1.5},
        {6, "WORD", 60, 90}, {6, "WORD", 64, 777}, {6, "WORD", 63, 948},
        {7, "WORD", 70, 2}, {7, "WORD", 71, 1},
    });
}

TEST_F(Gmpc2Modules, RefusedControlsSendNoExecute) {
    startMaster(kModules);
    std::string conf = config({{"GIMAC4", 11, 0, 0, 4}});
    json gimac4 = writeRecord("write-bit", conf, 11, 70, "0", "GIMAC4", 0);  // no such point
    EXPECT_EQ(gimac4["result"], 2006);
    EXPECT_EQ(gimac4["error"], "GIMAC-IV Illegal Command. Error. ID = 03, ErrorCode = 0002");
    EXPECT_EQ(framesSent(lastErr_), 1) << lastErr_;
    json gimac2p = writeRecord("write-bit", conf, 12, 70, "0", "GIMAC2P", 2);
    EXPECT_EQ(gimac2p["result"], 2007);
    EXPECT_EQ(gimac2p["error"], "GIMAC-II Plus Illegal Command. Error. ID = 03, ErrorCode = 0002");
    EXPECT_EQ(framesSent(lastErr_), 1) << lastErr_;
    json wdc = writeRecord("write-bit", conf, 18, 9, "1", "WDC3000", 0);  // outputs 0 to 7 only
    EXPECT_EQ(wdc["result"], 2007);
    EXPECT_EQ(wdc["error"], "Data Error. Error No = 03h");

    std::vector<json> r = pollOnce(conf);
    ASSERT_EQ(r.size(), 1u) << lastErr_;
    EXPECT_EQ(valueAt(r[0], "WORD", 1), 0);  // nothing carried out
}

TEST_F(Gmpc2Modules, ErrorReportsShowTheDevicesTexts) {
    startMaster(kModules, {"--error-report", "11:03:0024", "--error-report", "12:03:0000", "--error-report",
                           "13:04:0001", "--error-report", "14:03:8000", "--error-report", "15:03:0200",
                           "--error-report", "16:03:0004"});
    std::vector<json> r = pollOnce(config({
        {"GIMAC4", 11, 1, 0},
        {"GIMAC2P", 12, 1, 0},
        {"DPR", 13, 2, 0},
        {"PAM115FI", 14, 1, 0},
        {"PAM115N", 15, 1, 0},
        {"PAM2200F", 16, 1, 0},
    }));
    ASSERT_EQ(r.size(), 6u) << lastErr_;
    const std::pair<int, const char*> want[] = {
        {2006, "GIMAC-IV Remote/Local Error. Error ID = 03, ErrorCode = 0024"},
        {2007, "Error Received from GIMAC-II Plus. Error ID = 03, ErrorCode = 0000"},
        {2006, "DPR Check Sum Error. Error ID = 04, ErrorCode = 0001"},
        {2006, "GIPAM-115FI Shared Memory Access Error. Error ID = 03, ErrorCode = 8000"},
        {2006, "GIPAM-115N Command Not Executed. Error ID = 03, ErrorCode = 0200"},
        {2006, "Error Received from GIPAM-2200. Error ID = 03, ErrorCode = 0004"},
    };
    for (std::size_t i = 0; i < r.size(); ++i) {
        EXPECT_EQ(r[i]["result"], want[i].first) << r[i].dump();
        EXPECT_EQ(r[i]["error"], want[i].second);
        EXPECT_TRUE(r[i]["values"].empty()) << r[i].dump();
    }
}

TEST_F(Gmpc2Modules, Wdc3000ReportReadTakesItsParameterFile) {
    namespace fs = std::filesystem;
    fs::path project = dir_ / "plant";
    fs::create_directories(project / "Scan");
    setProjectDirectory(project);
    fs::path file = project / "Scan" / "COMM001.INI";  // the plug-in asks for SCAN\comm001.ini
    startMaster(kModules);
    std::string conf = config({{"WDC3000", 18, 0, 0, 4}});

    std::ofstream(file) << "258,1,2,3,4,99\n";
    json report = writeRecord("write-word", conf, 18, 0x0200, "0", "WDC3000", 255);  // address 200
    EXPECT_EQ(report["result"], 1) << report.dump();
    EXPECT_FALSE(fs::exists(file));
    std::map<int, json> stored;
    for (const json& v : report["values"])
        if (v["buffer"] == "FLOAT") stored[v["address"]] = v["value"];
    EXPECT_EQ(stored, (std::map<int, json> {{200, 258}, {201, 1}, {202, 2}, {203, 3}, {204, 4},
                                            {205, 1258.0}, {206, 10.5}}))
        << report.dump();

    std::string path = (project / "Scan" / "comm001.ini").string();
    json missing = writeRecord("write-word", conf, 18, 0x0200, "0", "WDC3000", 255);
    EXPECT_EQ(missing["result"], 2007);
    EXPECT_EQ(missing["error"], "WDC 3000 Report Data Read Parameter File Does Not Exist. \nFilename = " + path);
    EXPECT_EQ(framesSent(lastErr_), 0) << lastErr_;

    std::ofstream(file) << "1,2,3,4,\n";
    json short4 = writeRecord("write-word", conf, 18, 0x0200, "0", "WDC3000", 255);
    EXPECT_EQ(short4["result"], 2007);
    EXPECT_EQ(short4["error"], "WDC 3000 Report Data Read Parameter Items are < 5. \nFilename = " +
                                   (project / "Scan" / "COMM001.INI").string());
    EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace vxhost::e2e
