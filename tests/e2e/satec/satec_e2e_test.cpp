// vxhost with satec_driver.so over real pseudo-terminals: against vxmodbus-slave, an
// independent libmodbus slave, and against the simulated SATEC RPT091 meter in both
// protocol forms.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>

#include "json_lines.h"
#include "host_fixture.h"

namespace vxhost::e2e {
namespace {

using namespace std::chrono_literals;

// The poll record of one scan method in vxhost's JSON lines (null when there is none).
Json methodLine(const std::string& out, int method) { return methodRecord(jsonLines(out), method); }

// A scan method of WORD values at station 1 (or another one).
struct Method {
    std::string kind;
    int address;
    int size;
    int buffer;
    int station = 1;
};

std::string scanMethods(const std::vector<Method>& methods) {
    std::vector<vxtest::ScanMethod> records;
    for (const Method& m : methods)
        records.push_back({.kind = m.kind, .address = static_cast<unsigned>(m.address), .size = m.size,
                           .station = m.station, .buf = m.buffer, .valueType = 0, .name = "Meter"});
    return scanMethodLines(records);
}

// One device program on a pty and vxhost with satec_driver.so on one port to it.
class SatecOverPty : public HostFixture {
protected:
    SatecOverPty() : HostFixture("satec-e2e", "satec", 30s) {}

    // Starts the device program from the build's bin folder and keeps its pty path.
    void startProgram(const std::string& program, const std::vector<std::string>& args) {
        pty_ = HostFixture::startDevice(args, program);
        ASSERT_FALSE(pty_.empty());
    }
    // A configuration file of one port "dev" with the given option text and methods.
    std::string config(const std::string& option, const std::vector<Method>& methods, int readTimeOut = 3) {
        return configFile(portSection("dev", pty_, 1, readTimeOut, 3, option) + scanMethods(methods));
    }
    Finished pollOnce(const std::string& conf) { return vxhost({"poll", conf, "--once", "--json"}); }

    std::string pty_;
};

// ---- Interoperability with libmodbus -------------------------------------------------

// The slave serves holding registers 0 .. 999; register k is (k * 31 + 7) & 0xFFFF
// except the one set on its command line.
constexpr int kSlaveRegisters = 1000;
constexpr int kSetRegister = 110;
constexpr int kSetValue = 0xBEEF;

class LibmodbusSlave : public SatecOverPty {
protected:
    void SetUp() override {
        SatecOverPty::SetUp();
        if (HasFatalFailure()) return;
        startProgram("vxmodbus-slave", {"--registers", "0:" + std::to_string(kSlaveRegisters), "--set",
                                        std::to_string(kSetRegister) + "=" + std::to_string(kSetValue)});
    }
    std::string modbusConfig(const std::vector<Method>& methods) { return config("1", methods); }

    // The slave's register image with the writes made so far.
    int image(int reg) const {
        auto at = written_.find(reg);
        if (at != written_.end()) return at->second;
        return reg == kSetRegister ? kSetValue : (reg * 31 + 7) & 0xFFFF;
    }
    // Every register of each block arrived, and nothing else.
    struct Block {
        Method method;
        int firstRegister;
        int count;  // after the driver's block limit
    };
    void expectImage(const std::vector<Block>& blocks) {
        std::vector<Method> methods;
        for (const Block& b : blocks) methods.push_back(b.method);
        Finished f = pollOnce(modbusConfig(methods));
        EXPECT_EQ(f.exitCode, 0) << f.err << f.out;
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            const Block& b = blocks[i];
            Json line = methodLine(f.out, static_cast<int>(i));
            SCOPED_TRACE(b.method.kind + " at " + std::to_string(b.method.address));
            EXPECT_EQ(line["result"], 1) << line;
            EXPECT_TRUE(line["error"].is_null()) << line;
            EXPECT_EQ(storedCount(line, "WORD"), b.count) << line;
            auto stored = storedValues(line);
            for (int k = 0; k < b.count; ++k)
                EXPECT_EQ(stored["WORD[" + std::to_string(b.method.buffer + k) + "]"], image(b.firstRegister + k))
                    << "register " << b.firstRegister + k;
        }
    }
    std::map<int, int> written_;
};

TEST_F(LibmodbusSlave, EveryRegisterOfABlockArrives) {
    expectImage({
        {{"DIRECT", 100, 125, 0}, 100, 125},      // register base 0, the longest read the slave serves
        {{"DATA", 0, 53, 200}, 0x100, 53},        // base 0100h, all of the block
        {{"DATA", 50, 10, 300}, 0x100 + 50, 3},   // the 53-register limit lowers the size
        {{"MAP", 0, 120, 400}, 0x78, 120},        // base 0078h
        {{"VARIABLE", 900, 100, 600}, 900, 100},  // up to the slave's last register
    });
}

TEST_F(LibmodbusSlave, AWriteReadsBackThroughAPoll) {
    std::string conf = modbusConfig({});
    // The address 0120h is read as the decimal 120: register 0 + 120, not 288.
    Finished word = vxhost({"write-word", conf, "--station", "1", "--address", "0x0120", "--value", "70000.9",
                            "--kind", "DIRECT"});
    EXPECT_EQ(word.exitCode, 0) << word.err;
    EXPECT_EQ(word.out, "port dev: write-word station 1 address 288 (0x0120, read as 120) value 70000.9 kind \"DIRECT\" mode 0: 1 ok\n");
    written_[120] = 70000 & 0xFFFF;
    Finished bit = vxhost({"write-bit", conf, "--station", "1", "--address", "0x0121", "--value", "1", "--kind",
                           "DIRECT"});
    EXPECT_EQ(bit.exitCode, 0) << bit.err << bit.out;
    written_[121] = 1;
    // Registers 288 and 289 (0120h, 0121h) lie in the DATA block and keep their values.
    expectImage({{{"DIRECT", 100, 125, 0}, 100, 125}, {{"DATA", 0, 53, 200}, 0x100, 53}});
}

TEST_F(LibmodbusSlave, AnExceptionShowsThePluginsText) {
    struct Case {
        Method method;
        const char* text;
    };
    const Case cases[] = {
        {{"STATUS", 0, 8, 0}, "Modbus return Error Code(02h) - Illegal data address"},      // 0A00h: not served
        {{"DIRECT", 990, 20, 100}, "Modbus return Error Code(02h) - Illegal data address"},  // runs past 999
        {{"DIRECT", 0, 200, 200}, "Modbus return Error Code(03h) - Illegal data value"},     // above 125
    };
    std::vector<Method> methods;
    for (const Case& c : cases) methods.push_back(c.method);
    std::string conf = modbusConfig(methods);
    Finished f = pollOnce(conf);
    EXPECT_EQ(f.exitCode, 1) << f.err << f.out;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        Json line = methodLine(f.out, static_cast<int>(i));
        EXPECT_EQ(line["result"], 2006) << i << line;
        EXPECT_EQ(line["error"], cases[i].text) << i << line;
    }

    Finished write = vxhost({"write-word", conf, "--station", "1", "--address", "2", "--value", "5", "--kind", "COMM"});
    EXPECT_EQ(write.exitCode, 1) << write.err;
    EXPECT_EQ(write.out,
              "port dev: write-word station 1 address 2 (0x0002, read as 2) value 5 kind \"COMM\" mode 0: 2006 failed: Modbus return "
              "Error Code(02h) - Illegal data address\n");
}

// ---- The simulated meter, in both protocol forms -------------------------------------

struct Stored {
    const char* buffer;
    int address;
    const char* value;
};

struct MeterForm {
    const char* name;
    const char* sim;     // vxsim --form
    const char* option;  // sScanProtocolOption
    int dataSize;        // DATA read size: registers, or the ASCII block's fields
    std::vector<Stored> data;  // values of the frozen measurement block, at buffer 0
};

const MeterForm kForms[] = {
    {"Modbus", "modbus", "1", 53,
     // Registers of the scaled values: V ×10, kW ×1000, energies ×10, their high words, the
     // demand interval.
     {{"WORD", 0, "2300"},
      {"WORD", 26, "9870"},
      {"WORD", 27, "10150"},
      {"WORD", 32, "12345"},
      {"WORD", 33, "123"},
      {"WORD", 40, "56789"},
      {"WORD", 47, "0"},
      {"WORD", 52, "15"}}},
    {"Ascii", "ascii", "\"\"", 47,
     // Decimal fields in their own units, stored into WORD, DWORD and FLOAT.
     {{"WORD", 0, "230"},
      {"FLOAT", 0, "230"},
      {"FLOAT", 26, "9.87"},
      {"FLOAT", 27, "10.15"},
      {"WORD", 32, "1234"},
      {"DWORD", 32, "1234"},
      {"FLOAT", 32, "1234.5"},
      {"FLOAT", 40, "5678.9"},
      {"FLOAT", 42, "4.5"}}},
};

void PrintTo(const MeterForm& form, std::ostream* os) { *os << form.name; }

class SatecMeter : public SatecOverPty, public ::testing::WithParamInterface<MeterForm> {
protected:
    void SetUp() override {
        SatecOverPty::SetUp();
        if (HasFatalFailure()) return;
        startProgram("vxsim", {"satec", "--form", GetParam().sim, "--frozen", "--pty"});
    }
    std::string meterConfig(const std::vector<Method>& methods, int readTimeOut = 3) {
        return config(GetParam().option, methods, readTimeOut);
    }
    static void expectWords(const Json& line, int buffer, const std::vector<int>& values) {
        EXPECT_EQ(line["result"], 1) << line;
        auto stored = storedValues(line);
        for (std::size_t k = 0; k < values.size(); ++k)
            EXPECT_EQ(stored["WORD[" + std::to_string(buffer + static_cast<int>(k)) + "]"], values[k])
                << "buffer " << buffer + static_cast<int>(k) << ": " << line;
    }
};

// The whole frozen measurement block, stored from buffer 0, in one poll's JSON line.
void expectFrozenBlock(const Json& line, const MeterForm& form) {
    EXPECT_EQ(line["result"], 1) << line;
    EXPECT_EQ(storedCount(line, "WORD"), form.dataSize) << line;
    auto stored = storedValues(line);
    for (const Stored& s : form.data)
        EXPECT_EQ(stored[std::string(s.buffer) + "[" + std::to_string(s.address) + "]"], Json::parse(s.value))
            << s.buffer << s.address;
}

TEST_P(SatecMeter, TheFrozenValuesArrive) {
    const MeterForm& form = GetParam();
    Finished f = pollOnce(meterConfig({{"DATA", 0, form.dataSize, 0}, {"RTC", 0, 7, 100}, {"VER", 0, 1, 110}}));
    EXPECT_EQ(f.exitCode, 0) << f.err << f.out;
    expectFrozenBlock(methodLine(f.out, 0), form);
    // Friday 15 March 2024, 12:30:45, Sunday being 1.
    expectWords(methodLine(f.out, 1), 100, {45, 30, 12, 15, 3, 24, 6});
    expectWords(methodLine(f.out, 2), 110, {123});
}

TEST_P(SatecMeter, AWriteIsSeenByLaterReads) {
    struct Case {
        const char* kind;
        int address;
        int value;
        Method read;
        std::vector<int> after;
    };
    const Case cases[] = {
        {"COMM", 2, 4242, {"COMM", 0, 5, 0}, {1, 2, 4242, 4, 5}},
        {"RELAY", 1, 7, {"RELAY", 0, 2, 10}, {0, 7}},
    };
    std::vector<Method> reads;
    for (const Case& c : cases) {
        Finished w = vxhost({"write-word", meterConfig({}), "--station", "1", "--address", std::to_string(c.address),
                             "--value", std::to_string(c.value), "--kind", c.kind});
        EXPECT_EQ(w.exitCode, 0) << c.kind << w.err << w.out;
        reads.push_back(c.read);
    }
    Finished f = pollOnce(meterConfig(reads));
    EXPECT_EQ(f.exitCode, 0) << f.err << f.out;
    for (std::size_t i = 0; i < std::size(cases); ++i)
        expectWords(methodLine(f.out, static_cast<int>(i)), cases[i].read.buffer, cases[i].after);
}

TEST_P(SatecMeter, AStationThatDoesNotAnswerTimesOut) {
    Method absent {"VER", 0, 1, 0, 2};
    Finished f = vxhost({"poll", meterConfig({absent}, 1), "--once"});
    EXPECT_EQ(f.exitCode, 1) << f.err;
    EXPECT_NE(f.out.find("  #0  Meter                st 2     VER          1001 time-out\n"), std::string::npos)
        << f.out;
    // The meter itself still answers on that line.
    Finished here = pollOnce(meterConfig({{"VER", 0, 1, 0}}));
    EXPECT_EQ(here.exitCode, 0) << here.err << here.out;
    expectWords(methodLine(here.out, 0), 0, {123});
}

INSTANTIATE_TEST_SUITE_P(Forms, SatecMeter, ::testing::ValuesIn(kForms),
                         [](const ::testing::TestParamInfo<MeterForm>& info) { return std::string(info.param.name); });

// ---- The meter's answers spoiled on the line -------------------------------------------

// Every answer of the simulated meter gets the fault (rate 1; the seed fixes the
// garbage bytes), and one DATA poll shows what the plug-in makes of it.
struct LineFault {
    const char* name;
    const MeterForm* form;
    std::vector<std::string> faults;  // vxsim fault options
    int result;
    const char* error;  // the plug-in's text after 2006, else ""
};

const MeterForm* const kModbus = &kForms[0];
const MeterForm* const kAscii = &kForms[1];

// A spoiled answer keeps its checksum over changed data (Modbus: the last data byte XOR
// 5Ah; ASCII: the last digit + 1), so the received checksum is the frozen answer's own
// and the one computed differs. Late answers come 2.5 s after the request, past the
// one-second time-out.
const LineFault kLineFaults[] = {
    {"ModbusDrop", kModbus, {"--drop", "1"}, 1001, ""},
    {"ModbusCorrupt", kModbus, {"--corrupt", "1"}, 2006, "CRC Code Error. recv Code = BE98, CRC = 8518."},
    {"ModbusForeign", kModbus, {"--foreign", "1"}, 2006, "Recv Satec Address Error. Read Addr = 02, Want Addr = 01."},
    // Seed 1 puts 22h 73h before the answer: 22h stands where the slave address belongs.
    {"ModbusGarbage", kModbus, {"--garbage", "1"}, 2006, "Recv Satec Address Error. Read Addr = 22, Want Addr = 01."},
    {"ModbusSlow", kModbus, {"--slow", "1", "--slow-gap-ms", "2"}, 1, ""},
    {"ModbusLate", kModbus, {"--late", "1", "--late-ms", "2500"}, 1001, ""},
    {"AsciiDrop", kAscii, {"--drop", "1"}, 1001, ""},
    {"AsciiCorrupt", kAscii, {"--corrupt", "1"}, 2006, "CRC Code Error. recv Code = X(88), CRC = Y(89)."},
    {"AsciiForeign", kAscii, {"--foreign", "1"}, 2006, "Recv Satec Address Error. Read Addr = 02, Want Addr = 01."},
    // The same bytes in the ASCII form: 22h where "!" belongs.
    {"AsciiGarbage", kAscii, {"--garbage", "1"}, 2006, "Recv Start Code Error. Code = 22."},
    {"AsciiSlow", kAscii, {"--slow", "1", "--slow-gap-ms", "2"}, 1, ""},
    {"AsciiLate", kAscii, {"--late", "1", "--late-ms", "2500"}, 1001, ""},
};

void PrintTo(const LineFault& fault, std::ostream* os) { *os << fault.name; }

class SatecLineFault : public SatecOverPty, public ::testing::WithParamInterface<LineFault> {
protected:
    void SetUp() override {
        SatecOverPty::SetUp();
        if (HasFatalFailure()) return;
        std::vector<std::string> args {"satec", "--form", GetParam().form->sim, "--frozen", "--pty", "--seed", "1"};
        args.insert(args.end(), GetParam().faults.begin(), GetParam().faults.end());
        startProgram("vxsim", args);
    }
};

TEST_P(SatecLineFault, OneDataPollReportsIt) {
    const LineFault& c = GetParam();
    // A time-out of one second ends somewhere within that second; the rows that
    // expect an answer give it three.
    const int readTimeOut = c.result == 1001 ? 1 : 3;
    Finished f = pollOnce(config(c.form->option, {{"DATA", 0, c.form->dataSize, 0}}, readTimeOut));
    EXPECT_EQ(f.exitCode, c.result == 1 ? 0 : 1) << f.err << f.out;
    EXPECT_EQ(withoutSummary(f.err), "");  // no notice, and no sanitizer report
    Json line = methodLine(f.out, 0);
    EXPECT_EQ(line["result"], c.result) << line;
    EXPECT_EQ(line["error"], *c.error ? Json(c.error) : Json(nullptr)) << line;
    if (c.result == 1) {
        expectFrozenBlock(line, *c.form);
    } else {  // nothing of the spoiled answer, nor of any buffer, is reported as stored
        EXPECT_EQ(line["values"], Json::array()) << line;
        EXPECT_EQ(line["refused"], 0) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, SatecLineFault, ::testing::ValuesIn(kLineFaults),
                         [](const ::testing::TestParamInfo<LineFault>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vxhost::e2e
