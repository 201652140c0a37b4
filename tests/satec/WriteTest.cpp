// Write requests of every command in both forms, bit writes, the clock set and
// the reset that is never answered.
#include "SatecTestSupport.h"

namespace satec_test {
namespace {

// Checks the frame each write command sends and how the write ends. In the table tests a port
// without methods is created, an automatic acknowledgement is installed, one word is written, and
// the last frame sent is compared with the row's text. The acknowledgement has to be installed
// before the write, because the write waits for its answer before it returns. Separate tests cover
// bit writes, the clock, the reset that waits instead of reading, and a write that falls between
// two steps of a read.
struct WriteCase {
    const char* name;
    const char* kind;
    int station;
    unsigned address;
    double value;
    unsigned short mode;
    std::string expect;  // ASCII: body after "!"; Modbus: hex of the 6 bytes before the CRC
};

// Shares its row type with the Modbus suite; only the meaning of the expected text differs.
class AsciiWrite : public SatecTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(AsciiWrite, SendsFrame) {
    const auto& c = GetParam();
    // The method list can stay empty because a write takes station, address, kind and mode from
    // its arguments.
    void* port = MakePort(false, {});
    AcknowledgeWrites();
    EXPECT_EQ(host.WriteWord(port, c.station, c.address, c.value, c.kind, c.mode), VX_RESULT_DONE);
    EXPECT_EQ(host.LastSentText(), AsciiFrame(c.expect));
    EXPECT_EQ(host.ClearCount(kDevice), 1);
    EXPECT_EQ(host.SendLineEnds(), 1);
    // The counts show one exchange: one clear, one line end for the request and one for the
    // acknowledgement. A repeated request would raise them.
    EXPECT_EQ(host.RecvLineEnds(), 1);
}

// SETUP reads the address digits as decimal, so 0010h is entry 10, Q53, and 000Ah reads as 0, W40.
// Its value is taken modulo 1000000: -1 becomes 4294967295 and leaves 967295. U14 keeps one
// decimal, so 5.26 is sent as 0005.3. The other kinds put the address in as hex digits. For
// VARIABLE the mode sets the width: 300 is 2C as a byte and 012C with mode 1, mode 2 sends eight
// digits, and mode 7 falls back to a byte. PULSE sends the low byte of the mode, 05 of 0105h.
const WriteCase kAsciiWrites[] = {
    // Basic setup: identifier of the decimal-read address, 0000, six-character value.
    {"SetupQ53", "SETUP", 1, 0x0010, 123.4, 0, "01901" "2" "Q53" "0000" "000123"},
    {"SetupU14WithPoint", "setup", 1, 1, 5.26, 0, "01901" "2" "U14" "0000" "0005.3"},
    {"SetupU14Negative", "SETUP", 1, 1, -5.26, 0, "01901" "2" "U14" "0000" "-005.3"},
    {"SetupValueModuloMillion", "SETUP", 1, 3, 1234567, 0, "01901" "2" "D11" "0000" "234567"},
    {"SetupNegativeAsUnsigned", "SETUP", 1, 0, -1, 0, "01901" "2" "W40" "0000" "967295"},
    {"SetupHexDigitsReadAsZero", "SETUP", 1, 0x000A, 7, 0, "01901" "2" "W40" "0000" "000007"},
    {"ClearMaximumDemands", "CLEAR", 1, 2, 0, 0, "00701" "4" "2"},
    {"Direct", "DIRECT", 1, 0x10, 305419896, 0, "01801" "a" "0010" "12345678"},
    {"DefineOffset8000", "DEFINE", 1, 5, 70000, 0, "01801" "a" "8005" "00011170"},
    {"AlarmOffset8200", "ALARM", 1, 1, -1, 0, "01801" "a" "8201" "FFFFFFFF"},
    {"RelayOffset8400", "RELAY", 1, 0, 1, 0, "01601" "x" "8400" "01" "0001"},
    {"MapLow16Bits", "MAP", 1, 2, 131071, 0, "01601" "x" "8102" "01" "FFFF"},
    {"Comm", "COMM", 1, 3, 9600, 0, "01601" "x" "8503" "01" "2580"},
    {"Option", "OPTION", 1, 0, 2, 0, "01601" "x" "7F00" "01" "0002"},
    {"AsrTruncates", "ASR", 1, 1, 3.9, 0, "01601" "x" "7E01" "01" "0003"},
    {"VariableByte", "VARIABLE", 1, 0x20, 300, 0, "01401" "x" "0020" "01" "2C"},
    {"VariableWord", "VARIABL", 1, 0x20, 300, 1, "01601" "x" "0020" "01" "012C"},
    {"VariableDoubleWord", "VARIABLE", 1, 0x20, 70000, 2, "02001" "x" "0020" "01" "00011170"},
    {"VariableOtherMode", "VARIABLE", 1, 0x20, 0x1FF, 7, "01401" "x" "0020" "01" "FF"},
    {"DigitalOutput", "DI", 1, 0x0103, 1, 0, "01001" "d" "03" "01"},
    {"DirectBeforeDi", "direct", 1, 0, 1, 0, "01801" "a" "0000" "00000001"},
    {"Pulse", "PULSE", 1, 2, 500, 0x0105, "01401" "g" "02" "05" "01F4"},
    {"StationModulo100", "DI", 123, 1, 0, 0, "01023" "d" "01" "00"},
};

// The lambda turns the row's name into the test name, so a failure names the command at once.
INSTANTIATE_TEST_SUITE_P(Commands, AsciiWrite, ::testing::ValuesIn(kAsciiWrites),
                         [](const auto& info) { return std::string(info.param.name); });

class ModbusWrite : public SatecTest, public ::testing::WithParamInterface<WriteCase> {};

// Every kind goes out as function 6, a write of one register: six bytes and a CRC.
TEST_P(ModbusWrite, SendsFunction6) {
    const auto& c = GetParam();
    void* port = MakePort(true, {});
    // In this form the acknowledgement is the request echoed byte for byte.
    AcknowledgeWrites();
    EXPECT_EQ(host.WriteWord(port, c.station, c.address, c.value, c.kind, c.mode), VX_RESULT_DONE);
    Bytes sent = host.LastSent();
    // Guards the iterator arithmetic below, which needs at least six bytes.
    ASSERT_EQ(sent.size(), 8u);
    // Recomputes the CRC over the bytes actually sent, so this line checks only the trailer and
    // the next one only the content.
    EXPECT_EQ(Hex(sent), Hex(WithCrc(Bytes(sent.begin(), sent.begin() + 6))));
    // RELAY at 0012h shows the address rule: the digits read as 12, and 0CACh + 12 = 0CB8h.
    // Reading stops at a letter, so 00A0h gives 0. Values are truncated and cut to 16 bits: 5.26
    // becomes 5 and 70000 (11170h) becomes 1170h.
    EXPECT_EQ(Hex(Bytes(sent.begin(), sent.begin() + 6)), c.expect);
}

// Addresses are hex digits read as decimal: 0010h is register base + 10.
const WriteCase kModbusWrites[] = {
    {"Setup", "SETUP", 1, 0x0010, 7, 0, "01 06 09 0A 00 07"},
    {"Clear", "CLEAR", 1, 1, 1, 0, "01 06 0D 4D 00 01"},
    {"Direct", "DIRECT", 1, 0x0100, 5, 0, "01 06 00 64 00 05"},
    {"HexDigitsStopTheReading", "DIRECT", 1, 0x00A0, 5, 0, "01 06 00 00 00 05"},
    {"Relay", "RELAY", 1, 0x0012, 1, 0, "01 06 0C B8 00 01"},
    {"DigitalOutput", "DI", 1, 0x0003, 1, 0, "01 06 0C DF 00 01"},
    {"Pulse", "PULSE", 1, 0, 500, 3, "01 06 0B 4C 01 F4"},
    {"ClockWritesTheValue", "RTC", 1, 0, 77, 0, "01 06 11 00 00 4D"},
    {"Variable", "VARIABLE", 1, 0x0020, 70000, 2, "01 06 00 14 11 70"},
    {"Define", "DEFINE", 1, 0x0005, 9, 0, "01 06 00 05 00 09"},
    {"Map", "MAP", 1, 0x0001, 9, 0, "01 06 00 79 00 09"},
    {"Alarm", "ALARM", 1, 2, 9, 0, "01 06 0A 12 00 09"},
    {"Comm", "COMM", 1, 4, 9, 0, "01 06 09 2C 00 09"},
    {"Option", "OPTION", 1, 1, 9, 0, "01 06 0A 07 00 09"},
    {"Asr", "ASR", 1, 0, 9, 0, "01 06 0D 92 00 09"},
    {"NegativeValue", "DI", 1, 0, -1, 0, "01 06 0C DC FF FF"},
    {"SetupU14Truncated", "SETUP", 1, 1, 5.26, 0, "01 06 09 01 00 05"},
    {"SlaveIsLowByte", "DI", 0x1F7, 0, 1, 0, "F7 06 0C DC 00 01"},
};

INSTANTIATE_TEST_SUITE_P(Commands, ModbusWrite, ::testing::ValuesIn(kModbusWrites),
                         [](const auto& info) { return std::string(info.param.name); });

// Any nonzero value counts as one: 5 and 8000h both send 1. The address follows the word write
// rules, so RELAY at 0010h is register 0CACh + 10 = 0CB6h.
TEST_F(SatecTest, BitWriteIsWordWriteOfZeroOrOne) {
    void* ascii = MakePort(false, {});
    void* modbus = MakePort(true, {});
    AcknowledgeWrites();
    EXPECT_EQ(host.WriteBit(ascii, 1, 2, 5, "DI"), VX_RESULT_DONE);
    EXPECT_EQ(host.LastSentText(), AsciiFrame("01001" "d" "02" "01"));
    EXPECT_EQ(host.WriteBit(ascii, 1, 2, 0, "DI"), VX_RESULT_DONE);
    EXPECT_EQ(host.LastSentText(), AsciiFrame("01001" "d" "02" "00"));
    EXPECT_EQ(host.WriteBit(modbus, 1, 0x0010, 0x8000, "RELAY"), VX_RESULT_DONE);
    EXPECT_EQ(Hex(host.LastSent()), Hex(WithCrc({1, 6, 0x0C, 0xB6, 0, 1})));
    // Acknowledgements are still installed, so this error does not come from a missing answer.
    EXPECT_EQ(host.WriteBit(modbus, 1, 0x0011, 1, "SETUP"), VX_RESULT_ERROR);
}

TEST_F(SatecTest, ClockIsSetToLocalTime) {
    void* port = MakePort(false, {});
    AcknowledgeWrites();
    // Must come before the write, which reads the clock. The three parts differ, so a swapped
    // order would show in the frame.
    clock.Set(23, 59, 58);  // Friday 17 May 2024
    // The value 12345 appears nowhere in the ASCII frame, whereas the Modbus form writes the value
    // it is given. The mixed-case kind text is accepted too.
    EXPECT_EQ(host.WriteWord(port, 1, 0, 12345, "Rtc"), VX_RESULT_DONE);
    // Second, minute, hour, day, month, year, weekday (Sunday = 1).
    EXPECT_EQ(host.LastSentText(), AsciiFrame("02001T" "58" "59" "23" "17" "05" "24" "06"));
}

// The meter restarts on RESET and sends nothing back: the write is done after
// two seconds, in both forms, with nothing connected.
TEST_F(SatecTest, ResetIsDoneAfterTwoSecondsWithoutAnswer) {
    // The write time-out is 0 and no acknowledgement is installed, so success cannot come from an
    // answer, nor the two seconds from the time-out.
    void* ascii = MakePort(false, {}, kAnsweredTimeOut, 0);
    EXPECT_EQ(host.WriteWord(ascii, 1, 0, 0, "RESET"), VX_RESULT_DONE);
    // Measured on the test clock, so the wait must go through that clock and costs no real time.
    EXPECT_EQ(clock.SleptMs(), 2000);
    EXPECT_EQ(host.LastSentText(), AsciiFrame("00601" "8"));
    // No read was even attempted; a reply that was awaited and then ignored would fail here.
    EXPECT_EQ(host.EventCount("PlcDeviceReadContinue"), 0);
}

// Unlike the ASCII reset, which carries no data, this form uses address and value: 0A00h + 3 =
// 0A03h receives 5.
TEST_F(SatecTest, ModbusResetWritesItsRegisterAndReadsNoReply) {
    void* modbus = MakePort(true, {}, kAnsweredTimeOut, 0);
    EXPECT_EQ(host.WriteWord(modbus, 1, 0x0003, 5, "reset"), VX_RESULT_DONE);
    EXPECT_EQ(clock.SleptMs(), 2000);
    EXPECT_EQ(Hex(host.LastSent()), Hex(WithCrc({0x01, 0x06, 0x0A, 0x03, 0x00, 0x05})));
    EXPECT_EQ(host.EventCount("PlcDeviceReadContinue"), 0);
}

// Read and write share one device and its input, so a write between two read steps takes whatever
// has arrived.
TEST_F(SatecTest, WriteLosesTheReplyOfAReadInProgress) {
    void* port = MakePort(false, {{.kind = "VER", .buf = 100}});
    unsigned char state = 0;
    ASSERT_EQ(host.ReadStep(port, &state, 0), VX_RESULT_CONTINUE);
    // Installed only after the read request went out; earlier, that request would have been
    // answered as well.
    AcknowledgeWrites();
    EXPECT_EQ(host.WriteWord(port, 1, 0, 1, "DI"), VX_RESULT_DONE);
    // The read goes on with the acknowledgement's bytes gone: nothing to decode.
    EXPECT_EQ(host.ReadStep(port, &state, 0), VX_RESULT_CONTINUE);
    // With no bytes left to decode, nothing is stored for the method; the read still waits in
    // state 1.
    EXPECT_TRUE(host.Buffers().Empty());
}

}  // namespace
}  // namespace satec_test
