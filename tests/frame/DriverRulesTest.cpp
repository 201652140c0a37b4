// What the frame holds for every driver, over the four plug-ins loaded as a
// host loads them: a port never started refuses every call, a block write
// included, before anything else; each plug-in tells a host how it takes a
// write; and a write that starts an exchange while a read waits for its
// reply takes that reply over, the read ending as its driver's protocol has
// it and storing nothing.  The plug-ins' clocks are
// the system's here: the reads that end at their time-out take it in real
// time (2 s).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "PluginHost.h"

namespace vxtest {
namespace {

constexpr int kDevice = 6;

struct Plugin {
    const char* name;
    const char* path;
    const char* refusal;  // the text of a port used before ProtocolInit
};
const Plugin kPlugins[] = {
    {"satec", VX_PLUGIN_SATEC, "SATEC RPT091 port is not initialized."},
    {"mag910", VX_PLUGIN_MAG910, "MAG910 port is not initialized."},
    {"jc2302", VX_PLUGIN_JC2302, "JC-2302 port is not initialized."},
    {"gmpc2", VX_PLUGIN_GMPC2, "GMPC II port is not initialized."},
};

void PrintTo(const Plugin& p, std::ostream* os) { *os << p.name; }

class NeverStarted : public ::testing::TestWithParam<Plugin> {};

TEST_P(NeverStarted, RefusesEveryCallBlockWritesFirstOfAll) {
    PluginHost host(GetParam().path);
    void* port = host.CreatePort(PortMembers(kDevice, 1, 1, "", {ScanMethod {}}), false);
    unsigned char state = 0;
    unsigned char data[64] {};
    EXPECT_EQ(host.WriteBlock(port, 1, 0, data, "MOTION", 0, "", 64, 1), VX_RESULT_ERROR);
    EXPECT_EQ(host.ErrorText(port), GetParam().refusal);
    EXPECT_EQ(host.WriteBlock(port, 1, 0, data, "DIRECT", 0, "", 8, 9), VX_RESULT_ERROR);
    EXPECT_EQ(host.ErrorText(port), GetParam().refusal);
    EXPECT_EQ(host.ReadStep(port, &state, 0), VX_RESULT_ERROR);
    EXPECT_EQ(host.WriteWord(port, 1, 0, 1.0, ""), VX_RESULT_ERROR);
    EXPECT_EQ(host.WriteBit(port, 1, 0, 1, ""), VX_RESULT_ERROR);
    EXPECT_EQ(host.ErrorText(port), GetParam().refusal);
    EXPECT_TRUE(host.Sent().empty());
}

INSTANTIATE_TEST_SUITE_P(Plugins, NeverStarted, ::testing::ValuesIn(kPlugins),
                         [](const auto& info) { return std::string(info.param.name); });

// What each plug-in tells a host of how it takes a write: decimal reading of
// the address (and the address read), and whether a bit carries a level.
struct RulesRow {
    const char* name;
    const char* path;
    const char* option;
    int operation;
    const char* kind;
    unsigned address;
    int decimalAddress;
    unsigned addressRead;
    int bitLevel;
};
const RulesRow kRules[] = {
    // SATEC RPT091: every address in the Modbus form, SETUP and CLEAR (from the
    // 16-bit address) in the ASCII form.
    {"SatecModbusWord", VX_PLUGIN_SATEC, "1", VX_WRITE_WORD, "RELAY", 0x0255, 1, 255, 0},
    {"SatecModbusBit", VX_PLUGIN_SATEC, "1,9", VX_WRITE_BIT, "DI", 0x12345, 1, 12345, 0},
    {"SatecAsciiWord", VX_PLUGIN_SATEC, "", VX_WRITE_WORD, "RELAY", 0x0010, 0, 0x0010, 0},
    {"SatecAsciiSetup", VX_PLUGIN_SATEC, "0", VX_WRITE_BIT, "setup", 0x10010, 1, 10, 0},
    {"SatecAsciiClear", VX_PLUGIN_SATEC, "2", VX_WRITE_WORD, "CLEARALL", 0x0002, 1, 2, 0},
    {"SatecBlock", VX_PLUGIN_SATEC, "1", VX_WRITE_BLOCK, "RELAY", 0x0010, 0, 0x0010, 0},
    // MAG910: the address is not used; a bit's value goes out as it is.
    {"Mag910Bit", VX_PLUGIN_MAG910, "", VX_WRITE_BIT, "SCM", 0x0010, 0, 0x0010, 1},
    // JC-2302: every bit and word write; a bit's value goes out as it is.
    {"Jc2302Bit", VX_PLUGIN_JC2302, "", VX_WRITE_BIT, "DIM", 0x001A, 1, 1, 1},
    {"Jc2302Word", VX_PLUGIN_JC2302, "1", VX_WRITE_WORD, "", 0x0100, 1, 100, 1},
    {"Jc2302Block", VX_PLUGIN_JC2302, "", VX_WRITE_BLOCK, "MOTION", 0x0010, 0, 0x0010, 1},
    // GMPC-II: the word writes of IMC2, WDC3000 and DPR.
    {"Gmpc2Imc2Word", VX_PLUGIN_GMPC2, "", VX_WRITE_WORD, "imc2", 0x0102, 1, 102, 0},
    {"Gmpc2DprWord", VX_PLUGIN_GMPC2, "", VX_WRITE_WORD, "DPR", 0x000A, 1, 0, 0},
    {"Gmpc2Imc2Bit", VX_PLUGIN_GMPC2, "", VX_WRITE_BIT, "IMC2", 0x0010, 0, 0x0010, 0},
    {"Gmpc2GipamWord", VX_PLUGIN_GMPC2, "", VX_WRITE_WORD, "GIPAM", 0x0010, 0, 0x0010, 0},
};

void PrintTo(const RulesRow& r, std::ostream* os) { *os << r.name; }

class WriteRules : public ::testing::TestWithParam<RulesRow> {};

TEST_P(WriteRules, ThePluginTellsHowItTakesAWrite) {
    const RulesRow& row = GetParam();
    PluginHost host(row.path);
    std::optional<VxWriteRules> rules = host.WriteRules(row.option, row.operation, row.kind, row.address);
    ASSERT_TRUE(rules.has_value());
    EXPECT_EQ(rules->decimalAddress, row.decimalAddress);
    EXPECT_EQ(rules->addressRead, row.addressRead);
    EXPECT_EQ(rules->bitLevel, row.bitLevel);
}

INSTANTIATE_TEST_SUITE_P(Plugins, WriteRules, ::testing::ValuesIn(kRules),
                         [](const auto& info) { return std::string(info.param.name); });

// The device's answer to a write, built from the write's request as each
// protocol frames it.
Bytes ModbusEcho(const Bytes& request) { return request; }
Bytes MagEcho(const Bytes& request) {
    Bytes b = request;
    if (!b.empty()) b[0] = '>';
    return b;
}
Bytes JcAccepted(const Bytes& request) {
    // STX, host, controller, the request's command, N = 1, 00h, XOR of bytes 1 .. 5, ETX.
    Bytes b {0x02, 0xFB, request.at(1), request.at(3), 0x01, 0x00};
    uint8_t bcc = 0;
    for (size_t k = 1; k < b.size(); ++k) bcc ^= b[k];
    b.push_back(bcc);
    b.push_back(0x03);
    return b;
}
Bytes GmpcAck(const Bytes& request) {
    // FFh 00h, station, L = 4, the request's command and data bytes, sum of station .. last.
    Bytes b {0xFF, 0x00, request.at(2), 0x04, request.at(4), request.at(5), request.at(6), request.at(7)};
    unsigned sum = 0;
    for (size_t k = 2; k < b.size(); ++k) sum += b[k];
    b.push_back(static_cast<uint8_t>(sum));
    return b;
}

struct TakeoverRow {
    const char* name;
    const char* path;
    const char* option;
    ScanMethod method;
    bool bit;  // the write: a bit write, else a word write
    const char* kind;
    unsigned short mode;
    std::function<Bytes(const Bytes&)> answer;  // the device's late answer to the write
    int readResult;                             // how the read ends
    bool answerTaken;                           // the read takes the late answer off the line
};

const TakeoverRow kTakeovers[] = {
    // The reply state is the write's; nothing that comes belongs to the read,
    // which waits out its time-out.
    {"satec", VX_PLUGIN_SATEC, "1", {.kind = "DATA", .size = 2}, false, "RELAY", 0, ModbusEcho, VX_RESULT_TIMEOUT,
     false},
    {"gmpc2", VX_PLUGIN_GMPC2, "", {.kind = "GIPAM", .size = 1}, true, "PAM2000", 1, GmpcAck, VX_RESULT_TIMEOUT, false},
    // The write has cleared the line and taken the meter's answer: the read ends at once.
    {"mag910", VX_PLUGIN_MAG910, "", {.kind = "FTM"}, false, "SCM", 0, MagEcho, VX_RESULT_TIMEOUT, false},
    // The controller's line is never cleared: the late answer is taken and
    // checked as the write's, and the read ends in 1000.
    {"jc2302", VX_PLUGIN_JC2302, "", {.kind = "POWER"}, false, "RELAY", 0, JcAccepted, VX_RESULT_BAD_REPLY, true},
};

void PrintTo(const TakeoverRow& r, std::ostream* os) { *os << r.name; }

class WriteTakesOverARead : public ::testing::TestWithParam<TakeoverRow> {};

// The read's request goes out; a write (time-out 0 s: it gives up at once)
// sends its own; the device's answer to the write comes late, while the read
// still waits.
TEST_P(WriteTakesOverARead, TheReadEndsAsItsProtocolHasItAndStoresNothing) {
    const TakeoverRow& row = GetParam();
    PluginHost host(row.path);
    void* port = host.CreatePort(PortMembers(kDevice, 2, 0, row.option, {row.method}));
    unsigned char state = 0;
    ASSERT_EQ(host.ReadStep(port, &state, 0), VX_RESULT_CONTINUE);
    int written = row.bit ? host.WriteBit(port, 1, 5, 1, row.kind, row.mode) : host.WriteWord(port, 1, 5, 1, row.kind, row.mode);
    ASSERT_EQ(written, VX_RESULT_TIMEOUT);
    ASSERT_EQ(host.Sent().size(), 2u);
    Bytes answer = row.answer(host.Sent().back().bytes);
    host.QueueInput(kDevice, std::span<const uint8_t>(answer));

    int result = VX_RESULT_CONTINUE;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (result == VX_RESULT_CONTINUE && std::chrono::steady_clock::now() < deadline) {
        result = host.ReadStep(port, &state, 0);
        if (result == VX_RESULT_CONTINUE) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(result, row.readResult);
    EXPECT_TRUE(host.Buffers().Empty());
    EXPECT_EQ(host.PendingInput(kDevice), row.answerTaken ? 0u : answer.size());
    EXPECT_EQ(host.Sent().size(), 2u);  // the read sent nothing more
}

INSTANTIATE_TEST_SUITE_P(Plugins, WriteTakesOverARead, ::testing::ValuesIn(kTakeovers),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vxtest
