// vxhost with jc2302_driver.so against the simulated JC-2302 controller over
// pseudo-terminals, in both modes: every read kind, writes read back, the
// MOTION block write, the controller's error codes and a silent station.
#include "Jc2302OverPty.h"

namespace jc2302_e2e {
namespace {

// Values of the simulated controller as it starts (sim/jc2302_controller.h):
// relay k on when k % 3 == 0; group, pattern, scene, event n on when n % 4 == 1,
// n % 5 == 2, n % 6 == 3, n % 7 == 0; smart relay k when k is odd; dimmer n at
// n * 7 % 101; power relays alternately on and off; metering and motion fixed.
struct Expect {
    // Counted from the method's first buffer cell, not from the start of the buffer.
    int offset;
    long long value;
};

// One kind to poll, with the number of cells it must fill and spot checks on some of them. The
// count catches missing or surplus cells that the spot checks don't look at.
struct KindCase {
    Method method;
    int count;  // values stored
    std::vector<Expect> values;
    // Must agree with the method's value type: the rows with type 2 name DWORD, those with the
    // default 0 stay with WORD.
    const char* buffer = "WORD";
};

// The extended flag goes two ways: it starts the simulator in that mode and sets the port's
// protocol option, and the two have to agree.
struct ModeCase {
    const char* name;
    bool extended;
    std::vector<KindCase> kinds;
};

// On/off states are packed ten to a word. Relays 0, 3, 6 and 9 give 1 + 8 + 64 + 512 = 585; the
// last normal word holds relays 250 to 255, where 252 and 255 give 4 + 32 = 36. Groups, patterns,
// scenes and events count from 1, so groups 1, 5 and 9 set bits 0, 4 and 8: 273. Dimmers also
// start at 1: offset 5 is dimmer 6, 42. Buffer starts are spaced so that no kind overwrites
// another, e.g. VOLT ends at 926 and CURR begins at 1000.
const ModeCase kModes[] = {
    {"Normal",
     false,
     {
         {{"RELAY", 0}, 26, {{0, 585}, {1, 292}, {25, 36}}},
         {{"DIM", 100}, 64, {{0, 7}, {5, 42}, {63, 44}}},
         {{"GROUP", 200}, 26, {{0, 273}, {1, 68}}},
         {{"PATTERN", 300}, 26, {{0, 66}}},
         {{"SCENE", 400}, 26, {{0, 260}}},
         {{"EVENT", 500}, 26, {{0, 64}}},
         {{"POWER", 600}, 8, {{0, 255}, {1, 0}, {7, 0}}},
         {{"SMART", 700}, 26, {{0, 682}}},
         {{"VOLT", 800}, 127, {{0, 2200}, {126, 2326}}},
         {{"CURR", 1000}, 127, {{0, 100}, {1, 103}}},
         {{"ENERGY", 1200, 2}, 63, {{0, 100000}, {1, 112345}}, "DWORD"},
         {{"PHOTO", 1300}, 4, {{0, 256}, {3, 406}}},
         // In normal mode 37h answers with the currents: two per 32-bit value.
         {{"WATT", 1400, 2}, 63, {{0, 100LL << 16 | 103}}, "DWORD"},
         {{"MOTION", 1500}, 64, {{0, 0}, {63, 126}}},
     }},
    {"Extended",
     true,
     {
         {{"RELAY", 0}, 52, {{0, 585}, {30, 585}, {51, 1}}},
         {{"DIM", 100}, 64, {{0, 7}}},
         {{"GROUP", 200}, 26, {{0, 273}}},
         {{"POWER", 600}, 8, {{0, 255}}},
         {{"VOLT", 800}, 16, {{0, 2200}, {15, 2215}}},
         {{"CURR", 1000}, 16, {{0, 100}, {15, 145}}},
         {{"ENERGY", 1200, 2}, 16, {{0, 100000}, {15, 285175}}, "DWORD"},
         {{"PHOTO", 1300}, 4, {{1, 306}}},
         {{"WATT", 1400, 2}, 16, {{0, 5000}, {1, 75000}}, "DWORD"},
         {{"MOTION", 1500}, 64, {{1, 2}}},
     }},
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of ModeCase. Without
// it a failing parameter would be printed as raw bytes.
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

int countOf(const std::string& text, const std::string& part) {
    int n = 0;
    // The search resumes one character after each hit, so overlapping matches would count
    // separately; the JSON fragments passed here cannot overlap.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A new simulator is started for each test in each mode, so values written by one test are not
// seen by the next.
class Controller : public Jc2302OverPty, public ::testing::WithParamInterface<ModeCase> {
protected:
    void SetUp() override {
        Jc2302OverPty::SetUp();
        // A failed ASSERT in the base SetUp leaves only that function, so the check is needed to
        // avoid starting a controller without a program path.
        if (HasFatalFailure()) return;
        pty_ = startController({"--mode", GetParam().extended ? "extended" : "normal"});
    }
    // The port name "dev" is what the tests hand to methodLine. Each call writes a new file for
    // the same simulator, so a write and a later poll with different methods still meet the same
    // state.
    std::string conf(const std::vector<Method>& methods, int readTimeOut = 2) {
        return config({{"dev", pty_, GetParam().extended, methods, readTimeOut, 2}});
    }
    Finished pollOnce(const std::string& file) { return vxhost({"poll", file, "--once", "--json"}); }
    // Uses a port without scan methods, as the command line names the kind and address. Station 1
    // is fixed here, so the time-out test builds its own command. Without --json the outcome is
    // plain text such as ": 1 ok".
    Finished write(const std::string& what, const std::vector<std::string>& args) {
        std::vector<std::string> all {what, conf({}), "--station", "1"};
        all.insert(all.end(), args.begin(), args.end());
        return vxhost(all);
    }
    std::string pty_;
};

TEST_P(Controller, EveryReadKindArrives) {
    std::vector<Method> methods;
    // The position in `kinds` becomes the method number, which the loop below uses to pair each
    // output line with its expectations.
    for (const KindCase& k : GetParam().kinds) methods.push_back(k.method);
    Finished f = pollOnce(conf(methods));
    EXPECT_EQ(f.exitCode, 0) << f.err << f.out;
    for (std::size_t i = 0; i < methods.size(); ++i) {
        const KindCase& k = GetParam().kinds[i];
        SCOPED_TRACE(k.method.kind);
        std::string line = methodLine(f.out, "dev", static_cast<int>(i));
        EXPECT_NE(line.find("\"result\":1,\"meaning\":\"ok\""), std::string::npos) << line;
        // Each stored value is one object opening with "buffer", so counting the openings gives
        // the number of cells.
        EXPECT_EQ(countOf(line, "{\"buffer\":"), k.count) << line;
        for (const Expect& e : k.values)
            EXPECT_NE(line.find(valueJson(k.buffer, k.method.buffer + e.offset, e.value)), std::string::npos)
                << "offset " << e.offset << ": " << line;
    }
}

TEST_P(Controller, WritesAreReadBack) {
    // Each write is a vxhost run of its own; the simulator keeps the changes until the single poll
    // at the end. The expected words are the starting ones from kModes with one bit altered.
    bool ext = GetParam().extended;
    // A relay switched on with a bit write: relay 7 (normal) or 301 (extended).
    Finished on = write("write-bit", {"--address", ext ? "0x0301" : "0x0007", "--value", "1", "--kind", "RELAY"});
    EXPECT_EQ(on.exitCode, 0) << on.err << on.out;
    EXPECT_NE(on.out.find(": 1 ok"), std::string::npos) << on.out;
    // The lower-case kind is deliberate: it must be accepted like RELAY, and relay 0 must read
    // back as off.
    Finished off = write("write-bit", {"--address", "0", "--value", "0", "--kind", "relay"});
    EXPECT_EQ(off.exitCode, 0) << off.out;
    // The fraction is cut off, not rounded: 42.9 reads back as 42 in cell 100 + 5.
    Finished dim = write("write-word", {"--address", "0x0005", "--value", "42.9", "--kind", "DIM"});
    EXPECT_EQ(dim.exitCode, 0) << dim.out;
    // Addresses count from 0, so address 1 is bit 1 and the word goes from 273 to 275. Pattern and
    // scene at address 0 set bit 0: 66 becomes 67 and 260 becomes 261.
    Finished group = write("write-bit", {"--address", "1", "--value", "1", "--kind", "GROUP"});
    EXPECT_EQ(group.exitCode, 0) << group.out;
    Finished pattern = write("write-bit", {"--address", "0", "--value", "1", "--kind", "PATTERN"});
    EXPECT_EQ(pattern.exitCode, 0) << pattern.out;
    Finished scene = write("write-bit", {"--address", "0", "--value", "1", "--kind", "SCENE"});
    EXPECT_EQ(scene.exitCode, 0) << scene.out;
    // This one write to address 0 turns off the whole set, so the poll must show eight zeros where
    // 255 and 0 alternated.
    Finished power = write("write-word", {"--address", "0", "--value", "0", "--kind", "POWER"});
    EXPECT_EQ(power.exitCode, 0) << power.out;

    Finished f = pollOnce(conf({{"RELAY", 0}, {"DIM", 100}, {"GROUP", 200}, {"PATTERN", 300}, {"SCENE", 400},
                                {"POWER", 600}}));
    EXPECT_EQ(f.exitCode, 0) << f.err << f.out;
    // Relay 0 off; relay 7 on in group 0 (585 - 1 + 128), or relay 301 in group 30 (585 + 2).
    EXPECT_NE(methodLine(f.out, "dev", 0).find(valueJson("WORD", 0, ext ? 584 : 712)), std::string::npos) << f.out;
    if (ext) {
        EXPECT_NE(methodLine(f.out, "dev", 0).find(valueJson("WORD", 30, 587)), std::string::npos);
    }
    EXPECT_NE(methodLine(f.out, "dev", 1).find(valueJson("WORD", 105, 42)), std::string::npos);
    EXPECT_NE(methodLine(f.out, "dev", 2).find(valueJson("WORD", 200, 275)), std::string::npos);
    EXPECT_NE(methodLine(f.out, "dev", 3).find(valueJson("WORD", 300, 67)), std::string::npos);
    EXPECT_NE(methodLine(f.out, "dev", 4).find(valueJson("WORD", 400, 261)), std::string::npos);
    // The closing brace in the searched text makes it match a value of exactly 0.
    EXPECT_EQ(countOf(methodLine(f.out, "dev", 5), "\"value\":0}"), 8) << f.out;
}

// The plug-in's own block write replaces the frame's refusal: a MOTION table
// goes out and reads back, and a wrong array type gets the plug-in's text.
TEST_P(Controller, MotionTableIsWrittenAndReadBack) {
    std::string data;
    // 64 bytes as 128 hex digits. The mask wraps the later ones: k = 51 gives 256, sent as 00, and
    // k = 63 gives 316, sent as 3c (60). Cells 0, 1 and 63 start at 0, 2 and 126 and must become
    // 1, 6 and 60, so an ignored write shows.
    for (int k = 0; k < 64; ++k) {
        // Room for two digits and the terminating zero.
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x", (k * 5 + 1) & 0xFF);
        data += hex;
    }
    Finished w = write("write-block", {"--address", "0", "--data", data, "--type", "byte", "--kind", "MOTION"});
    EXPECT_EQ(w.exitCode, 0) << w.err << w.out;
    EXPECT_NE(w.out.find(": 1 ok"), std::string::npos) << w.out;
    // Read into cells from 10 on, so the check also tells the buffer start apart from the write
    // address 0.
    Finished f = pollOnce(conf({{"MOTION", 10}}));
    std::string line = methodLine(f.out, "dev", 0);
    for (int k = 0; k < 64; ++k)
        EXPECT_NE(line.find(valueJson("WORD", 10 + k, (k * 5 + 1) & 0xFF)), std::string::npos) << k << line;

    // The same 64 bytes sent as 32 two-byte elements: the amount of data is right, so the refusal
    // comes from the array type and size.
    Finished wrong = write("write-block", {"--address", "0", "--data", data, "--type", "ushort", "--size", "32",
                                           "--kind", "MOTION"});
    EXPECT_EQ(wrong.exitCode, 1);
    EXPECT_NE(wrong.out.find(": 2006 failed: Please input proper array type of array size for BLOCK Write. "
                             "(block_size=32, block_type=4(ushort))"),
              std::string::npos)
        << wrong.out;
    // Two bytes without a type or size get the other refusal, which names the 64 values needed.
    Finished shortBlock = write("write-block", {"--address", "0", "--data", "0102", "--kind", "MOTION"});
    EXPECT_NE(shortBlock.out.find(": 2006 failed: Please input 64 writing data for Block Write."), std::string::npos)
        << shortBlock.out;
}

TEST_P(Controller, AStationThatDoesNotAnswerTimesOut) {
    // The simulator serves station 1, so nothing answers for 9. The read time-out of 1 second
    // keeps the wait short.
    Finished f = pollOnce(conf({{"RELAY", 0, 0, 9}}, 1));
    EXPECT_EQ(f.exitCode, 1) << f.err;
    EXPECT_NE(methodLine(f.out, "dev", 0).find("\"result\":1001,"), std::string::npos) << f.out;
    Finished w = vxhost({"write-bit", conf({}), "--station", "9", "--address", "1", "--value", "1", "--kind", "RELAY"});
    EXPECT_EQ(w.exitCode, 1);
    EXPECT_NE(w.out.find(": 1001 time-out"), std::string::npos) << w.out;
}

INSTANTIATE_TEST_SUITE_P(Modes, Controller, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

// The controller's error answers reach the operator as the plug-in's texts.
TEST_F(Jc2302OverPty, ErrorCodesShowTheirTexts) {
    // The hex code given to the simulator must come back in the text, e.g. 0x10 as "10h". All
    // three end in result 2007, so the text alone tells them apart.
    const struct {
        const char* code;
        const char* text;
    } cases[] = {{"0x01", "Parity or Check Sum Error. Error Code = 01h"},
                 {"0x10", "Command Code Error. Error Code = 10h"},
                 {"0x11", "Communication Error. Error Code = 11h"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // Each code gets its own controller and pseudo-terminal; the earlier ones run on until the
        // test ends.
        std::string pty = startController({"--error-code", c.code});
        std::string file = config({{"dev", pty, false, {{"RELAY", 0}, {"VOLT", 100}}}});
        Finished f = vxhost({"poll", file, "--once", "--json"});
        EXPECT_EQ(f.exitCode, 1);
        // Both methods must fail with the same text and an empty value list, so an error answer
        // stores nothing for either kind.
        for (int m = 0; m < 2; ++m)
            EXPECT_NE(methodLine(f.out, "dev", m).find("\"result\":2007,\"meaning\":\"failed\",\"error\":\"" +
                                                        std::string(c.text) + "\",\"values\":[]"),
                      std::string::npos)
                << f.out;
        // A write meets the same error answer and must report the same code and text as the poll.
        Finished w = vxhost({"write-word", file, "--station", "1", "--address", "0", "--value", "50", "--kind", "DIM"});
        EXPECT_NE(w.out.find(std::string(": 2007 failed: ") + c.text), std::string::npos) << w.out;
    }
}

}  // namespace
}  // namespace jc2302_e2e
