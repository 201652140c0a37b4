// vxhost with gmpc2_driver.so against the simulated GMPC-II master over a real
// pseudo-terminal: every device kind read, every write kind carried out and
// seen by the next read, the GIPAM-2000 error report, and the port's two
// standard-output lines kept off the JSON stream.
#include "gmpc2_fixture.h"

namespace vxhost::e2e {
namespace {

constexpr const char* kStations = "1:GIPAM,2:uRTU,3:uRTU2,4:GIMAC3,5:IMC2,6:PAM2000";

TEST_F(Gmpc2OverPty, EveryKindIsRead) {
    startMaster(kStations);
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
    for (const json& record : r) EXPECT_EQ(record["result"], 1) << record.dump();
    EXPECT_EQ(valueAt(r[0], "FLOAT", 0), 210.25);   // the station's measurements
    EXPECT_EQ(valueAt(r[1], "FLOAT", 10), 3.5);     // packed-decimal setting
    EXPECT_EQ(valueAt(r[1], "FLOAT", 17), 1.99);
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
    startMaster(kStations);
    std::string conf = config({
        {"GIPAM", 1, 0, 0, 2, 0, 0, 0},
        {"GIMAC3", 4, 14, 10},
        {"IMC2", 5, 13, 20, 1, 2, 0, 0},
        {"IMC2", 5, 0, 30, 1, 0, 0, 0},
        {"uRTU2", 3, 0, 40, 1, 0, 0, 0},
    });
    EXPECT_EQ(write("write-bit", conf, 1, 0, "1", "CB", 0), 1);                // close the breaker
    EXPECT_EQ(write("write-word", conf, 4, 2, "7.5", "GIMAC3", 1), 1);        // setting page 2, entry 2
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

    std::vector<json> r = pollOnce(conf);
    ASSERT_EQ(r.size(), 5u) << lastErr_;
    EXPECT_EQ(valueAt(r[0], "WORD", 0), 1);       // breaker closed
    EXPECT_EQ(valueAt(r[0], "WORD", 1), 5);       // the last control output
    EXPECT_EQ(valueAt(r[1], "FLOAT", 12), 7.5);
    EXPECT_EQ(valueAt(r[2], "WORD", 21), 1234);
    EXPECT_EQ(valueAt(r[3], "WORD", 30), 2);      // reverse on
    EXPECT_EQ(valueAt(r[4], "WORD", 40), 0x04);   // output 2
}

TEST_F(Gmpc2OverPty, Gipam2000ErrorReport) {
    startMaster(kStations, {"--error-report", "6:03:0080"});
    std::vector<json> r = pollOnce(config({{"PAM2000", 6, 1, 0}}));
    ASSERT_EQ(r.size(), 1u) << lastErr_;
    EXPECT_EQ(r[0]["result"], 2006);
    EXPECT_EQ(r[0]["error"], "Error Received from GIPAM-2000. Error ID = 03, ErrorCode = 0080");
    EXPECT_TRUE(r[0]["values"].empty());
}

TEST_F(Gmpc2OverPty, ProjectDirectoryLinesStayOffTheJsonStream) {
    startMaster(kStations);
    Finished f = vxhost({"poll", config({{"GIPAM", 1, 1, 0}}), "--once", "--json"});
    EXPECT_EQ(f.exitCode, 0) << f.err;
    EXPECT_EQ(f.out.find("configPath="), std::string::npos) << f.out;
    EXPECT_NE(f.err.find("Project Directory(dll)=/data/plant\n"), std::string::npos) << f.err;
}

}  // namespace
}  // namespace vxhost::e2e
