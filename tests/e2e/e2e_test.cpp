// vxhost with a plug-in against a device simulator over a real pseudo-terminal.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>
#include <algorithm>
#include <cctype>

#include "json_lines.h"
#include "host_fixture.h"

namespace vxhost::e2e {
namespace {

using namespace std::chrono_literals;

int reg(int k) { return (k * 7 + 3) & 0xFF; }

class HostCommands : public HostFixture {
protected:
    HostCommands() : HostFixture("vxhost-e2e", "vxtest_a", 20s) {}
    void SetUp() override {
        HostFixture::SetUp();
        if (HasFatalFailure()) return;
        plugins_ = (bin_ / ".." / "plugins").lexically_normal();
    }

    std::string writeConfig(const std::string& text, const std::string& name = "ports.conf") {
        auto path = dir_ / name;
        std::ofstream(path) << text;
        return path.string();
    }
    std::filesystem::path plugins_;
};

// A `vxsim test` on a pty and a configuration of one port polling it.  The read
// time-out counts whole seconds of the clock, so 2 allows 1 to 2 s: an answer
// that comes quickly is never cut off by a second ending just after the request.
class HostOverPty : public HostCommands {
protected:
    void SetUp() override {
        HostCommands::SetUp();
        if (HasFatalFailure()) return;
        pty = startDevice({"test", "--pty"});
        ASSERT_FALSE(pty.empty());
    }
    std::string config(const std::string& methods, const std::string& name = "ports.conf") {
        return writeConfig("[port dev]\nplugin = " + plugin_ + "\nline = " + pty +
                               " 9600 8N1\nno = 1\nMAX_TIME_OUT_READ = 2\nMAX_TIME_OUT_WRITE = 1\n" + methods,
                           name);
    }
    std::string pty;
};

TEST_F(HostOverPty, ValuesArriveAsJsonLines) {
    std::string conf = config("scanMethod = 0,0,Regs,1,0,Q,0,0,0,10,0,0,0\nscanMethod = 1,2,Dw,1,0,Q,0,0,50,3,0,0,0\n");
    Finished f = vxhost({"poll", conf, "--once", "--json"});
    EXPECT_EQ(f.exitCode, 0) << f.err;
    std::vector<Json> records = jsonLines(f.out);
    ASSERT_EQ(records.size(), 2u) << f.out;
    for (const Json& r : records) {
        EXPECT_EQ(r["result"], 1) << r;
        EXPECT_EQ(r["meaning"], "ok") << r;
        EXPECT_TRUE(r["error"].is_null()) << r;
    }
    auto regs = storedValues(methodRecord(records, 0));
    EXPECT_EQ(regs.size(), 10u);
    for (int k = 0; k < 10; ++k) EXPECT_EQ(regs["WORD[" + std::to_string(k) + "]"], reg(k)) << k;
    EXPECT_EQ(storedValues(methodRecord(records, 1))["DWORD[52]"], 17) << f.out;
}

TEST_F(HostOverPty, ThePollRecordSaysWhenHowLongAndOnWhichLine) {
    std::string conf = config("scanMethod = 0,0,Regs,1,0,Q,0,0,0,2,0,0,0\n");
    Finished f = vxhost({"poll", conf, "--once", "--json"});
    std::vector<Json> records = jsonLines(f.out);
    ASSERT_EQ(records.size(), 1u) << f.out;
    const Json& r = records[0];
    std::vector<std::string> keys;
    for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string> {"cycle", "duration_ms", "error", "kind", "line", "meaning", "method",
                                               "name", "no", "points", "port", "refused", "result", "station", "time",
                                               "values"}));
    EXPECT_TRUE(std::regex_match(r["time"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)")))
        << r["time"];
    EXPECT_GT(r["duration_ms"].get<double>(), 0.0);
    EXPECT_LT(r["duration_ms"].get<double>(), 1000.0);
    EXPECT_EQ(r["line"], "open");
    EXPECT_EQ(r["kind"], "Q");
}

// A point list of several types, a bit, scale and offset: each record's
// points are its scan method's, on the cells it stored, converted from them.
TEST_F(HostOverPty, TheRecordsPointsAreTheCellsConverted) {
    std::ofstream(dir_ / "points.csv") << "\xEF\xBB\xBFName,buffer,address,type,bit,scale,offset,unit,description\r\n"
                                          "flags/b2,WORD,0,bool,2,,,,\"bit 2, of cell 0\"\r\n"
                                          "level,WORD,1,int16,,0.5,-2,m,\r\n"
                                          "count,WORD,2,uint16,,,,pcs,\r\n"
                                          "temp,WORD,3,float32,,0.1,,\xC2\xB0" "C,\r\n"
                                          "total,DWORD,52,uint32,,,,kWh,\r\n"
                                          "double,DWORD,50,float64,,2,1,,\r\n";
    std::string conf = config("points = points.csv\nscanMethod = 0,0,Regs,1,0,Q,0,0,0,4,0,0,0\n"
                              "scanMethod = 1,2,Dw,1,0,Q,0,0,50,3,0,0,0\n");
    Finished f = vxhost({"poll", conf, "--once", "--json"});
    ASSERT_EQ(f.exitCode, 0) << f.err;
    std::vector<Json> records = jsonLines(f.out);
    ASSERT_EQ(records.size(), 2u) << f.out;
    const Json& words = methodRecord(records, 0);
    const Json& dwords = methodRecord(records, 1);
    auto wordCells = storedValues(words);
    auto dwordCells = storedValues(dwords);
    auto cell = [&](const std::string& name) { return wordCells.at(name).get<long>(); };
    auto dcell = [&](const std::string& name) { return dwordCells.at(name).get<long>(); };
    const Json& p = words.at("points");
    ASSERT_EQ(p.size(), 4u) << words;
    EXPECT_EQ(p.at("flags/b2"), (Json {{"value", ((cell("WORD[0]") >> 2) & 1) != 0}, {"unit", ""}, {"quality", "good"}}));
    EXPECT_EQ(p.at("level").at("value").get<double>(), cell("WORD[1]") * 0.5 - 2);
    EXPECT_EQ(p.at("level").at("unit"), "m");
    EXPECT_EQ(p.at("count").at("value"), cell("WORD[2]"));
    EXPECT_TRUE(p.at("count").at("value").is_number_integer());
    EXPECT_DOUBLE_EQ(p.at("temp").at("value").get<double>(), static_cast<double>(static_cast<float>(cell("WORD[3]"))) * 0.1);
    EXPECT_EQ(p.at("temp").at("unit"), "\xC2\xB0" "C");
    const Json& d = dwords.at("points");
    ASSERT_EQ(d.size(), 2u) << dwords;
    EXPECT_EQ(d.at("total").at("value"), dcell("DWORD[52]"));
    EXPECT_EQ(d.at("total").at("unit"), "kWh");
    EXPECT_EQ(d.at("double").at("value").get<double>(), dcell("DWORD[50]") * 2.0 + 1);
}

// Every run ends with 1 when any of its polls failed, however it ended.
TEST_F(HostOverPty, TheExitStatusSaysWhetherAnyPollFailed) {
    std::string good = config("scanMethod = 0,0,Here,1,0,Q,0,0,0,1,0,0,0\n", "good.conf");
    std::string bad = config("scanMethod = 0,0,Here,1,0,Q,0,0,0,1,0,0,0\nscanMethod = 1,0,Gone,9,0,Q,0,0,0,1,0,0,0\n",
                             "bad.conf");
    struct Row {
        std::vector<std::string> args;
        std::optional<std::chrono::milliseconds> interrupt;
        int exitCode;
    };
    const Row rows[] = {
        {{"poll", good, "--once"}, {}, 0},
        {{"poll", bad, "--once"}, {}, 1},
        {{"poll", bad, "--count", "2", "--interval", "10"}, {}, 1},
        {{"poll", good, "--interval", "20"}, 400ms, 0},
        {{"poll", bad, "--interval", "20"}, 3000ms, 1},  // after Gone's time-out (1 to 2 s) ended its poll
        {{"poll", good, "--once", "--count", "2"}, {}, 2},
        {{"demo", "test", "--once", "--sim-args", "--drop 1"}, {}, 1},
        {{"demo", "test", "--once"}, {}, 0},
    };
    for (const Row& r : rows) {
        std::string what;
        for (const std::string& a : r.args) what += a + " ";
        SCOPED_TRACE(what);
        Finished f = vxhostWithInterrupt(r.args, r.interrupt);
        EXPECT_EQ(f.exitCode, r.exitCode) << f.err;
    }
}

TEST_F(HostOverPty, TheRunEndsWithASummary) {
    std::string conf = config("scanMethod = 0,0,Here,1,0,Q,0,0,0,1,0,0,0\nscanMethod = 1,0,Gone,9,0,Q,0,0,0,1,0,0,0\n");
    Finished f = vxhost({"poll", conf, "--count", "2", "--interval", "10", "--json"});
    EXPECT_NE(f.err.find("vxhost: summary: 4 poll(s), 2 ok, 2 failed\n"
                         "vxhost:   port dev #0 Here Q: 2 poll(s), 2 ok\n"
                         "vxhost:   port dev #1 Gone Q: 2 poll(s), 0 ok, 1001 time-out: 2\n"),
              std::string::npos)
        << f.err;
    EXPECT_EQ(jsonLines(f.out).size(), 4u);  // the summary stays off the JSON lines
}

TEST_F(HostOverPty, AllShowsEveryValueEveryCycleAndQuietOnlyFailures) {
    std::string conf = config("scanMethod = 0,0,Here,1,0,Q,0,0,0,3,0,0,0\nscanMethod = 1,0,Gone,9,0,Q,0,0,0,1,0,0,0\n");
    Finished changes = vxhost({"poll", conf, "--count", "2", "--interval", "10", "--json"});
    Finished all = vxhost({"poll", conf, "--count", "2", "--interval", "10", "--json", "--all"});
    Finished quiet = vxhost({"poll", conf, "--count", "2", "--interval", "10", "--json", "--quiet"});
    auto valuesPerRecord = [](const std::string& out) {
        std::vector<std::size_t> n;
        for (const Json& r : jsonLines(out))
            if (r["result"] == 1) n.push_back(r["values"].size());
        return n;
    };
    EXPECT_EQ(valuesPerRecord(changes.out), (std::vector<std::size_t> {3, 0}));
    EXPECT_EQ(valuesPerRecord(all.out), (std::vector<std::size_t> {3, 3}));
    std::vector<Json> failed = jsonLines(quiet.out);
    ASSERT_EQ(failed.size(), 2u) << quiet.out;
    for (const Json& r : failed) EXPECT_EQ(r["result"], 1001);

    Finished text = vxhost({"poll", conf, "--count", "2", "--interval", "10", "--all"});
    EXPECT_EQ(occurrences(text.out, "WORD[0..2] = 3 10 17\n"), 2) << text.out;
    EXPECT_NE(text.out.find(pty + " 9600 8N1)"), std::string::npos) << text.out;  // the line's settings
}

TEST_F(HostOverPty, AWriteIsSeenByTheSimulatorAndReadsBack) {
    std::string conf = config("scanMethod = 0,0,Regs,1,0,Q,0,0,0,8,0,0,0\n");
    Finished word = vxhost({"write-word", conf, "--station", "1", "--address", "5", "--value", "77"});
    EXPECT_EQ(word.exitCode, 0) << word.err;
    EXPECT_EQ(word.out, "port dev: write-word station 1 address 5 (0x0005) value 77 kind \"\" mode 0: 1 ok\n");
    Finished bit = vxhost({"write-bit", conf, "--port", "dev", "--station", "1", "--address", "0x6", "--value", "1",
                           "--json"});
    EXPECT_EQ(bit.exitCode, 0) << bit.err;
    std::vector<Json> written = jsonLines(bit.out);
    ASSERT_EQ(written.size(), 1u) << bit.out;
    EXPECT_EQ(written[0]["write"], "bit");
    EXPECT_EQ(written[0]["station"], 1);
    EXPECT_EQ(written[0]["address"], 6);
    EXPECT_EQ(written[0]["value"], 1);
    EXPECT_EQ(written[0]["result"], 1);
    Finished f = vxhost({"poll", conf, "--once", "--json"});
    EXPECT_EQ(f.exitCode, 0) << f.err;
    auto regs = storedValues(methodRecord(jsonLines(f.out), 0));
    EXPECT_EQ(regs["WORD[5]"], 77) << f.out;
    EXPECT_EQ(regs["WORD[6]"], 1) << f.out;
    EXPECT_EQ(regs["WORD[7]"], reg(7)) << f.out;
}

TEST_F(HostOverPty, AFailedWriteShowsThePluginsErrorText) {
    std::string conf = config("");
    Finished f = vxhost({"write-block", conf, "--station", "1", "--address", "0", "--data", "00 00 80 3f", "--size", "1",
                         "--type", "float"});
    EXPECT_EQ(f.exitCode, 1) << f.err;
    EXPECT_EQ(f.out,
              "port dev: write-block station 1 address 0 (0x0000) size 1 type 9 kind \"\" mode 0: 2006 failed: This protocol is "
              "not supported BLOCK Write. (block_size=1, block_type=9(float))\n");
    Finished j = vxhost({"write-block", conf, "--station", "1", "--address", "0", "--data", "01", "--json"});
    std::vector<Json> records = jsonLines(j.out);
    ASSERT_EQ(records.size(), 1u) << j.out;
    EXPECT_EQ(records[0]["result"], 2006);
    EXPECT_EQ(records[0]["meaning"], "failed");
    EXPECT_EQ(records[0]["error"], "This protocol is not supported BLOCK Write. (block_size=1, block_type=1(byte))");
    EXPECT_EQ(records[0]["values"], Json::array());
}

TEST_F(HostOverPty, AStationThatDoesNotAnswerTimesOut) {
    std::string conf = config("scanMethod = 0,0,Gone,9,0,Q,0,0,0,4,0,0,0\nscanMethod = 1,0,Here,1,0,Q,0,0,0,1,0,0,0\n");
    Finished f = vxhost({"poll", conf, "--once"});
    EXPECT_EQ(f.exitCode, 1) << f.err;
    EXPECT_NE(f.out.find("Gone                 st 9     Q            1001 time-out\n"), std::string::npos) << f.out;
    EXPECT_NE(f.out.find("Here                 st 1     Q            1 ok\n"), std::string::npos) << f.out;
    Finished j = vxhost({"poll", conf, "--once", "--json"});
    Json gone = methodRecord(jsonLines(j.out), 0);
    EXPECT_EQ(gone["result"], 1001) << j.out;
    EXPECT_EQ(gone["meaning"], "time-out") << j.out;
}

// A failed poll is tried again at once, up to the port's retries, and is
// ok when a try succeeds; the summary counts the retries.  The simulator
// drops answers: with seed 8 its first and no other, with --drop 1 every one;
// its answer log shows each request the tries sent.
TEST_F(HostCommands, AFailedPollIsTriedAgainUpToThePortsRetries) {
    struct Row {
        const char* what;
        std::vector<std::string> faults;
        std::string retries;  // the key's line, "" for none
        std::vector<std::string> run;
        std::string summary;
        std::string requests;  // the answer log: o answered, x dropped
    };
    const Row rows[] = {
        {"fails once, then ok", {"--drop", "0.5", "--seed", "8"}, "retries = 2\n", {"--count", "2"},
         "summary: 2 poll(s), 2 ok, 0 failed, 1 retry\nvxhost:   port dev #0 Regs Q: 2 poll(s), 2 ok, 1 retry\n", "xoo"},
        {"every try fails", {"--drop", "1"}, "retries = 2\n", {"--once"},
         "summary: 1 poll(s), 0 ok, 1 failed, 2 retries\nvxhost:   port dev #0 Regs Q: 1 poll(s), 0 ok, 2 retries, 1001 "
         "time-out: 1\n",
         "xxx"},
        {"no retries by default", {"--drop", "0.5", "--seed", "8"}, "", {"--once"},
         "summary: 1 poll(s), 0 ok, 1 failed\nvxhost:   port dev #0 Regs Q: 1 poll(s), 0 ok, 1001 time-out: 1\n", "x"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string log = (dir_ / (std::string(r.what) + ".log")).string();
        std::vector<std::string> sim {"test", "--pty", "--answer-log", log};
        sim.insert(sim.end(), r.faults.begin(), r.faults.end());
        std::string pty = startDevice(sim);
        std::string conf = writeConfig("[port dev]\nplugin = " + plugin_ + "\nline = " + pty +
                                       " 9600 8N1\nno = 1\nMAX_TIME_OUT_READ = 2\n" + r.retries +
                                       "scanMethod = 0,0,Regs,1,0,Q,0,0,0,4,0,0,0\n");
        std::vector<std::string> args {"poll", conf, "--interval", "10", "--json"};
        args.insert(args.end(), r.run.begin(), r.run.end());
        Finished f = vxhost(args);
        EXPECT_NE(f.err.find("vxhost: " + r.summary), std::string::npos) << f.err;
        stopDevices();  // the log is whole once the simulator has ended
        std::string requests;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);) requests += line.find("\"tx\":null") != std::string::npos ? 'x' : 'o';
        EXPECT_EQ(requests, r.requests);
    }
}

// A pseudo-terminal has no RS-485: check says so of the device and warns
// of the port that wants it, and the line does not open, with the kernel's
// reason.
TEST_F(HostOverPty, RS485ThatTheDeviceRefusesIsNamedByCheckAndAtOpen) {
    std::string conf = writeConfig("[port dev]\nplugin = " + plugin_ + "\nline = " + pty +
                                   " 9600 8N1\nno = 1\nrs485 = yes\nrs485_delay_before = 2\nrs485_delay_after = 1\n"
                                   "MAX_TIME_OUT_READ = 2\nscanMethod = 0,0,Regs,1,0,Q,0,0,0,4,0,0,0\n");
    Finished check = vxhost({"check", conf});
    EXPECT_EQ(check.exitCode, 0) << check.err;
    EXPECT_EQ(check.out, conf + ": 1 port(s), 1 scan method(s)\n  port dev (no 1): " + pty +
                             " 9600 8N1, RS-485 with RTS on send, 2 ms before and 1 ms after sending, vxtest_a_driver.so: "
                             "Test Driver A, version 9.0, 1 scan method(s)\n    " + pty +
                             ": no RS-485 (Inappropriate ioctl for device)\n");
    EXPECT_NE(check.err.find("vxhost: " + conf + ":5: warning: port 'dev': rs485 = yes, but " + pty +
                             " takes no RS-485 settings (Inappropriate ioctl for device): its line will not open\n"),
              std::string::npos)
        << check.err;

    Finished poll = vxhost({"poll", conf, "--once", "--json"});
    EXPECT_EQ(poll.exitCode, 1) << poll.err;
    EXPECT_NE(poll.err.find("vxhost: port dev: cannot set RS-485 on " + pty + ": Inappropriate ioctl for device\n"),
              std::string::npos)
        << poll.err;
    std::vector<Json> records = jsonLines(poll.out);
    ASSERT_EQ(records.size(), 1u) << poll.out;
    EXPECT_EQ(records[0]["line"], "lost");
}

TEST_F(HostOverPty, TheTraceShowsEachFrameOnItsOwnLine) {
    std::string conf = config("scanMethod = 0,0,Regs,1,0,Q,0,0,0,3,0,0,0\n");
    Finished f = vxhost({"poll", conf, "--once", "--trace"});
    EXPECT_EQ(f.exitCode, 0) << f.err;
    EXPECT_TRUE(std::regex_search(f.err, std::regex(R"(\n?\d\d:\d\d:\d\d\.\d{3} dev TX 51 01 03\n)"))) << f.err;
    EXPECT_TRUE(std::regex_search(f.err, std::regex(R"(\d\d:\d\d:\d\d\.\d{3} dev RX 01 03 0A 11\n)"))) << f.err;
}

TEST_F(HostOverPty, PollingRunsUntilInterrupted) {
    std::string conf = config("scanMethod = 0,0,Regs,1,0,Q,0,0,0,3,0,0,0\n");
    Finished f = vxhostWithInterrupt({"poll", conf, "--interval", "50"}, 500ms);
    EXPECT_EQ(f.exitCode, 0) << f.err;
    EXPECT_GE(occurrences(f.out, "1 ok\n"), 3) << f.out;
}

TEST_F(HostOverPty, DescribeShowsTheMethodsAsATable) {
    std::string conf = config("scanMethod = 0,0,Regs,1,0,Q,0,0,0,10,0,0,0\nscanMethod = 1,0,Other,1,0,Q,0,0,0,200,0,0,0\n");
    Finished f = vxhost({"describe", conf});
    EXPECT_EQ(f.exitCode, 0) << f.err;
    EXPECT_NE(f.out.find("port dev (no 1, " + pty + " 9600 8N1): Test Driver A"), std::string::npos) << f.out;
    EXPECT_NE(f.out.find("#   station name  Station     Size\n"
                         "0   Regs          Regs         10\n"
                         "1   Other         Other       200\n"),
              std::string::npos)
        << f.out;
}

TEST_F(HostCommands, AMalformedConfigurationIsRefusedWithFileAndLine) {
    std::string conf = writeConfig("[port dev]\nplugin = " + plugin_ +
                                   "\nline = /dev/nonexistent-tty 9600 8N1\nno = 1\n"
                                   "scanMethod = 0,0,Regs,1,0,Q,0,0,0,10,0,0\n");
    for (const char* command : {"poll", "check", "describe"}) {
        Finished f = vxhost({command, conf});
        EXPECT_EQ(f.exitCode, 2) << command;
        EXPECT_EQ(f.err, "vxhost: " + conf + ":5: scanMethod needs 13 comma-separated fields, got 12\n") << command;
        EXPECT_EQ(f.out, "");
    }
}

TEST_F(HostCommands, AMissingPluginIsNamed) {
    std::string conf = writeConfig("[port dev]\nplugin = no_such_driver.so\nline = /dev/null 9600 8N1\nno = 1\n");
    Finished f = vxhost({"poll", conf, "--once"});
    EXPECT_EQ(f.exitCode, 2);
    EXPECT_NE(f.err.find(conf + ":2: plug-in 'no_such_driver.so' not found"), std::string::npos) << f.err;
}

// The web view and the MQTT publisher are modules beside vxhost's tree,
// loaded only by a run that uses them: a vxhost without them polls as ever,
// and a run that needs one names the module it could not load.
TEST_F(HostCommands, AServiceModuleIsLoadedOnlyWhenUsedAndNamedWhenMissing) {
    std::filesystem::path bin = dir_ / "bin";
    std::filesystem::create_directories(bin);
    std::filesystem::copy_file(host_, bin / "vxhost");
    std::string lone = (bin / "vxhost").string();
    std::string conf = writeConfig("[port dev]\nplugin = " + plugin_ +
                                   "\nline = /dev/nonexistent-tty 9600 8N1\nno = 1\n"
                                   "scanMethod = 0,0,Regs,1,0,Q,0,0,0,10,0,0,0\n");
    Finished plain = run(lone, {"check", conf});
    EXPECT_EQ(plain.exitCode, 0) << plain.err;

    Finished web = run(lone, {"poll", conf, "--once", "--http", "127.0.0.1:0"});
    EXPECT_EQ(web.exitCode, 2);
    std::string module = (dir_ / "lib" / "vantorix" / "vxhost" / "vxhost_web.so").string();
    EXPECT_NE(web.err.find("vxhost: the web view (--http) needs the module " + module + ", which does not load: "),
              std::string::npos)
        << web.err;

    std::string published = writeConfig("[port dev]\nplugin = " + plugin_ +
                                        "\nline = /dev/nonexistent-tty 9600 8N1\nno = 1\n"
                                        "scanMethod = 0,0,Regs,1,0,Q,0,0,0,10,0,0,0\n"
                                        "[mqtt]\nbroker = tcp://127.0.0.1:1\n",
                                        "mqtt.conf");
    Finished mqtt = run(lone, {"poll", published, "--once"});
    EXPECT_EQ(mqtt.exitCode, 2);
    EXPECT_NE(mqtt.err.find("vxhost_mqtt.so, which does not load"), std::string::npos) << mqtt.err;
}

// Usage errors: exit status 2, and every line on standard error starts with
// "vxhost:".  (The write arguments' refusals, checked against the port's
// plug-in, are tests/host/write_faces_test.cpp's.)
TEST_F(HostCommands, UsageErrorsNameTheFaultAndExit2) {
    const std::string conf = "/nonexistent/ports.conf";
    struct Row {
        std::vector<std::string> args;
        std::string error;  // the first line, without "vxhost: "
    };
    const Row rows[] = {
        {{}, "a command is required"},
        {{"bogus"}, "unknown command 'bogus' (commands: poll, check, describe, write-bit, write-word, write-block, demo, help)"},
        {{"help", "bogus"}, "unknown command 'bogus'"},
        {{"poll", conf, "--once", "--count", "2"}, "--once and --count exclude each other (--once is --count 1)"},
        {{"poll", conf, "--all", "--quiet"}, "--all excludes --quiet"},
        {{"--version", "--bogus"}, "--version takes --plugin FILE and configuration files, not '--bogus'"},
    };
    for (const Row& r : rows) {
        std::string what;
        for (const std::string& a : r.args) what += a + " ";
        SCOPED_TRACE(what);
        Finished f = vxhost(r.args);
        EXPECT_EQ(f.exitCode, 2);
        EXPECT_EQ(f.err.substr(0, f.err.find('\n')), "vxhost: " + r.error) << f.err;
        std::istringstream lines(f.err);
        for (std::string line; std::getline(lines, line);) EXPECT_EQ(line.rfind("vxhost: ", 0), 0u) << line;
        EXPECT_EQ(f.out, "");
    }
}

TEST_F(HostCommands, HelpAndVersionAnswerOnStandardOutput) {
    Finished help = vxhost({"help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* command : {"poll", "check", "describe", "write-bit", "write-word", "write-block", "demo"})
        EXPECT_NE(help.out.find("\n  " + std::string(command) + " "), std::string::npos) << command << help.out;
    Finished pollHelp = vxhost({"help", "poll"});
    EXPECT_EQ(pollHelp.exitCode, 0);
    EXPECT_NE(pollHelp.out.find("--quiet"), std::string::npos) << pollHelp.out;

    Finished version = vxhost({"--version", "--plugin", "vxtest_a_driver.so"});
    EXPECT_EQ(version.exitCode, 0) << version.err;
    EXPECT_TRUE(std::regex_search(version.out, std::regex(R"(^vxhost \d+\.\d+\.\d+ \(plug-in interface 9\.0\)\n)")))
        << version.out;
    EXPECT_NE(version.out.find("vxtest_a_driver.so: Test Driver A, version 9.0\n"), std::string::npos) << version.out;
}

TEST_F(HostCommands, CheckLoadsEachPluginAndWarnsAboutTimeOuts) {
    std::string conf = writeConfig("[port dev]   # the test device\nplugin = " + plugin_ +
                                   "\nline = /dev/ttyUSB-not-plugged 19200 7E1\nno = 1   # port one\n"
                                   "TIMEOUT_MILLI_READ = 500\nscanMethod = 0,0,Regs,1,0,Q,0,0,0,10,0,0,0\n");
    Finished f = vxhost({"check", conf});
    EXPECT_EQ(f.exitCode, 0) << f.err;
    EXPECT_EQ(f.out, conf + ": 1 port(s), 1 scan method(s)\n  port dev (no 1): /dev/ttyUSB-not-plugged 19200 7E1, "
                            "vxtest_a_driver.so: Test Driver A, version 9.0, 1 scan method(s)\n");
    // Run as root, the check ends with a note pointing to --as (tests/service/check_as_test.py).
    f.err = std::regex_replace(f.err, std::regex("vxhost: note: run as root, .*\n"), "");
    EXPECT_EQ(f.err, "vxhost: " + conf + ":1: warning: port 'dev': no MAX_TIME_OUT_READ: the read time-out is 0 and "
                     "every poll times out at once\n"
                     "vxhost: " + conf + ":5: warning: port 'dev': TIMEOUT_MILLI_READ is handed over but no plug-in "
                     "uses it: the time-outs are MAX_TIME_OUT_READ and MAX_TIME_OUT_WRITE, in seconds\n");

    // The same file from standard input.
    Finished piped = run("/bin/sh", {"-c", "\"$0\" check - < \"$1\"", host_, conf});
    EXPECT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_EQ(piped.out.rfind("(standard input): 1 port(s)", 0), 0u) << piped.out;
}

// What an [mqtt] section cannot work with is refused at its line, and a
// password file others may read is warned of.
TEST_F(HostCommands, CheckRefusesAnMqttPrefixTooLongAndASystemFileAsPassword) {
    const std::string ports = "[port dev]\nplugin = " + plugin_ +
                              "\nline = /dev/ttyUSB-not-plugged 9600 8N1\nno = 1\nMAX_TIME_OUT_READ = 1\n"
                              "scanMethod = 0,0,Regs,1,0,Q,0,0,0,10,0,0,0\n[mqtt]\nbroker = tcp://127.0.0.1:1\n";  // lines 1-8
    std::string secret = (dir_ / "secret").string();
    std::ofstream(secret) << "pw\n";
    std::filesystem::permissions(secret, std::filesystem::perms(0640));
    struct Row {
        std::string keys;
        int exitCode;
        std::string err;  // after "vxhost: <file>:"
    };
    const Row rows[] = {
        {"prefix = " + std::string(70000, 'p') + "\n", 2,
         "9: prefix is 70000 bytes long: a topic holds at most 65535 bytes, which leaves the prefix 65516\n"},
        {"prefix = " + std::string(65513, 'p') + "\n", 2,
         "9: prefix is 65513 bytes long: a topic holds at most 65535 bytes, which leaves the prefix 65512 with port 'dev'\n"},
        {"user = vx\npassword_file = /proc/self/environ\n", 2,
         "10: password_file '/proc/self/environ' is under /proc (as /proc/"},
        {"user = vx\npassword_file = " + secret + "\n", 0,
         "10: warning: the password file " + secret +
             " can be read by its group (mode 0640): let only the user vxhost runs as read it (chmod 600)\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.keys.substr(0, 60));
        std::string conf = writeConfig(ports + r.keys);
        Finished f = vxhost({"check", conf});
        f.err = std::regex_replace(f.err, std::regex("vxhost: note: run as root, .*\n"), "");
        EXPECT_EQ(f.exitCode, r.exitCode) << f.err;
        EXPECT_EQ(f.err.substr(0, ("vxhost: " + conf + ":" + r.err).size()), "vxhost: " + conf + ":" + r.err);
        EXPECT_EQ(f.err.find('\n'), f.err.size() - 1) << f.err;
    }
}

TEST_F(HostCommands, WhatCannotWorkIsRefusedBeforePolling) {
    struct Row {
        std::vector<std::string> command;  // the configuration file is appended
        std::string plugin;
        std::string line;
        std::string error;  // after "vxhost: <file>"
    };
    const Row rows[] = {
        {{"check"}, "/etc/passwd", "/dev/ttyUSB-none", ":2: plug-in /etc/passwd: cannot load: "},
        {{"check"}, plugin_, "/etc/passwd", ":3: line /etc/passwd is not a terminal\n"},
        {{"poll", "--once"}, plugin_, "/tmp", ":3: line /tmp is not a terminal\n"},
        {{"poll", "--once"}, plugin_, "/dev/null", ":3: line /dev/null is not a terminal\n"},
        {{"poll", "--port", "M9"}, plugin_, "/dev/ttyUSB-none", ": no port named 'M9' (ports: dev)\n"},
    };
    for (const Row& r : rows) {
        std::string conf = writeConfig("[port dev]\nplugin = " + r.plugin + "\nline = " + r.line +
                                       " 9600 8N1\nno = 1\nMAX_TIME_OUT_READ = 2\n");
        std::vector<std::string> args = r.command;
        args.insert(args.begin() + 1, conf);
        Finished f = vxhost(args);
        SCOPED_TRACE(r.line + " " + r.plugin);
        EXPECT_EQ(f.exitCode, 2);
        EXPECT_EQ(f.err.rfind("vxhost: " + conf + r.error, 0), 0u) << f.err;
        EXPECT_EQ(f.out, "");
    }
    Finished zero = vxhost({"check", "/dev/zero"});
    EXPECT_EQ(zero.exitCode, 2);
    EXPECT_EQ(zero.err, "vxhost: /dev/zero: cannot read the configuration file: larger than 1 MiB\n");
}

// On pseudo-terminals, and with --net on TCP (RFC 2217, or raw).
TEST_F(HostCommands, TheTestDemoPollsItsSimulator) {
    struct Row {
        std::vector<std::string> net;
        std::string serves;
    };
    const Row rows[] = {
        {{}, R"(demo: vxsim test --pty --seed 1 --parent \d+ serves /dev/)"},
        {{"--net"}, R"(demo: vxsim test --rfc2217 0 --seed 1 --parent \d+ serves rfc2217://127\.0\.0\.1:\d+\n)"},
        {{"--net", "--raw"}, R"(demo: vxsim test --tcp 0 --seed 1 --parent \d+ serves tcp://127\.0\.0\.1:\d+\n)"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.serves);
        std::vector<std::string> args {"demo", "test", "--count", "2", "--interval", "50"};
        args.insert(args.end(), r.net.begin(), r.net.end());
        Finished f = vxhost(args);
        EXPECT_EQ(f.exitCode, 0) << f.err;
        EXPECT_TRUE(std::regex_search(f.err, std::regex(r.serves))) << f.err;
        EXPECT_EQ(occurrences(f.out, "cycle 2  port test"), 1) << f.out;
        EXPECT_EQ(occurrences(f.out, " 1 ok\n"), 6) << f.out;
        EXPECT_NE(f.out.find("WORD[0..7] = 3 10 17 24 31 38 45 52\n"), std::string::npos) << f.out;
    }
    Finished raw = vxhost({"demo", "test", "--raw", "--once"});
    EXPECT_EQ(raw.exitCode, 2) << raw.err;
    EXPECT_NE(raw.err.find("--raw requires --net"), std::string::npos) << raw.err;
}

TEST_F(HostCommands, TheSatecDemoPollsBothProtocolForms) {
    Finished f = vxhost({"demo", "satec", "--once", "--json"});
    EXPECT_EQ(f.exitCode, 0) << f.err << f.out;
    std::vector<Json> records = jsonLines(f.out);
    EXPECT_EQ(records.size(), 6u) << f.out;
    std::map<std::string, int> okByPort;
    for (const Json& r : records) okByPort[r["port"].get<std::string>()] += r["result"] == 1;
    EXPECT_EQ(okByPort, (std::map<std::string, int> {{"A", 3}, {"B", 3}})) << f.out;
}

TEST_F(HostCommands, TheMag910DemoPollsBothLineForms) {
    Finished f = vxhost({"demo", "mag910", "--once", "--json"});
    EXPECT_EQ(f.exitCode, 0) << f.err << f.out;
    EXPECT_EQ(occurrences(f.out, "\"result\":1,"), 11) << f.out;
    EXPECT_EQ(occurrences(f.out, "\"port\":\"A\""), 7) << f.out;
    EXPECT_EQ(occurrences(f.out, "\"port\":\"B\""), 4) << f.out;
}

// The pseudo-terminals the demo's simulators serve, from its notices.
std::vector<std::string> demoPtys(const std::string& err) {
    std::vector<std::string> ptys;
    std::regex serves(R"(serves (/dev/pts/\d+))");
    for (std::sregex_iterator it(err.begin(), err.end(), serves), end; it != end; ++it) ptys.push_back((*it)[1]);
    return ptys;
}

// The vxhost the demo's simulators were started for (their --parent), from
// its notices.
std::string demoParent(const std::string& err) {
    std::smatch m;
    return std::regex_search(err, m, std::regex(R"(--parent (\d+) serves)")) ? m[1].str() : std::string();
}

// Whether a process still runs with `--parent <parent>` in its command line.
bool simulatorOf(const std::string& parent) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); }))
            continue;
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::vector<std::string> args;
        for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
        for (std::size_t k = 0; k + 1 < args.size(); ++k)
            if (args[k] == "--parent" && args[k + 1] == parent) return true;
    }
    return false;
}

// The demo's simulators end when their vxhost does.  (Their pty paths prove
// nothing: another test's simulator may be given the same number at once.)
bool gone(const std::string& parent) {
    if (parent.empty()) return false;
    for (int i = 0; i < 250; ++i) {
        if (!simulatorOf(parent)) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// However vxhost ends, its simulators end with it: a reader that goes away
// (`| head`) ends the run cleanly, and a kill -9 takes the simulators along.
TEST_F(HostCommands, TheDemoSimulatorsEndWithTheHost) {
    Finished piped = run("/bin/sh", {"-c", "\"$0\" demo satec --interval 20 | head -3 >/dev/null", host_}, 20s);
    EXPECT_EQ(piped.exitCode, 0) << piped.err;
    std::vector<std::string> ptys = demoPtys(piped.err);
    EXPECT_EQ(ptys.size(), 2u) << piped.err;
    EXPECT_TRUE(gone(demoParent(piped.err))) << piped.err;
    EXPECT_NE(piped.err.find("vxhost: summary: "), std::string::npos) << piped.err;  // it ended its run

    // Killed once its simulator serves (its notice is in the error file).
    std::string errFile = (dir_ / "demo.err").string();
    Finished killed = run("/bin/sh",
                          {"-c",
                           "\"$0\" demo test --interval 20 >/dev/null 2>\"$1\" & "
                           "for i in $(seq 200); do grep -q serves \"$1\" && break; sleep 0.05; done; "
                           "kill -9 $!; cat \"$1\" >&2",
                           host_, errFile},
                          20s);
    ptys = demoPtys(killed.err);
    EXPECT_EQ(ptys.size(), 1u) << killed.err;
    EXPECT_TRUE(gone(demoParent(killed.err))) << killed.err;
}

TEST_F(HostCommands, AnUnknownDemoListsTheKnownOnes) {
    Finished f = vxhost({"demo", "nothing"});
    EXPECT_EQ(f.exitCode, 2);
    EXPECT_EQ(f.err.rfind("vxhost: no demo for 'nothing' (demos: ", 0), 0u) << f.err;
    EXPECT_NE(f.err.find("satec"), std::string::npos) << f.err;
    EXPECT_NE(f.err.find("test"), std::string::npos) << f.err;
    EXPECT_NE(f.err.find("mag910"), std::string::npos) << f.err;
}

}  // namespace
}  // namespace vxhost::e2e
