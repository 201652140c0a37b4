// The read cycle: requests of the read table in both line forms, the receive
// rule, the station check, the decoders and the time-out.
#include <cstring>

#include "MagTestSupport.h"

namespace mag910_test {
namespace {

// Checks the MAG910 read cycle from the command line sent to the values stored. The first ReadStep
// sends the request and sets the state to 1; later calls with the same state variable collect the
// reply until it is complete, times out or overflows. A complete reply has its station checked,
// where the line form has one, and is then decoded into WORD, DWORD, FLOAT and STRING buffers. The
// last tests put a write between request and reply, since both use the same line.
struct RequestCase {
    const char* name;
    const char* option;
    int station;
    const char* kind;
    const char* request;
};

// The station is sent as two hex digits of its low byte: 26 becomes 1A and 0x1FF becomes FF. Kinds
// are compared without case over three characters, IT over two, and a kind that matches nothing
// reads RFL. The first option field decides the line form: empty or 0 keeps the station, 5 drops
// it.
const RequestCase kRequests[] = {
    {"StationOne", kStation, 1, "SCM", "#01SCM?\r"},
    {"StationAsHex", kStation, 26, "SCM", "#1ASCM?\r"},
    {"StationLowByte", kStation, 0x1FF, "RVO", "#FFRVO?\r"},
    {"CaseIgnored", kStation, 1, "scm", "#01SCM?\r"},
    {"ThreeCharactersCompared", kStation, 1, "RMXYZ", "#01RMX?\r"},
    {"NoMatchReadsRfl", kStation, 1, "ccc", "#01RFL?\r"},
    {"ShortTextReadsRfl", kStation, 1, "IS", "#01RFL?\r"},
    {"ItTwoCharacters", kStation, 1, "ITX", "#01IT?\r"},
    {"ItBeforeIsr", kStation, 1, "isr", "#01ISR?\r"},
    {"NoStation", kNoStation, 1, "SCM", "#SCM?\r"},
    {"NoStationIt", kNoStation, 7, "it", "#IT?\r"},
    {"OptionZeroKeepsStation", "0", 2, "FTM", "#02FTM?\r"},
    {"FirstFieldDecides", "5,0", 2, "FTM", "#FTM?\r"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RequestCase. It makes a failure show the case name instead of raw bytes.
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class ReadRequest : public MagTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(ReadRequest, SendsTheCommandLine) {
    const RequestCase& c = GetParam();
    void* port = MakePort(c.option, {{.kind = c.kind, .station = c.station}});
    unsigned char state = 0;
    // No answer is installed, so the call ends with CONTINUE after sending.
    EXPECT_EQ(host.ReadStep(port, &state, 0), VX_RESULT_CONTINUE);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(host.LastSentText(), c.request);
    EXPECT_EQ(host.ClearCount(kDevice), 1);
    EXPECT_EQ(host.SendLineEnds(), 1);
}

INSTANTIATE_TEST_SUITE_P(Table, ReadRequest, ::testing::ValuesIn(kRequests),
                         [](const auto& info) { return std::string(info.param.name); });

// Every entry of the read table, in its order, sends its own letters.
TEST_F(ReadRequest, EveryReadCommandSendsItsLetters) {
    const char* const names[] = {"IDN", "SCM", "SFM", "SPM", "SSM", "SIM", "SCO", "SFO", "SPO", "SIO", "SPT", "SFC",
                                 "SFF", "SF1", "SF2", "SHY", "FFS", "FVS", "FFR", "FVR", "FFU", "FVU", "FFC", "FVC",
                                 "FFD", "FLF", "FTC", "FIS", "FCE", "FTM", "FDT", "RFL", "RVO", "RVP", "RVN", "RVA",
                                 "RMX", "RMN", "RDN", "RQN", "RCE", "DST", "DNR", "DPC", "DRT", "IT",  "ISR"};
    std::vector<Method> methods;
    for (const char* n : names) {
        std::string lower(n);
        // std::tolower is undefined for negative values, hence the cast to unsigned char. Lower
        // case names also show that the letters sent come from the read table and not from the
        // method's text.
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        methods.push_back({.kind = lower});
    }
    void* port = MakePort(kNoStation, methods);
    for (size_t k = 0; k < std::size(names); ++k) {
        // A fresh state of 0 makes each call send a new request instead of waiting for the
        // previous reply.
        unsigned char state = 0;
        host.ReadStep(port, &state, static_cast<int>(k));
        EXPECT_EQ(host.LastSentText(), "#" + std::string(names[k]) + "?\r");
    }
}

// What one reply stores: WORD, DWORD and FLOAT at an address, or nothing there.
struct Cell {
    int address;
    uint16_t word;
    uint32_t dword;
    // Held as double so that a row can state the exact number; it is narrowed to float when
    // compared.
    double flt;
};

struct ReplyCase {
    const char* name;
    const char* option;
    const char* kind;
    std::string reply;
    std::vector<Cell> cells;  // every numeric store, nothing else
    std::string text;         // the STRING at B
};

constexpr int B = 100;

// Integers are cut toward zero and keep their low bits: -3.7 becomes -3, stored as WORD 65533 and
// DWORD 4294967293, and 4294967301.5 leaves 5 because 4294967296 is 2 to the power 32. The text
// starts after the two station digits, or directly after ">" in the form without station, so ">26
// 1" then reads as 26. A time or date field is stored only if the text reaches its end: "10:2"
// gives the hour alone. RMX and RMN store the value alone when their stamp is too short, and ISR
// stores at most ten values.
const ReplyCase kReplies[] = {
    {"SingleValue", kStation, "SCM", ">01 12.5\r", {{B, 12, 12, 12.5}}, " 12.5"},
    {"SingleNegative", kStation, "RFL", ">01-3.7\r", {{B, 65533, 4294967293u, -3.7}}, "-3.7"},
    {"SingleLowBits", kStation, "RQN", ">014294967301.5\r", {{B, 5, 5, 4294967301.5}}, "4294967301.5"},
    {"SingleExponent", kStation, "RVO", ">01 1.5E2 m/s\r", {{B, 150, 150, 150}}, " 1.5E2 m/s"},
    {"ErrorTextIsAValue", kStation, "RFL", ">01ERR 12\r", {{B, 0, 0, 0}}, "ERR 12"},
    {"NoStationDataFromByte1", kNoStation, "RFL", ">  7.25\r", {{B, 7, 7, 7.25}}, "  7.25"},
    {"NoStationNoCheck", kNoStation, "RFL", ">26 1\r", {{B, 26, 26, 26}}, "26 1"},
    {"Time", kStation, "FTM", ">0110:20:30\r", {{B, 10, 10, 10}, {B + 1, 20, 20, 20}, {B + 2, 30, 30, 30}}, "10:20:30"},
    {"Date", kStation, "FDT", ">0131.12.2023\r", {{B, 31, 31, 31}, {B + 1, 12, 12, 12}, {B + 2, 2023, 2023, 2023}},
     "31.12.2023"},
    {"DateNoStation", kNoStation, "FDT", ">01.02.2024\r", {{B, 1, 1, 1}, {B + 1, 2, 2, 2}, {B + 2, 2024, 2024, 2024}},
     "01.02.2024"},
    // A digit field is an integer: a negative one is stored as unsigned 32 bits in the FLOAT.
    {"DigitFieldNegative", kStation, "FTM", ">01-1:00:00\r",
     {{B, 65535, 4294967295u, 4294967295.0}, {B + 1, 0, 0, 0}, {B + 2, 0, 0, 0}}, "-1:00:00"},
    // Fields beyond the end of a short text are not stored.
    {"TimeTooShort", kStation, "FTM", ">0110:2\r", {{B, 10, 10, 10}}, "10:2"},
    {"DateTooShort", kStation, "FDT", ">0131.12.20\r", {{B, 31, 31, 31}, {B + 1, 12, 12, 12}}, "31.12.20"},
    {"TimeBlankDigits", kNoStation, "FTM", ">   \r", {{B, 0, 0, 0}}, "   "},
    {"Stamp", kStation, "RMX", ">01123.4,10:20 31.12.2023\r",
     {{B, 123, 123, 123.4f},
      {B + 1, 10, 10, 10},
      {B + 2, 20, 20, 20},
      {B + 3, 31, 31, 31},
      {B + 4, 12, 12, 12},
      {B + 5, 2023, 2023, 2023}},
     "123.4,10:20 31.12.2023"},
    {"StampShortStoresOnlyTheValue", kStation, "RMN", ">01-5.5,10:20 31.12.23\r",
     {{B, 65531, 4294967291u, -5.5}}, "-5.5,10:20 31.12.23"},
    {"StampWithoutTime", kStation, "RMN", ">012\r", {{B, 2, 2, 2}}, "2"},
    {"List", kStation, "ISR", ">011,2.5,-3\r", {{B, 1, 1, 1}, {B + 1, 2, 2, 2.5}, {B + 2, 65533, 4294967293u, -3}},
     "1,2.5,-3"},
    {"ListFirstTenOnly", kNoStation, "ISR", ">0,1,2,3,4,5,6,7,8,9,10,11\r",
     {{B, 0, 0, 0},
      {B + 1, 1, 1, 1},
      {B + 2, 2, 2, 2},
      {B + 3, 3, 3, 3},
      {B + 4, 4, 4, 4},
      {B + 5, 5, 5, 5},
      {B + 6, 6, 6, 6},
      {B + 7, 7, 7, 7},
      {B + 8, 8, 8, 8},
      {B + 9, 9, 9, 9}},
     "0,1,2,3,4,5,6,7,8,9,10,11"},
    // The receive rule: bytes before ">" are dropped, a CR among the first four does not end a reply.
    {"GarbageBeforeStart", kStation, "RFL", "x\r\x01>01 5\r", {{B, 5, 5, 5}}, " 5"},
    {"EarlyCrKeepsReading", kStation, "RFL", ">01\r7\r", {{B, 7, 7, 7}}, "\r7"},
    {"ShortNoStationReply", kNoStation, "RFL", ">\r\r9\r", {{B, 9, 9, 9}}, "\r\r9"},
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class ReadReply : public MagTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReadReply, StoresTheDecodedText) {
    const ReplyCase& c = GetParam();
    void* port = MakePort(c.option, {{.kind = c.kind, .buf = B}});
    ASSERT_EQ(ReadWithReply(port, c.reply), VX_RESULT_DONE);
    EXPECT_EQ(host.RecvLineEnds(), 1);
    vxtest::Stores& s = host.Buffers();
    // The sizes catch stores at addresses that are not listed, which the loop below would not
    // notice.
    ASSERT_EQ(s.word.size(), c.cells.size());
    ASSERT_EQ(s.dword.size(), c.cells.size());
    ASSERT_EQ(s.flt.size(), c.cells.size());
    for (const Cell& cell : c.cells) {
        SCOPED_TRACE(cell.address);
        EXPECT_EQ(s.word[cell.address], cell.word);
        EXPECT_EQ(s.dword[cell.address], cell.dword);
        // The buffer holds single precision, so -3.7 must be rounded the same way before an exact
        // comparison can succeed.
        EXPECT_EQ(s.flt[cell.address], static_cast<float>(cell.flt));
    }
    ASSERT_EQ(s.str.size(), 1u);
    EXPECT_EQ(s.str[B], c.text);
    // Each value goes WORD, DWORD, FLOAT; the text last.
    ASSERT_EQ(s.log.size(), 3 * c.cells.size() + 1);
    // Each value takes three log entries and the text one more: three time fields make 10, and
    // entry 4 is the DWORD of the second field.
    for (size_t k = 0; k < c.cells.size(); ++k) {
        EXPECT_EQ(s.log[3 * k].type, vxtest::BufferType::Word);
        EXPECT_EQ(s.log[3 * k + 1].type, vxtest::BufferType::DWord);
        EXPECT_EQ(s.log[3 * k + 2].type, vxtest::BufferType::Float);
    }
    EXPECT_EQ(s.log.back().type, vxtest::BufferType::String);
}

INSTANTIATE_TEST_SUITE_P(Table, ReadReply, ::testing::ValuesIn(kReplies),
                         [](const auto& info) { return std::string(info.param.name); });

// Buffer addresses are 16 bits wide: the minute after 65535 goes to 0 and the second to 1. As a
// TEST_F on a parameterized fixture this test has no parameter, so it must not call GetParam().
TEST_F(ReadReply, BufferAddressesWrapAround) {
    void* port = MakePort(kStation, {{.kind = "FTM", .buf = 65535}});
    ASSERT_EQ(ReadWithReply(port, ">0101:02:03\r"), VX_RESULT_DONE);
    EXPECT_EQ(host.Buffers().word[65535], 1);
    EXPECT_EQ(host.Buffers().word[0], 2);
    EXPECT_EQ(host.Buffers().word[1], 3);
}

// The reply's station is read as hex, so "26" is 38 and does not match station 26, which needs
// "1A". The text repeats the two received characters unchanged, even when they are no hex digits.
TEST_F(ReadReply, AWrongStationStoresNothing) {
    struct Case {
        int station;
        const char* reply;
        const char* text;
    };
    const Case cases[] = {
        {26, ">26 1\r", "Received Station Error. Need Station = 1A, Received Station = 26"},
        {1, ">1A 1\r", "Received Station Error. Need Station = 01, Received Station = 1A"},
        // Bytes that are no hex digits count 0.
        {1, ">0x 1\r", "Received Station Error. Need Station = 01, Received Station = 0x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        // Drops the records of the previous case, so that the check for empty buffers speaks for
        // this one alone.
        host.ClearRecords();
        void* port = MakePort(kStation, {{.kind = "RFL", .station = c.station}});
        EXPECT_EQ(ReadWithReply(port, c.reply), VX_RESULT_ERROR2);
        EXPECT_EQ(host.ErrorText(port), c.text);
        EXPECT_TRUE(host.Buffers().Empty());
    }
    // The counterpart to the first case: the same station is accepted once the reply names it in
    // hex.
    void* port = MakePort(kStation, {{.kind = "RFL", .station = 26}});
    EXPECT_EQ(ReadWithReply(port, ">1A 1\r"), VX_RESULT_DONE);
}

// Without its CR a reply never completes: 1001 when the read time-out's second
// count is reached, not a moment before.
TEST_F(ReadReply, TimesOutAtItsBoundary) {
    void* port = MakePort(kStation, {{.kind = "RFL"}}, 2);
    // Starting 300 ms into a second tells the two ways of counting apart: by the clock's seconds
    // the limit is reached at 10:00:02.000, by elapsed time it would be 10:00:02.300.
    clock->Set(10, 0, 0, 300);
    // Time moves only here, 100 ms for each idle turn of the read, so the end falls on the
    // boundary after 17 turns.
    host.SetIdle([&] { clock->Advance(100); });
    host.SetAnswer([this](int device, std::span<const uint8_t>) { host.QueueInput(device, ">01 12.5"); });
    vxtest::ReadOutcome out = host.RunRead(port, 0);
    EXPECT_EQ(out.result, VX_RESULT_TIMEOUT);
    // Sent at 10:00:00.300, the second count reaches 2 at 10:00:02.000.
    EXPECT_EQ(clock->Millis(), (10 * 3600 + 2) * 1000);
    EXPECT_TRUE(host.Buffers().Empty());
}

// After 1999 ms of a 2 s limit the read still waits, and a reply that arrives then is stored as
// usual. The method names no buffer, so the value lands at the default address 100.
TEST_F(ReadReply, AReplyJustBeforeTheTimeOutIsStored) {
    void* port = MakePort(kStation, {{.kind = "RFL"}}, 2);
    host.SetAnswer(nullptr);
    unsigned char state = 0;
    ASSERT_EQ(host.ReadStep(port, &state, 0), VX_RESULT_CONTINUE);
    clock->Advance(1999);
    ASSERT_EQ(host.ReadStep(port, &state, 0), VX_RESULT_CONTINUE);
    host.QueueInput(kDevice, ">01 3\r");
    EXPECT_EQ(host.ReadStep(port, &state, 0), VX_RESULT_DONE);
    EXPECT_EQ(host.Buffers().word[100], 3);
}

TEST_F(ReadReply, OverflowsAfter1024BytesWithoutCr) {
    void* port = MakePort(kStation, {{.kind = "RFL"}});
    // 1101 bytes arrive with a valid start but no CR, so the read gives up with an overflow and
    // stores nothing.
    EXPECT_EQ(ReadWithReply(port, ">" + std::string(1100, '1')), VX_RESULT_OVERFLOW);
    EXPECT_TRUE(host.Buffers().Empty());
}

// A write between a read's request and its reply clears the line and takes the
// answer: the read stores nothing of what comes after.
TEST_F(ReadReply, AWriteTakesTheReadsExchange) {
    void* port = MakePort(kStation, {{.kind = "FTM"}});
    unsigned char state = 0;
    ASSERT_EQ(host.ReadStep(port, &state, 0), VX_RESULT_CONTINUE);
    // Installed after the read's request has gone out, so that request gets no echo and the read
    // is still open when the write starts.
    EchoWrites();
    ASSERT_EQ(host.WriteWord(port, 1, 0, 2, "SCM"), VX_RESULT_DONE);
    host.SetAnswer(nullptr);
    host.QueueInput(kDevice, ">0110:20:30\r");
    // The clock has not moved, so this time-out does not come from waiting: the write has ended
    // the read's exchange. The queued time reply is well formed and would have been stored
    // otherwise.
    EXPECT_EQ(host.ReadStep(port, &state, 0), VX_RESULT_TIMEOUT);
    EXPECT_TRUE(host.Buffers().Empty());
}

// A write that is refused sends nothing: the read's reply keeps its own layout.
TEST_F(ReadReply, ARefusedWriteLeavesTheReadAlone) {
    void* port = MakePort(kStation, {{.kind = "FTM"}});
    unsigned char state = 0;
    ASSERT_EQ(host.ReadStep(port, &state, 0), VX_RESULT_CONTINUE);
    // XYZ is no write command, so the write fails before it touches the line or the open read.
    EXPECT_EQ(host.WriteWord(port, 1, 0, 2, "XYZ"), VX_RESULT_ERROR2);
    host.QueueInput(kDevice, ">0110:20:30\r");
    EXPECT_EQ(host.ReadStep(port, &state, 0), VX_RESULT_DONE);
    // The third time field at 100 + 2 shows that the reply was still decoded as FTM.
    EXPECT_EQ(host.Buffers().word[102], 30);
}

}  // namespace
}  // namespace mag910_test
