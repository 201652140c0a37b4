// Requests of the read cycle: the bytes of every read kind in both forms, the
// block limits and the read size written back into the scan method.
#include "SatecTestSupport.h"

namespace satec_test {
namespace {

// Checks the request a read cycle sends for each kind text, in the ASCII form and the Modbus form.
// Each table row becomes one test: a port is built with a single method, the first read step runs
// with state 0, and the frame that went out is compared with a frame built by the support helpers.
// The read size is then taken from the method's drawn description, because sending the request
// also cuts the size stored in the port. Later tests pin both checksums as literal bytes, the
// calls made while sending, the choice of form by the option text, and the use of the current
// method table.
struct AsciiRequestCase {
    const char* name;
    Method method;
    const char* body;  // after "!", before the checksum character
    int sizeAfter;
};

// Ports in the ASCII form. Every test gets a new fixture, so a size cut in one row cannot reach
// the next.
class AsciiRequest : public SatecTest, public ::testing::WithParamInterface<AsciiRequestCase> {};

// Only the sending half is covered. No reply is queued, so the step ends with VX_RESULT_CONTINUE
// and state 1, which means the request is out and its answer is awaited.
TEST_P(AsciiRequest, SendsFrameAndLimitsSize) {
    const auto& c = GetParam();
    void* port = MakePort(false, {c.method});
    unsigned char state = 0;
    EXPECT_EQ(host.ReadStep(port, &state, 0), VX_RESULT_CONTINUE);
    EXPECT_EQ(state, 1);
    // AsciiFrame adds "!", the checksum character and CR LF, so a row holds just count, station,
    // command and data. The count covers itself too: "00801D02" is 3 + 2 + 1 + 2 = 8 characters.
    EXPECT_EQ(host.LastSentText(), AsciiFrame(c.body));
    // This must follow the read step, which is what limits the size. The helper gives -1 when the
    // description does not have five items, so a broken description fails here as well.
    EXPECT_EQ(DescribedReadSize(port), c.sizeAfter);
}

// The block limit comes first, then the frame cap. ALARM at 90 with size 20 is cut to 96 - 90 = 6,
// while DEFINE at 5 with size 200 still exceeds 30 after its block limit and is sent as 1E. An
// address at or past the block end is not limited by the block: RELAY has 2 items, yet address 5
// keeps size 3. SETUP picks its identifier by address modulo 11, so 12 gives the same U14 as 1
// would.
const AsciiRequestCase kAsciiRequests[] = {
    {"Data", {.kind = "DATA", .size = 47}, "006010", 47},
    {"UnknownKindReadsAsData", {.kind = "XYZ", .size = 5}, "006010", 5},
    {"AlarmsIsNoAlarm", {.kind = "ALARMS", .size = 5}, "006010", 5},
    {"SetupIdentifierByAddressMod11", {.kind = "SETUP", .address = 12}, "00901" "1" "U14", 1},
    {"SetupFirst", {.kind = "setup", .address = 0}, "00901" "1" "W40", 1},
    {"Status", {.kind = "status"}, "006013", 1},
    {"Version", {.kind = "VER"}, "006019", 1},
    {"Clock", {.kind = "RTC"}, "00601S", 1},
    {"AnalogOutput", {.kind = "AO", .address = 0x1A}, "00801B1A", 1},
    {"AnalogChannel", {.kind = "ACH", .address = 0x103}, "00801C03", 1},
    {"DigitalInput", {.kind = "DI", .address = 2}, "00801D02", 1},
    {"Pulse", {.kind = "PULSE", .address = 1}, "00801G01", 1},
    {"DirectCappedAt30", {.kind = "DIRECT", .address = 5, .size = 100}, "01201A" "0005" "1E", 30},
    {"VariableCappedAt61", {.kind = "VARIABLE", .address = 0x10, .size = 100}, "01201X" "0010" "3D", 61},
    {"VariablFiveLettersSuffice", {.kind = "VARIABL", .address = 1, .size = 4}, "01201X" "0001" "04", 4},
    {"RelayBlockOfTwo", {.kind = "RELAY", .size = 5}, "01201X" "8400" "02", 2},
    {"ResetReadsRelay", {.kind = "RESET", .address = 1, .size = 1}, "01201X" "8401" "01", 1},
    {"AddressAtOrPastLimitKeepsSize", {.kind = "RELAY", .address = 5, .size = 3}, "01201X" "8405" "03", 3},
    {"DefineLimitThenCap", {.kind = "DEFINE", .address = 5, .size = 200}, "01201A" "8005" "1E", 30},
    {"MapLimitThenCap", {.kind = "MAP", .address = 10, .size = 200}, "01201X" "810A" "3D", 61},
    {"AlarmLimitedBy96", {.kind = "ALARM", .address = 90, .size = 20}, "01201A" "825A" "06", 6},
    {"AlarmAnyCase", {.kind = "Alarm", .size = 10}, "01201A" "8200" "0A", 10},
    {"Comm", {.kind = "COMM", .size = 9}, "01201X" "8500" "05", 5},
    {"Option", {.kind = "OPTION", .address = 1, .size = 5}, "01201X" "7F01" "01", 1},
    {"EsrAsciiLimit4", {.kind = "ESR", .size = 30}, "01201X" "7D00" "04", 4},
    {"Asr", {.kind = "ASR", .size = 3}, "01201X" "7E00" "02", 2},
    {"StationModulo100", {.kind = "DATA", .station = 123}, "006230", 1},
    {"OnlyLow16AddressBits", {.kind = "DI", .address = 0x10007}, "00801D07", 1},
};

// The row's name becomes the test name, so names must be unique within the table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Kinds, AsciiRequest, ::testing::ValuesIn(kAsciiRequests),
                         [](const auto& info) { return std::string(info.param.name); });

// The request is held as bytes rather than text: slave, function 3, register high and low, count
// high and low.
struct ModbusRequestCase {
    const char* name;
    Method method;
    Bytes request;  // without CRC
    int sizeAfter;
};

class ModbusRequest : public SatecTest, public ::testing::WithParamInterface<ModbusRequestCase> {};

// Same steps as the ASCII test, with the port built in the Modbus form. The expected size equals
// the register count in the request.
TEST_P(ModbusRequest, SendsFrameAndLimitsSize) {
    const auto& c = GetParam();
    void* port = MakePort(true, {c.method});
    unsigned char state = 0;
    EXPECT_EQ(host.ReadStep(port, &state, 0), VX_RESULT_CONTINUE);
    EXPECT_EQ(state, 1);
    // Comparing hex text makes a mismatch readable in the failure message. WithCrc computes the
    // CRC bit by bit on its own, apart from the plug-in.
    EXPECT_EQ(Hex(host.LastSent()), Hex(WithCrc(c.request)));
    EXPECT_EQ(DescribedReadSize(port), c.sizeAfter);
}

// The register is the block's base plus the address, and the count is cut at the block end. DATA
// starts at 0100h with 53 registers, so address 50 gives 0132h and 53 - 50 = 3 registers. Address
// 60 lies past the block and keeps its 10. ALARM is also capped at 125, even past its block,
// whereas DIRECT and VARIABLE send 200 and 300 unchanged.
const ModbusRequestCase kModbusRequests[] = {
    {"DataCutAtBlockEnd", {.kind = "DATA", .address = 50, .size = 10}, {1, 3, 0x01, 0x32, 0, 3}, 3},
    {"DataPastBlockKeepsSize", {.kind = "DATA", .address = 60, .size = 10}, {1, 3, 0x01, 0x3C, 0, 10}, 10},
    {"UnknownKindReadsAsData", {.kind = "XYZ", .size = 60}, {1, 3, 0x01, 0x00, 0, 53}, 53},
    {"Setup", {.kind = "SETUP", .address = 2, .size = 20}, {1, 3, 0x09, 0x02, 0, 13}, 13},
    {"Status", {.kind = "STATUS", .size = 8}, {1, 3, 0x0A, 0x00, 0, 8}, 8},
    {"Version", {.kind = "VER", .size = 5}, {1, 3, 0x0A, 0x05, 0, 3}, 3},
    {"DirectUnlimited", {.kind = "DIRECT", .address = 7, .size = 200}, {1, 3, 0x00, 0x07, 0, 200}, 200},
    {"AnalogOutput", {.kind = "AO", .size = 50}, {1, 3, 0x0C, 0x4C, 0, 48}, 48},
    {"AnalogChannel", {.kind = "ACH", .size = 50}, {1, 3, 0x0C, 0x7C, 0, 42}, 42},
    {"DigitalInput", {.kind = "DI", .size = 9}, {1, 3, 0x0C, 0xDC, 0, 4}, 4},
    {"Pulse", {.kind = "PULSE", .address = 1, .size = 9}, {1, 3, 0x0B, 0x4D, 0, 3}, 3},
    {"Clock", {.kind = "RTC", .size = 9}, {1, 3, 0x11, 0x00, 0, 7}, 7},
    {"VariableUnlimited", {.kind = "VARIABLE", .address = 0x20, .size = 300}, {1, 3, 0x00, 0x20, 0x01, 0x2C}, 300},
    {"Relay", {.kind = "RELAY", .size = 5}, {1, 3, 0x0C, 0xAC, 0, 2}, 2},
    {"Define", {.kind = "DEFINE", .size = 130}, {1, 3, 0x00, 0x00, 0, 120}, 120},
    {"Map", {.kind = "MAP", .size = 121}, {1, 3, 0x00, 0x78, 0, 120}, 120},
    {"AlarmBlockCappedAt125", {.kind = "ALARM", .size = 128}, {1, 3, 0x0A, 0x10, 0, 125}, 125},
    {"AlarmPastBlockCappedAt125", {.kind = "ALARM", .address = 200, .size = 130}, {1, 3, 0x0A, 0xD8, 0, 125}, 125},
    {"Comm", {.kind = "COMM", .size = 9}, {1, 3, 0x09, 0x28, 0, 5}, 5},
    {"Option", {.kind = "OPTION", .size = 9}, {1, 3, 0x0A, 0x06, 0, 2}, 2},
    {"EsrModbusLimit24", {.kind = "ESR", .size = 30}, {1, 3, 0x0D, 0x7C, 0, 24}, 24},
    {"Asr", {.kind = "ASR", .size = 9}, {1, 3, 0x0D, 0x92, 0, 2}, 2},
    {"SlaveIsLowByteOfStation", {.kind = "DATA", .size = 1, .station = 0x1F7}, {0xF7, 3, 0x01, 0x00, 0, 1}, 1},
    {"RegisterWrapsAt16Bits", {.kind = "DIRECT", .address = 0x1FFFF, .size = 1}, {1, 3, 0xFF, 0xFF, 0, 1}, 1},
};

// Shares the prefix Kinds with the ASCII table; the differing suite names keep the full test names
// apart.
INSTANTIATE_TEST_SUITE_P(Kinds, ModbusRequest, ::testing::ValuesIn(kModbusRequests),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SatecTest, ModbusCrcGoesLowByteFirst) {
    // The classic example frame of the Modbus documentation.
    void* port = MakePort(true, {{.kind = "DIRECT", .size = 10}});
    // State 0 makes the step send a request; with 1 it would go on waiting for a reply.
    unsigned char state = 0;
    host.ReadStep(port, &state, 0);
    // A literal is used because WithCrc would hide a byte order mistake made in both places. The
    // CRC is CDC5h, sent as C5 CD.
    EXPECT_EQ(Hex(host.LastSent()), "01 03 00 00 00 0A C5 CD");
}

TEST_F(SatecTest, AsciiChecksumCharacter) {
    // "006010": 4 * 48 + 54 + 49 - 6 * 34 = 91; 91 mod 92 + 34 = 125 = '}'.
    void* port = MakePort(false, {{.kind = "DATA"}});
    unsigned char state = 0;
    host.ReadStep(port, &state, 0);
    // Written out in full so that the check does not depend on AsciiSum from the support header.
    EXPECT_EQ(host.LastSentText(), "!006010}\r\n");
}

// Follows one ASCII request through two steps: the first clears the device and sends, the second
// only waits.
TEST_F(SatecTest, SendPhaseClearsSendsAndEndsTheLine) {
    void* port = MakePort(false, {{.kind = "DATA"}});
    unsigned char state = 0;
    EXPECT_EQ(host.ReadStep(port, &state, 0), VX_RESULT_CONTINUE);
    EXPECT_EQ(host.ClearCount(kDevice), 1);
    // Has to stop the test on failure, since the next line indexes the first entry.
    ASSERT_EQ(host.Sent().size(), 1u);
    EXPECT_EQ(host.Sent()[0].device, kDevice);
    // The end of line is signalled once per frame, in addition to the CR LF already in its bytes.
    EXPECT_EQ(host.SendLineEnds(), 1);
    // Nothing arrived yet: the call comes back for more.
    EXPECT_EQ(host.ReadStep(port, &state, 0), VX_RESULT_CONTINUE);
    EXPECT_EQ(state, 1);
    // The count stays at one because state 1 keeps the second step from sending the request again.
    EXPECT_EQ(host.Sent().size(), 1u);
}

// Pairs an option text with the form it must select, true for Modbus.
struct OptionCase {
    const char* option;
    bool modbus;
};

class ProtocolOption : public SatecTest, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(ProtocolOption, SelectsTheForm) {
    // A non-null option replaces the text MakePort would derive from its first argument, so the
    // false here has no effect.
    void* port = MakePort(false, {{.kind = "DATA"}}, kAnsweredTimeOut, kAnsweredTimeOut, GetParam().option);
    unsigned char state = 0;
    host.ReadStep(port, &state, 0);
    Bytes sent = host.LastSent();
    ASSERT_FALSE(sent.empty());
    // An ASCII frame starts with "!", a Modbus frame with the slave number, here 1. The test works
    // only while the station's low byte is not 33, the code of "!".
    EXPECT_EQ(sent[0] != '!', GetParam().modbus) << "option \"" << GetParam().option << "\"";
}

// Rows are numbered by the framework, as texts such as "1,9600" could not serve as test names. A
// leading zero or text after the comma does not matter: "01" and "1,9600" both select Modbus,
// while "2" and "abc" stay ASCII.
INSTANTIATE_TEST_SUITE_P(Texts, ProtocolOption,
                         ::testing::Values(OptionCase {"", false}, OptionCase {"1", true},
                                           OptionCase {"1,9600", true}, OptionCase {"01", true},
                                           OptionCase {"0", false}, OptionCase {"2", false},
                                           OptionCase {"abc", false}));

}  // namespace
}  // namespace satec_test

namespace satec_test {
namespace {

// The kind of each method follows the table the host holds now: a table or an
// entry replaced after ProtocolInit reads by its new kind text, and a zeroed
// entry (empty kind text) reads as the plain measurement block.
TEST_F(SatecTest, KindsFollowTheTableReplacedAfterInit) {
    void* port = MakePort(false, {{.kind = "VER"}});
    unsigned char state = 0;
    host.ReadStep(port, &state, 0);
    EXPECT_EQ(host.LastSentText(), AsciiFrame("006019"));

    // After this the method's station is 0 as well, which is why the next request reads "006000"
    // and not "006010".
    host.SetMember(port, "nScanMethodHap", "1");
    state = 0;
    host.ReadStep(port, &state, 0);
    EXPECT_EQ(host.LastSentText(), AsciiFrame("006000"));

    // Puts a full record back in slot 0. The station is 1 again and the command is 3, giving
    // "006013".
    host.SetMember(port, "scanMethod", vxtest::ScanMethodRecord(0, {.kind = "STATUS"}));
    state = 0;
    host.ReadStep(port, &state, 0);
    EXPECT_EQ(host.LastSentText(), AsciiFrame("006013"));
}

}  // namespace
}  // namespace satec_test
