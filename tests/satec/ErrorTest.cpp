// Failures of reads and writes: every reply check with its result and text,
// time-outs, overflow, and the refused write commands and parameters.
#include "SatecTestSupport.h"

namespace satec_test {
namespace {

// Feeds the driver replies that are broken, misdirected, late, too long or absent, and checks the
// result code, the port's error text and that nothing was stored or sent where nothing should be.
// The tables start from valid frames and damage one part, so that each case reaches the check it
// is meant for. Read cases go through ReadWithReply; write cases queue their reply from an answer
// callback when the driver sends. The timing tests set the fixture's clock just before a second
// boundary and watch when the driver gives up.
std::string Format(const char* format, unsigned a, unsigned b) {
    char text[200];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

Bytes ModbusException(uint8_t slave, uint8_t function, uint8_t code) {
    // An exception reply repeats the function with its top bit set: function 3 becomes 0x83 and 6
    // becomes 0x86. One code byte and the CRC follow, five bytes in all.
    return WithCrc({slave, static_cast<uint8_t>(function | 0x80), code});
}

// A frame whose checksum character is replaced.
std::string WithChecksum(std::string frame, char c) {
    // The checksum stands just before CR and LF, third from the end. The frame is a copy, so the
    // caller's stays intact.
    frame[frame.size() - 3] = c;
    return frame;
}

// The code shows as two hex digits: code 2 gives "Error Code(02h)" and 0xFF gives "(FFh)".
std::string ExceptionText(uint8_t code, const char* what) {
    char text[200];
    std::snprintf(text, sizeof text, "Modbus return Error Code(%02Xh) - %s", code, what);
    return text;
}

// Stands for the codes outside 1 to 8; the cases try 0, 9 and 0xFF.
const char* const kNewError = "New Error : See Exception codes of modbus manual.";

// Shared by the read table and the table of write acknowledgements.
struct ReplyErrorCase {
    // Becomes part of the test's name, so it must be unique within its table and made of
    // characters googletest accepts there.
    std::string name;
    // Picks the port's protocol: true for Modbus, false for ASCII. The reply must be framed to
    // match.
    bool modbus;
    Bytes reply;
    int result;
    std::string text;  // empty: the port keeps having no text
};

// Replies to a read of VER at station 1 (Modbus: 3 registers).
std::vector<ReplyErrorCase> ReadErrorCases() {
    const Bytes good = ModbusReadReply(1, {1, 2, 3});
    Bytes badCrc = good;
    // Flipping all bits of the low CRC byte makes sure that it differs from the right one.
    badCrc[badCrc.size() - 2] ^= 0xFF;
    // The CRC covers the frame without its own last two bytes.
    unsigned computed = ModbusCrc(Bytes(good.begin(), good.end() - 2));
    // The CRC travels low byte first, so the last byte is the high one: 34 12 on the line reads as
    // 1234 in the text.
    unsigned received = badCrc[badCrc.size() - 1] * 256u + badCrc[badCrc.size() - 2];
    const std::string ver = AsciiReply(1, '9', "215");
    // The right checksum, which the driver reports next to the one it received.
    char want = ver[ver.size() - 3];
    // '#' has the character code 35. The case works only while the right checksum is some other
    // character.
    std::string crcText = "CRC Code Error. recv Code = #(35), CRC = " + std::string(1, want) + "(" +
                          std::to_string(static_cast<unsigned char>(want)) + ").";
    std::string badStart = ver;
    // '#' is 23 in hex, the form in which the driver reports a wrong start code.
    badStart[0] = '#';

    // Several rows fix the order of the checks. In Modbus the station comes first, then the CRC,
    // and only then the exception code: 4C C1 looks like an exception but is reported as a wrong
    // address. In ASCII an error reply counts only if its command matches, so "XP" to command 3 is
    // a command error. AsciiNoCrLf keeps 11 characters, the start, nine of body and the checksum,
    // and spoils only the line end.
    std::vector<ReplyErrorCase> cases = {
        {"ModbusException1", true, ModbusException(1, 3, 1), 2006, ExceptionText(1, "Illegal function")},
        {"ModbusException2", true, ModbusException(1, 3, 2), 2006, ExceptionText(2, "Illegal data address")},
        {"ModbusException3", true, ModbusException(1, 3, 3), 2006, ExceptionText(3, "Illegal data value")},
        {"ModbusException4", true, ModbusException(1, 3, 4), 2006, ExceptionText(4, "Slave Device Failure")},
        {"ModbusException5", true, ModbusException(1, 3, 5), 2006, ExceptionText(5, "Acknowledge")},
        {"ModbusException6", true, ModbusException(1, 3, 6), 2006, ExceptionText(6, "Slave device busy")},
        {"ModbusException7", true, ModbusException(1, 3, 7), 2006, ExceptionText(7, "Negative acknowledge")},
        {"ModbusException8", true, ModbusException(1, 3, 8), 2006, ExceptionText(8, "memory parity error")},
        {"ModbusException0", true, ModbusException(1, 3, 0), 2006, ExceptionText(0, kNewError)},
        {"ModbusException9", true, ModbusException(1, 3, 9), 2006, ExceptionText(9, kNewError)},
        {"ModbusExceptionFF", true, ModbusException(1, 3, 0xFF), 2006, ExceptionText(0xFF, kNewError)},
        {"ModbusWrongSlave", true, ModbusReadReply(2, {1, 2, 3}), 2006,
         "Recv Satec Address Error. Read Addr = 02, Want Addr = 01."},
        {"ModbusWrongCrc", true, badCrc, 2006,
         Format("CRC Code Error. recv Code = %04X, CRC = %04X.", received, computed)},
        {"AsciiStartCode", false, ToBytesOf(badStart), 2006, "Recv Start Code Error. Code = 23."},
        {"AsciiWrongStation", false, ToBytesOf(AsciiReply(2, '9', "215")), 2006,
         "Recv Satec Address Error. Read Addr = 02, Want Addr = 01."},
        {"AsciiNoCrLf", false, ToBytesOf(AsciiFrame("009019215").substr(0, 11) + "\r\r"), 1000, ""},
        {"AsciiChecksum", false, ToBytesOf(WithChecksum(ver, '#')), 2006, crcText},
        {"AsciiErrorM", false, ToBytesOf(AsciiReply(1, '9', "XM")), 2006,
         "Invalud Request Type or Illegal Operation."},
        {"AsciiErrorP", false, ToBytesOf(AsciiReply(1, '9', "XP")), 2006,
         "Invalud Data Address or Data Value, or Data is Not Available."},
        {"AsciiErrorK", false, ToBytesOf(AsciiReply(1, '9', "XK")), 2006, "The Instrument is in Program Mode."},
        {"AsciiErrorOther", false, ToBytesOf(AsciiReply(1, '9', "XQ1")), 2006,
         "Unknown error Message. Error Code = X, Q"},
        // A header announcing less than the shortest frame.
        {"AsciiHeaderTooShort", false, ToBytesOf("!000123456789"), 1000, ""},
        // A late reply to another request is not the answer (STATUS '3' for VER '9').
        {"AsciiReplyToAnotherCommand", false, ToBytesOf(AsciiReply(1, '3', "1234567801")), 2006,
         "Recv Satec Command Error. Read Cmd = 3, Want Cmd = 9."},
        {"AsciiErrorReplyToAnotherCommand", false, ToBytesOf(AsciiReply(1, '3', "XP")), 2006,
         "Recv Satec Command Error. Read Cmd = 3, Want Cmd = 9."},
        // An exception byte in a broken frame is a broken frame.
        {"ModbusExceptionFromGarbage", true, {0x4C, 0xC1, 0x01, 0x03, 0x14}, 2006,
         "Recv Satec Address Error. Read Addr = 4C, Want Addr = 01."},
        {"ModbusExceptionWithBadCrc", true, {0x01, 0x83, 0x02, 0xFF, 0xFF}, 2006,
         Format("CRC Code Error. recv Code = %04X, CRC = %04X.", 0xFFFF, ModbusCrc({0x01, 0x83, 0x02}))},
        {"ModbusExceptionOfAnotherStation", true, {0x02, 0x83, 0x02, 0x30, 0xF1}, 2006,
         "Recv Satec Address Error. Read Addr = 02, Want Addr = 01."},
    };
    return cases;
}

class ReadError : public SatecTest, public ::testing::WithParamInterface<ReplyErrorCase> {};

TEST_P(ReadError, ResultAndText) {
    const auto& c = GetParam();
    // Three registers are asked for, the number that the Modbus replies in the table carry.
    void* port = MakePort(c.modbus, {{.kind = "VER", .size = 3, .station = 1}});
    EXPECT_EQ(ReadWithReply(port, c.reply), c.result);
    EXPECT_EQ(host.ErrorText(port), c.text);
    // The checks have to be over before the first store: a refused reply must not leave part of
    // its values in the host's buffers.
    EXPECT_TRUE(host.Buffers().Empty());
    // The receive line is ended once for a refused reply too, just as for a good one.
    EXPECT_EQ(host.RecvLineEnds(), 1);
}

INSTANTIATE_TEST_SUITE_P(Replies, ReadError, ::testing::ValuesIn(ReadErrorCases()),
                         [](const auto& info) { return info.param.name; });

TEST_F(SatecTest, AsciiStationComparedModulo100) {
    void* port = MakePort(false, {{.kind = "VER", .station = 123}});
    // The ASCII frame has two digits for the station, so 123 is compared as 23.
    EXPECT_EQ(ReadWithReply(port, AsciiReply(23, '9', "215")), VX_RESULT_DONE);
    EXPECT_EQ(ReadWithReply(port, AsciiReply(24, '9', "215")), VX_RESULT_ERROR);
    // The text gives both stations in hex, and the wanted one in full: 24 is 18 and 123 is 7B, not
    // the 17 of the reduced 23.
    EXPECT_EQ(host.ErrorText(port), "Recv Satec Address Error. Read Addr = 18, Want Addr = 7B.");
}

TEST_F(SatecTest, ReadTimesOutWithStateKept) {
    for (bool modbus : {false, true}) {
        // The last argument is the read time-out. With 0 the first step still sends and returns
        // CONTINUE, and the second gives up.
        void* port = MakePort(modbus, {{.kind = "DATA"}}, 0);
        unsigned char state = 0;
        ASSERT_EQ(host.ReadStep(port, &state, 0), VX_RESULT_CONTINUE);
        EXPECT_EQ(host.ReadStep(port, &state, 0), VX_RESULT_TIMEOUT);
        // The time-out does not put the state back to 0.
        EXPECT_EQ(state, 1);
        EXPECT_EQ(host.ErrorText(port), "");
    }
}

// Milliseconds since midnight: 10:00:02.000 is 36002 seconds, so 36002000. The LL factor makes the
// product 64 bits wide.
constexpr int64_t Ms(int hour, int minute, int second, int ms) {
    return ((hour * 60 + minute) * 60 + second) * 1000LL + ms;
}

// Time-outs count the clock's second boundaries: a limit of 2 from
// 10:00:00.900 runs out at the first look in second 02, 1.1 s later.
TEST_F(SatecTest, ReadTimesOutAtTheSecondBoundary) {
    for (bool modbus : {false, true}) {
        void* port = MakePort(modbus, {{.kind = "DATA"}}, 2);
        clock.Set(10, 0, 0, 900);
        unsigned char state = 0;
        ASSERT_EQ(host.ReadStep(port, &state, 0), VX_RESULT_CONTINUE);
        int result = VX_RESULT_CONTINUE;
        int64_t lastWait = 0;
        // The bound at 10:00:05 ends the loop if the driver does not time out at all.
        while (result == VX_RESULT_CONTINUE && clock.Millis() < Ms(10, 0, 5, 0)) {
            // The test does not move the clock itself; it moves on during the step. The time is
            // therefore taken before the call, to know when the step that timed out began.
            lastWait = clock.Millis();
            result = host.ReadStep(port, &state, 0);
        }
        EXPECT_EQ(result, VX_RESULT_TIMEOUT);
        // Started in second 00 with a limit of 2, the read ends as second 02 begins. Counting two
        // full seconds would give 02.900 instead.
        EXPECT_EQ(lastWait, Ms(10, 0, 2, 0));
        EXPECT_EQ(state, 1);
    }
}

TEST_F(SatecTest, ReplyJustBeforeTheBoundaryIsTaken) {
    void* port = MakePort(false, {{.kind = "VER"}}, 2);
    clock.Set(10, 0, 0, 900);
    host.SetIdle([this] {
        clock.Advance(1);
        // Steps of one millisecond let the equality catch 10:00:01.999, the last instant before
        // the limit runs out.
        if (clock.Millis() == Ms(10, 0, 1, 999)) host.QueueInput(kDevice, AsciiReply(1, '9', "215"));
    });
    EXPECT_EQ(host.RunRead(port, 0).result, VX_RESULT_DONE);
    EXPECT_EQ(host.Buffers().word.at(100), 215);
}

TEST_F(SatecTest, WriteTimesOutAtTheSecondBoundary) {
    for (bool modbus : {false, true}) {
        // The fourth argument is the write time-out. The read time-out keeps its usual value, so
        // only the write limit can explain the result.
        void* port = MakePort(modbus, {}, kAnsweredTimeOut, 2);
        clock.Set(10, 0, 0, 900);
        EXPECT_EQ(host.WriteWord(port, 1, 0, 1.0, "DI"), VX_RESULT_TIMEOUT);
        // WriteWord returns when the exchange is over, so the clock now shows the moment of the
        // time-out.
        EXPECT_EQ(clock.Millis(), Ms(10, 0, 2, 0));
    }
}

TEST_F(SatecTest, ReplyPastTheReceiveBufferOverflows) {
    // 600 registers would make a reply of 1205 bytes.
    void* port = MakePort(true, {{.kind = "DIRECT", .size = 600}});
    // 1100 bytes are more than the receive buffer holds but fewer than the 1205 awaited, so the
    // read cannot finish before the buffer is full. The first two bytes, station 1 and function 3,
    // look like the start of a real reply.
    Bytes endless(1100, 0x03);
    endless[0] = 1;
    EXPECT_EQ(ReadWithReply(port, endless), VX_RESULT_OVERFLOW);
    // The driver stops at 1024 bytes and leaves the other 76 in the queue.
    EXPECT_EQ(host.PendingInput(kDevice), 1100u - 1024u);
    EXPECT_EQ(host.ErrorText(port), "");
}

TEST_F(SatecTest, UninitialisedPortIsRefused) {
    // The final false leaves the port uninitialised; both a read and a write must then fail
    // without sending.
    void* port = host.CreatePort({{"nScanMethodHap", "1"}, {"scanMethod", "0,0,m,1,0,DATA,0,0,0,1,0,0,0"}}, false);
    unsigned char state = 0;
    EXPECT_EQ(host.ReadStep(port, &state, 0), VX_RESULT_ERROR);
    EXPECT_EQ(host.WriteWord(port, 1, 0, 1.0, "DI"), VX_RESULT_ERROR);
    EXPECT_EQ(host.ErrorText(port), "SATEC RPT091 port is not initialized.");
    EXPECT_TRUE(host.Sent().empty());
}

TEST_F(SatecTest, BlockWritesAreRefused) {
    void* port = MakePort(false, {});
    unsigned char data[8] {};
    // The last two arguments, 8 and 9, come back in the error text as block size and block type.
    EXPECT_EQ(host.WriteBlock(port, 1, 0, data, "DIRECT", 0, "", 8, 9), VX_RESULT_ERROR);
    EXPECT_EQ(host.ErrorText(port),
              "This protocol is not supported BLOCK Write. (block_size=8, block_type=9(float))");
    EXPECT_TRUE(host.Sent().empty());
}

// Writes refused before anything is sent.
struct RefusalCase {
    const char* name;
    bool modbus;
    // Compared as a whole word: "ALARMS" is refused although ALARM is a command.
    const char* kind;
    // Its meaning depends on the kind: SETUP takes it as the number of a parameter, CLEAR as the
    // number of a function.
    unsigned address;
    double value;
    const char* text;
};

// Compared character by character, including the line break inside the list. ESR can be read but
// is not in the list, so writing it is refused.
const char* const kCommandList =
    "Write Command Error. Command = ALARM, ASR, CLEAR, COMM, DEFINE, \nDI, DIRECT, MAP, OPTION, PULSE, RELAY, RESET, "
    "RTC, SETUP, VARIABLE.";
const char* const kSetupText =
    "Basic Setup Address Error. address = 0 ~ 10. \n(0 = W40, 1 = U14, 2 = I17, 3 = D11, 4 = F47, 5 = C12, "
    "6 = S41, 7 = R42, 8 ~ 10 = Q51 ~ 53";
const char* const kClearText =
    "Reset Function Error. address = 1 or 2. Function 1 = Enegry, 2 = Maximum Demands.";

class WriteRefusal : public SatecTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(WriteRefusal, SendsNothing) {
    const auto& c = GetParam();
    void* port = MakePort(c.modbus, {});
    EXPECT_EQ(host.WriteWord(port, 1, c.address, c.value, c.kind), VX_RESULT_ERROR);
    EXPECT_EQ(host.ErrorText(port), c.text);
    EXPECT_TRUE(host.Sent().empty());
    // The device is not cleared either, so the refusal comes before any preparation for an
    // exchange.
    EXPECT_EQ(host.ClearCount(kDevice), 0);
}

// Addresses written in hex are checked by value: 0x0011 is 17, past the last SETUP address 10, and
// 0x0010 is 16, neither 1 nor 2. The value 123456.7 needs eight characters where the field has
// six.
const RefusalCase kRefusals[] = {
    {"EsrHasNoWrite", false, "ESR", 0, 1, kCommandList},
    {"UnknownModbus", true, "XYZ", 0, 1, kCommandList},
    {"EmptyKind", false, "", 0, 1, kCommandList},
    {"AlarmsIsNoAlarm", false, "ALARMS", 0, 1, kCommandList},
    {"SetupAddress11Modbus", true, "SETUP", 0x0011, 1, kSetupText},
    {"SetupAddress11Ascii", false, "SETUP", 0x0011, 1, kSetupText},
    {"ClearFunction3", false, "CLEAR", 3, 1, kClearText},
    {"ClearFunction0Modbus", true, "CLEAR", 0, 1, kClearText},
    {"ClearFunction0010h", false, "CLEAR", 0x0010, 1, kClearText},
    // The U14 field is six characters: a wider value would shift the frame.
    {"SetupU14ValueTooWide", false, "SETUP", 1, 123456.7,
     "Basic Setup Value Error. U14 value = 123456.7 does not fit 6 characters."},
};

INSTANTIATE_TEST_SUITE_P(Commands, WriteRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// Acknowledgements that fail their checks (DI write to station 1).
std::vector<ReplyErrorCase> WriteAckCases() {
    // Modbus acknowledges function 6 by echoing the request: station, function, register 0CDC and
    // value 1, with the CRC in bytes 6 and 7.
    Bytes echo = WithCrc({1, 6, 0x0C, 0xDC, 0, 1});
    Bytes badCrc = echo;
    // One flipped bit in the high CRC byte is enough; the six bytes before it stay valid, so only
    // the CRC check can fail.
    badCrc[7] ^= 0x01;
    unsigned computed = ModbusCrc(Bytes(echo.begin(), echo.begin() + 6));
    unsigned received = badCrc[7] * 256u + badCrc[6];
    // An ASCII acknowledgement has no data: length 006, station 01 and the command d. The length
    // counts its own three digits, 3 + 2 + 1.
    std::string ack = AsciiFrame("00601d");
    std::string badStart = ack;
    badStart[0] = '?';
    char want = ack[ack.size() - 3];
    // The case of the command letter matters: D is the DI read and d the DI write, so a late reply
    // to a read does not pass as the acknowledgement of a write. Here too a wrong station is
    // reported before an exception.
    return {
        {"ModbusException", true, ModbusException(1, 6, 2), 2006, ExceptionText(2, "Illegal data address")},
        {"ModbusWrongSlave", true, WithCrc({9, 6, 0x0C, 0xDC, 0, 1}), 2006,
         "Recv Satec Address Error. Read Addr = 09, Want Addr = 01."},
        {"ModbusWrongCrc", true, badCrc, 2006,
         Format("CRC Code Error. recv Code = %04X, CRC = %04X.", received, computed)},
        {"AsciiStartCode", false, ToBytesOf(badStart), 2006, "Recv Start Code Error. Code = 3F."},
        {"AsciiWrongStation", false, ToBytesOf(AsciiFrame("00602d")), 2006,
         "Recv Satec Address Error. Read Addr = 02, Want Addr = 01."},
        {"AsciiNoCrLf", false, ToBytesOf(ack.substr(0, 8) + "\n\n"), 1000, ""},
        {"AsciiChecksum", false, ToBytesOf(WithChecksum(ack, '~')), 2006,
         "CRC Code Error. recv Code = ~(126), CRC = " + std::string(1, want) + "(" +
             std::to_string(static_cast<unsigned char>(want)) + ")."},
        {"AsciiErrorReply", false, ToBytesOf(AsciiReply(1, 'd', "XP")), 2006,
         "Invalud Data Address or Data Value, or Data is Not Available."},
        {"AsciiAckOfAnotherCommand", false, ToBytesOf(AsciiFrame("00601D")), 2006,
         "Recv Satec Command Error. Read Cmd = D, Want Cmd = d."},
        {"ModbusExceptionOfAnotherStation", true, WithCrc({2, 0x86, 2}), 2006,
         "Recv Satec Address Error. Read Addr = 02, Want Addr = 01."},
    };
}

class WriteAckError : public SatecTest, public ::testing::WithParamInterface<ReplyErrorCase> {};

TEST_P(WriteAckError, ResultAndText) {
    const auto& c = GetParam();
    void* port = MakePort(c.modbus, {});
    // The reply is queued only when the driver sends, so it follows the request as a device's
    // answer would. Capturing c by reference holds because WriteWord finishes inside this test.
    host.SetAnswer([&](int device, std::span<const uint8_t>) { host.QueueInput(device, c.reply); });
    EXPECT_EQ(host.WriteWord(port, 1, 0, 1.0, "DI"), c.result);
    EXPECT_EQ(host.ErrorText(port), c.text);
}

INSTANTIATE_TEST_SUITE_P(Replies, WriteAckError, ::testing::ValuesIn(WriteAckCases()),
                         [](const auto& info) { return info.param.name; });

TEST_F(SatecTest, WriteTimesOutWithoutAcknowledgement) {
    for (bool modbus : {false, true}) {
        void* port = MakePort(modbus, {}, kAnsweredTimeOut, 0);
        // Drops what the previous round sent; otherwise the count below could include both
        // protocols.
        host.ClearRecords();
        EXPECT_EQ(host.WriteWord(port, 1, 0, 1.0, "DI"), VX_RESULT_TIMEOUT);
        // One request only: the driver does not repeat a write that went unanswered.
        EXPECT_EQ(host.Sent().size(), 1u);
        EXPECT_EQ(host.ErrorText(port), "");
    }
}

}  // namespace
}  // namespace satec_test
