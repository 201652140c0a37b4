// Word and bit writes of every kind with their limits and texts, the answers
// they accept, and the MOTION block write.
#include "Jc2302TestSupport.h"

namespace jc2302_test {
namespace {

// Checks JC2302 writes by the bytes they send, the result they return and the error text they
// leave. Tables of cases feed parameterized tests, and the single tests cover the bit write, the
// write time limit and the MOTION block. A write call sends its frame and waits for the reply
// before it returns, so a test has to install its answer first, either Acknowledge, which builds
// the reply from the sent frame, or AnswerWith, which gives a fixed one. Refused writes are
// recognised by an empty list of sent frames.
struct WriteCase {
    // Becomes part of the GoogleTest name, so it must be unique in its table and hold nothing but
    // letters, digits and underscores.
    const char* name;
    bool extended;
    const char* kind;
    // Only the low byte reaches the frame: 0x0207 is sent as 07.
    int station;
    unsigned address;
    // The fraction is cut off before use: 50.7 becomes dimmer level 50 (32h). For the on/off kinds
    // 0.9 becomes 0 and sends 00, while -1 is not zero and sends FF.
    double value;
    std::string expect;  // hex of the frame sent
};

class WordWrite : public Jc2302Test, public ::testing::WithParamInterface<WriteCase> {};

// Answers every write as the controller does: one data byte 00h (a dimmer
// write: number, level, 00h).
void Acknowledge(Jc2302Test* t, vxtest::PluginHost& host) {
    (void)t;
    // The reply is queued as device input in response to the sent frame, so the waiting write
    // finds it. The handler holds host by reference, so host must outlive it.
    host.SetAnswer([&host](int device, std::span<const uint8_t> frame) {
        // Byte 3 of a request is the command, byte 4 the data count, and the data starts at byte
        // 5. For 02 01 FB 42 02 01 32 89 03 the answer's data is 01 32 00.
        Bytes data = frame[3] == 0x42 ? Bytes {frame[5], frame[6], 0x00} : Bytes {0x00};
        Bytes reply = Reply(frame[1], frame[3], data);
        host.QueueInput(device, std::span<const uint8_t>(reply));
    });
}

TEST_P(WordWrite, SendsFrame) {
    const auto& c = GetParam();
    void* port = MakePort(c.extended);
    Acknowledge(this, host);
    EXPECT_EQ(host.WriteWord(port, c.station, c.address, c.value, c.kind), VX_RESULT_DONE);
    EXPECT_EQ(Hex(host.LastSent()), c.expect);
    // A write does not clear the line first, so the count stays 0.
    EXPECT_EQ(host.ClearCount(kDevice), 0);
    EXPECT_EQ(host.SendLineEnds(), 1);
    EXPECT_EQ(host.RecvLineEnds(), 1);
}

// Addresses are read by their decimal digits: 0x0255 means 255 and goes out as FF. RELAY and SMART
// send that number as it is, while DIM, GROUP, PATTER and SCENE add one, so 0x0010 becomes 11
// (0B). Extended RELAY sends two bytes, high byte first: 300 is 01 2C, and the count rises to 3.
// POWER sends FF whatever the address. The byte before the closing 03 is the XOR from the station
// to the last data byte: 01 ^ FB ^ 41 ^ 02 ^ 05 ^ FF = 43.
const WriteCase kWrites[] = {
    {"RelayOn", false, "RELAY", 1, 0x0005, 1, "02 01 FB 41 02 05 FF 43 03"},
    {"RelayOff", false, "relay", 1, 0x0005, 0, "02 01 FB 41 02 05 00 BC 03"},
    {"RelayFractionIsOff", false, "RELAY", 1, 0x0005, 0.9, "02 01 FB 41 02 05 00 BC 03"},
    {"RelayNegativeIsOn", false, "RELAY", 1, 0x0005, -1, "02 01 FB 41 02 05 FF 43 03"},
    {"RelayLastNormal", false, "RELAY", 1, 0x0255, 1, "02 01 FB 41 02 FF FF B9 03"},
    {"RelayExtendedHighLow", true, "RELAY", 1, 0x0300, 1, "02 01 FB 41 03 01 2C FF 6A 03"},
    {"RelayLastExtended", true, "RELAY", 1, 0x0511, 0, "02 01 FB 41 03 01 FF 00 46 03"},
    {"DimPlusOneTruncated", false, "DIM", 1, 0, 50.7, "02 01 FB 42 02 01 32 89 03"},
    {"DimLast", false, "DIM", 1, 0x0254, 100, "02 01 FB 42 02 FF 64 21 03"},
    {"GroupPlusOne", false, "GROUP", 1, 0, 1, "02 01 FB 49 02 01 FF 4F 03"},
    {"PatternSixCharacters", false, "PATTER", 1, 0x0010, 1, "02 01 FB 4A 02 0B FF 46 03"},
    {"Scene", false, "SCENE", 1, 0x0254, 0, "02 01 FB 4B 02 FF 00 4C 03"},
    {"PowerOn", false, "POWER", 1, 0x9999, 1, "02 01 FB 54 02 FF FF AC 03"},
    {"PowerOff", true, "POWER", 1, 0, 0, "02 01 FB 54 02 FF 00 53 03"},
    {"SmartNotPlusOne", false, "SMART", 1, 0, 1, "02 01 FB 55 02 00 FF 52 03"},
    {"AddressHexDigitsReadAsZero", false, "RELAY", 1, 0x000A, 1, "02 01 FB 41 02 00 FF 46 03"},
    {"StationLowByte", false, "RELAY", 0x0207, 0, 1, "02 07 FB 41 02 00 FF 40 03"},
};

INSTANTIATE_TEST_SUITE_P(Kinds, WordWrite, ::testing::ValuesIn(kWrites),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
    const char* name;
    bool extended;
    const char* kind;
    unsigned address;
    double value;
    const char* text;
};

class Refusal : public Jc2302Test, public ::testing::WithParamInterface<RefusalCase> {};

// Refused before anything is sent, with 2007 and the text.
TEST_P(Refusal, NothingSent) {
    const auto& c = GetParam();
    void* port = MakePort(c.extended);
    EXPECT_EQ(host.WriteWord(port, 1, c.address, c.value, c.kind), VX_RESULT_ERROR2);
    EXPECT_EQ(host.ErrorText(port), c.text);
    EXPECT_TRUE(host.Sent().empty());
}

// Expected for a kind that is no word write, which includes MOTION and EVENT although both can be
// read.
constexpr const char* kCommandText =
    "Please Input Write Command. Command = RELAY, DIM, GROUP, PATTER, SCENE, POWER.";

// The kinds that add one stop at 254, because 254 + 1 = 255 is the last number that fits a byte.
// Address 300 is refused for RELAY in normal mode but accepted in extended mode, where the limit
// is 511. When both address and value of a dimmer write are out of range, the address is reported.
const RefusalCase kRefusals[] = {
    {"UnknownKind", false, "LAMP", 0, 1, kCommandText},
    {"MotionIsNoWordWrite", true, "MOTION", 0, 1, kCommandText},
    {"EventIsReadOnly", false, "EVENT", 0, 1, kCommandText},
    {"RelayNormal", false, "RELAY", 0x0256, 1, "Relay Control Write Address Input Error. Address = 0 ~ 255"},
    {"RelayNormal300", false, "RELAY", 0x0300, 1, "Relay Control Write Address Input Error. Address = 0 ~ 255"},
    {"RelayExtended", true, "RELAY", 0x0512, 1, "Relay Control Write Address Input Error. Address = 0 ~ 511"},
    {"DimAddress", false, "DIM", 0x0255, 1, "Dimmer Control Write Address Input Error. Address = 0 ~ 254"},
    {"DimValueHigh", false, "DIM", 0, 101, "Dimmer Control Write Value Input Error. Dimmer Value = 0 ~ 100"},
    {"DimValueNegative", false, "DIM", 0, -1, "Dimmer Control Write Value Input Error. Dimmer Value = 0 ~ 100"},
    {"DimAddressBeforeValue", false, "DIM", 0x0300, 500,
     "Dimmer Control Write Address Input Error. Address = 0 ~ 254"},
    {"Group", false, "GROUP", 0x0255, 1, "Group Control Write Address Input Error. Address = 0 ~ 254"},
    {"Pattern", false, "PATTERN", 0x0255, 1, "Pattern Control Write Address Input Error. Address = 0 ~ 254"},
    {"Scene", false, "SCENE", 0x0255, 1, "Scene Control Write Address Input Error. Address = 0 ~ 254"},
    {"Smart", false, "SMART", 0x0256, 1, "Smart Relay Control Write Address Input Error. Address = 0 ~ 255"},
    // 10000h reads as 10000, far beyond a byte: refused, not cut.
    {"LargeAddress", false, "SMART", 0x10000, 1, "Smart Relay Control Write Address Input Error. Address = 0 ~ 255"},
};

INSTANTIATE_TEST_SUITE_P(Limits, Refusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// The state is passed on as a value, not reduced to 0 or 1: DIM sends 2 as level 02, and the
// dimmer limit still refuses 101. For RELAY any nonzero state, here 0x8000, is on.
TEST_F(Jc2302Test, BitWritePassesTheState) {
    void* port = MakePort(false);
    Acknowledge(this, host);
    EXPECT_EQ(host.WriteBit(port, 1, 0, 2, "DIM"), VX_RESULT_DONE);
    EXPECT_EQ(Hex(host.LastSent()), "02 01 FB 42 02 01 02 B9 03");
    EXPECT_EQ(host.WriteBit(port, 1, 0x0012, 0x8000, "RELAY"), VX_RESULT_DONE);
    EXPECT_EQ(Hex(host.LastSent()), "02 01 FB 41 02 0C FF 4A 03");
    EXPECT_EQ(host.WriteBit(port, 1, 0, 101, "DIM"), VX_RESULT_ERROR2);
}

struct AnswerCase {
    const char* name;
    const char* kind;
    Bytes answer;
    // 1 is done, 1000 a reply from another station or to another command, 2003 an overflow and
    // 2007 an error with a text.
    int result;
    const char* text;
};

class WriteAnswer : public Jc2302Test, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(WriteAnswer, Result) {
    const auto& c = GetParam();
    void* port = MakePort(false);
    AnswerWith(c.answer);
    // Station 3 is what a matching reply must name. Address 1 and value 1 make a DIM request carry
    // number 02 and level 01.
    EXPECT_EQ(host.WriteWord(port, 3, 1, 1, c.kind), c.result);
    if (c.result == VX_RESULT_ERROR2) {
        EXPECT_EQ(host.ErrorText(port), c.text);
    }
}

// Most kinds are judged by the first data byte, where 00h is done, 11h is a known error and an
// unlisted code such as 07h still counts as done. DIM is judged by byte 7 of the reply, its third
// data byte; if that is not zero, the error code comes from the first data byte, so 10 01 01
// reports 10h.
const AnswerCase kAnswers[] = {
    {"Done", "RELAY", Reply(3, 0x41, {0x00}), 1, ""},
    {"DoneWithMoreData", "GROUP", Reply(3, 0x49, {0x00, 0x02, 0xFF}), 1, ""},
    {"ErrorCode", "RELAY", Reply(3, 0x41, {0x11}), 2007, "Communication Error. Error Code = 11h"},
    {"NoErrorCodeCountsAsDone", "SCENE", Reply(3, 0x4B, {0x07}), 1, ""},
    {"DimByteSeven", "DIM", Reply(3, 0x42, {0x02, 0x01, 0x00}), 1, ""},
    {"DimByteSevenNotZero", "DIM", Reply(3, 0x42, {0x10, 0x01, 0x01}), 2007, "Command Code Error. Error Code = 10h"},
    {"DimShortErrorFrame", "DIM", Reply(3, 0x42, {0x01}), 2007, "Parity or Check Sum Error. Error Code = 01h"},
    {"OtherStation", "POWER", Reply(4, 0x54, {0x00}), 1000, ""},
    {"OtherCommand", "POWER", Reply(3, 0x41, {0x00}), 1000, ""},
    {"WrongBcc", "SMART", [] {
         Bytes b = Reply(3, 0x55, {0x00});
         // Byte 6 is the check byte. It should be FB ^ 03 ^ 55 ^ 01 ^ 00 = AC, and flipping its
         // lowest bit gives the AD named in the text.
         b[6] ^= 0x01;
         return b;
     }(), 2007, "Received Check Sum Error. Recv Sum = ADh, Need Sum = ACh"},
    {"Overflow", "RELAY", [] {
         Bytes b {0x02, 0xFB, 0x03, 0x41, 0x01};
         // The header fits a RELAY reply, but zeros follow where the closing 03 would stand, so
         // the reply does not complete and the input grows until it overflows.
         b.resize(3001, 0x00);
         return b;
     }(), 2003, ""},
};

INSTANTIATE_TEST_SUITE_P(Answers, WriteAnswer, ::testing::ValuesIn(kAnswers),
                         [](const auto& info) { return std::string(info.param.name); });

// The write waits on its own limit: 0 s ends it at once whatever the read limit.
TEST_F(Jc2302Test, WriteTimesOutOnTheWriteLimit) {
    void* port = MakePort(false, {}, 5, 0);
    EXPECT_EQ(host.WriteWord(port, 1, 1, 1, "RELAY"), VX_RESULT_TIMEOUT);
    // The request went out once before the wait ended, and it was not repeated.
    EXPECT_EQ(host.Sent().size(), 1u);
}

// ---- The MOTION block write --------------------------------------------------

Bytes Counting(size_t n) {
    // Counting values make a shifted, missing or repeated byte show up in the compared frame.
    // Sizes above 255 would wrap to 0; the largest used here is 200.
    Bytes b(n);
    for (size_t k = 0; k < n; ++k) b[k] = static_cast<uint8_t>(k + 1);
    return b;
}

TEST_F(Jc2302Test, MotionBlockSendsTheFirst64) {
    void* port = MakePort(true);
    Acknowledge(this, host);
    Bytes values = Counting(80);
    // 80 bytes are offered but 64 are sent, and station 0x102 is cut to 02.
    EXPECT_EQ(host.WriteBlock(port, 0x102, 0, values.data(), "motion", 0, "", 80, 1), VX_RESULT_DONE);
    Bytes sent = host.LastSent();
    Bytes want = Frame(0x02, 0xFB, 0x88, Counting(64));
    EXPECT_EQ(Hex(sent), Hex(want));
    // Five header bytes, 64 data bytes, the check byte and the closing 03 make 71, which puts the
    // check byte at index 69.
    ASSERT_EQ(sent.size(), 71u);
    // 02 ^ FB ^ 88 ^ 40 ^ (1 ^ 2 ^ ... ^ 64) = 02 ^ FB ^ 88 ^ 40 ^ 40 = 71h.
    EXPECT_EQ(sent[69], 0x71);
}

struct BlockRefusal {
    const char* name;
    const char* kind;
    short size;
    unsigned char type;
    const char* text;
};

class MotionRefusal : public Jc2302Test, public ::testing::WithParamInterface<BlockRefusal> {};

TEST_P(MotionRefusal, NothingSent) {
    const auto& c = GetParam();
    void* port = MakePort(false);
    // 200 bytes cover the largest block described by the table, 64 ushorts or 128 bytes.
    Bytes values = Counting(200);
    EXPECT_EQ(host.WriteBlock(port, 1, 0, values.data(), c.kind, 0, "", c.size, c.type), VX_RESULT_ERROR);
    EXPECT_EQ(host.ErrorText(port), c.text);
    EXPECT_TRUE(host.Sent().empty());
}

// The element type is checked before the rest: 8 doubles are also too few and RELAY is also the
// wrong kind, yet both rows get the array type text. The row with -1 needs a signed comparison,
// since as an unsigned number it would pass for a large block.
const BlockRefusal kBlockRefusals[] = {
    {"TooFew", "MOTION", 63, 1, "Please input 64 writing data for Block Write."},
    {"NegativeSize", "MOTION", -1, 1, "Please input 64 writing data for Block Write."},
    {"NotMotion", "RELAY", 64, 1, "Block write command error. Write command = MOTION."},
    {"Ushort", "MOTION", 64, 4,
     "Please input proper array type of array size for BLOCK Write. (block_size=64, block_type=4(ushort))"},
    {"Double", "MOTION", 8, 10,
     "Please input proper array type of array size for BLOCK Write. (block_size=8, block_type=10(double))"},
    {"UnknownType", "RELAY", 64, 2,
     "Please input proper array type of array size for BLOCK Write. (block_size=64, block_type=2(unknown type))"},
};

INSTANTIATE_TEST_SUITE_P(Blocks, MotionRefusal, ::testing::ValuesIn(kBlockRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Jc2302Test, MotionBlockAnswerIsChecked) {
    void* port = MakePort(false);
    Bytes values = Counting(64);
    AnswerWith(Reply(1, 0x88, {0x10}));
    EXPECT_EQ(host.WriteBlock(port, 1, 0, values.data(), "MOTION", 0, "", 64, 1), VX_RESULT_ERROR2);
    EXPECT_EQ(host.ErrorText(port), "Command Code Error. Error Code = 10h");
    // A reply from station 2 to a request for station 1 is a bad reply, not a device error.
    AnswerWith(Reply(2, 0x88, {0x00}));
    EXPECT_EQ(host.WriteBlock(port, 1, 0, values.data(), "MOTION", 0, "", 64, 1), VX_RESULT_BAD_REPLY);
    // The answer from station 2 is still installed, so getting ERROR instead of BAD_REPLY shows
    // that the null data pointer itself was refused.
    EXPECT_EQ(host.WriteBlock(port, 1, 0, nullptr, "MOTION", 0, "", 64, 1), VX_RESULT_ERROR);
}

}  // namespace
}  // namespace jc2302_test
