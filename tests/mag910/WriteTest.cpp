// Setting writes: the command line of every value format in both line forms,
// the refusals, the answer's station check and its time-out.
#include <clocale>
#include <cmath>
#include <limits>

#include "NeedLocale.h"
#include "MagTestSupport.h"

namespace mag910_test {
namespace {

// One row of the table: option, kind, station and value go into a word write, and request is the
// exact text expected on the line. The name becomes part of the test's name, so it must be unique
// and hold only letters, digits and underscores.
struct WriteCase {
    const char* name;
    const char* option;
    const char* kind;
    int station;
    double value;
    const char* request;
};

// Kinds go out in capitals whatever case they are given in, but the unit after the dot keeps its
// own: fvu.l/s.x sends FVUl/s. The station is the low byte as two hex digits, so 26 gives 1A and
// 0x1FF gives FF. Whole-number kinds cut toward zero (2.9 to 2, -3.7 to -3), which is why
// 2147483647.9 still fits. The clear, protect and unit commands drop the value, as the 9 of CLRAV
// shows.
const WriteCase kWrites[] = {
    {"Fixed6", kStation, "SCO", 1, 1.5, "#01SCO1.500000\r"},
    {"Fixed6Small", kStation, "sfc", 1, 0.0000014, "#01SFC0.000001\r"},
    {"Fixed6Wide", kStation, "FLF", 1, -12345.678, "#01FLF-12345.678000\r"},
    {"IntegerTruncates", kStation, "SCM", 1, 2.9, "#01SCM2\r"},
    {"IntegerNegative", kStation, "SCM", 1, -3.7, "#01SCM-3\r"},
    {"IntegerDst", kStation, "DST", 1, 40, "#01DST40\r"},
    {"IntegerLargest", kStation, "FTC", 1, 2147483647.9, "#01FTC2147483647\r"},
    {"Unit", kStation, "FFU.m3/h", 1, 0, "#01FFUm3/h\r"},
    {"UnitCutToFive", kStation, "FFU.GALLONS", 1, 0, "#01FFUGALLO\r"},
    {"UnitSecondFieldOnly", kStation, "fvu.l/s.x", 1, 0, "#01FVUl/s\r"},
    {"UnitAbsent", kStation, "FFU", 1, 0, "#01FFU\r"},
    {"UnitEmpty", kStation, "FVU.", 1, 0, "#01FVU\r"},
    {"Clear", kStation, "CLRAV", 1, 9, "#01CLRAV\r"},
    {"ClearMinMax", kStation, "clrmm", 1, 0, "#01CLRMM\r"},
    {"DataClear", kStation, "DCLR", 1, 0, "#01DCLR\r"},
    {"WriteProtect", kStation, "WEP", 1, 1, "#01WEP\r"},
    {"StationAsHex", kStation, "SFM", 26, 3, "#1ASFM3\r"},
    {"StationLowByte", kStation, "SFM", 0x1FF, 3, "#FFSFM3\r"},
    {"NoStation", kNoStation, "CLRAV", 1, 0, "#CLRAV\r"},
    {"NoStationValue", kNoStation, "SCO", 3, 2, "#SCO2.000000\r"},
};

// googletest finds this by the argument's namespace, so it must stay beside WriteCase; a failing
// case then shows its name instead of raw bytes.
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

// The same fixture also carries the TEST_F tests below. GetParam has no value there, so only the
// TEST_P body may call it.
class WriteRequest : public MagTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WriteRequest, SendsTheCommandLine) {
    const WriteCase& c = GetParam();
    void* port = MakePort(c.option, {});
    EchoWrites();
    // The address 77 and the last two arguments are there to show that they leave no trace in the
    // request.
    EXPECT_EQ(host.WriteWord(port, c.station, 77, c.value, c.kind, 3, "x"), VX_RESULT_DONE);
    EXPECT_EQ(host.LastSentText(), c.request);
    // A completed write clears the device once and reports one line end each way; the time-out
    // test below sees no receive end.
    EXPECT_EQ(host.ClearCount(kDevice), 1);
    EXPECT_EQ(host.SendLineEnds(), 1);
    EXPECT_EQ(host.RecvLineEnds(), 1);
    // The answer to a write is not stored as data.
    EXPECT_TRUE(host.Buffers().Empty());
}

INSTANTIATE_TEST_SUITE_P(Table, WriteRequest, ::testing::ValuesIn(kWrites),
                         [](const auto& info) { return std::string(info.param.name); });

// The value 123 must not show up in either request, because these two kinds take their text from
// the clock. Single digits are padded: 9, 5, 3 becomes 09:05:03.
TEST_F(WriteRequest, ClockAndCalendarComeFromTheHost) {
    void* port = MakePort(kStation, {});
    EchoWrites();
    clock->Set(9, 5, 3);
    EXPECT_EQ(host.WriteWord(port, 1, 0, 123, "FTM"), VX_RESULT_DONE);
    EXPECT_EQ(host.LastSentText(), "#01FTM09:05:03\r");
    EXPECT_EQ(host.WriteWord(port, 1, 0, 123, "fdt"), VX_RESULT_DONE);
    EXPECT_EQ(host.LastSentText(), "#01FDT17.05.2024\r");  // the test clock's day
}

// The state travels as a number in the kind's own format: 5 is sent as 5, not folded to 1, and SCO
// still gets its six decimals.
TEST_F(WriteRequest, ABitWriteSendsItsState) {
    void* port = MakePort(kStation, {});
    EchoWrites();
    EXPECT_EQ(host.WriteBit(port, 1, 0, 5, "SCM"), VX_RESULT_DONE);
    EXPECT_EQ(host.LastSentText(), "#01SCM5\r");
    EXPECT_EQ(host.WriteBit(port, 1, 0, 1, "SCO"), VX_RESULT_DONE);
    EXPECT_EQ(host.LastSentText(), "#01SCO1.000000\r");
}

// A comma-decimal locale in the process changes nothing on the line.
TEST_F(WriteRequest, NumbersUseAPointInAnyLocale) {
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // The text setlocale returns may be overwritten by the next call, so it is copied before the
    // locale changes.
    std::string saved = previous != nullptr ? previous : "C";
    VX_REQUIRE_LOCALE("de_DE.UTF-8");
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    void* port = MakePort(kStation, {{.kind = "RFL"}});
    EchoWrites();
    EXPECT_EQ(host.WriteWord(port, 1, 0, 1.5, "SCO"), VX_RESULT_DONE);
    EXPECT_EQ(host.LastSentText(), "#01SCO1.500000\r");
    // The reading direction is checked too: a parser that followed the locale would stop at the
    // point and store 12 instead of 12.5.
    EXPECT_EQ(ReadWithReply(port, ">01 12.5,3\r"), VX_RESULT_DONE);
    EXPECT_EQ(host.Buffers().flt[100], 12.5);
    // The locale belongs to the whole process, so it is put back for the tests that run after this
    // one.
    std::setlocale(LC_ALL, saved.c_str());
}

TEST_F(WriteRequest, AnUnknownKindIsRefusedWithTheCommandList) {
    void* port = MakePort(kStation, {});
    EchoWrites();
    // CLRA and DCL are the beginnings of CLRAV and DCLR, so a partial name must not match. RFL is
    // a kind the read in the locale test accepts, yet it is no write command.
    for (const char* kind : {"XYZ", "", "CLRA", "DCL", "IDN", "RFL", "ISR"}) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(host.WriteWord(port, 1, 0, 1, kind), VX_RESULT_ERROR2);
        EXPECT_EQ(host.ErrorText(port),
                  "Write Command Error. Write Command=SCM,SFM,SPM,SSM,SIM,SCO,SFO,SPO,SIO,\n"
                  "SPT,SFC,SFF,SF1,SF2,SHY,FFS,FVS,FFR,FVR,FFU,FVU,FFC,FVC,FFD,FLF,FTC,FIS,\n"
                  "FCE,FTM,FDT,DST,CLRAV,CLRMM,DCLR,WEP");
    }
    // The refusal comes before the line is touched: nothing is sent and the device is not even
    // cleared.
    EXPECT_TRUE(host.Sent().empty());
    EXPECT_EQ(host.ClearCount(kDevice), 0);
}

// A value the command's text cannot carry is refused before anything is sent.
TEST_F(WriteRequest, AValueThatDoesNotFitIsRefused) {
    struct Case {
        const char* kind;
        double value;
        const char* text;
    };
    // 2147483648 is one past the largest whole number that fits. NaN fails the range check of a
    // whole-number kind, while infinity in a decimal kind has its own message. 1e300 is finite,
    // but written out with six decimals it needs 301 digits before the point.
    const Case cases[] = {
        {"SCM", 2147483648.0, "Write Value Error. SCM value = 2147483648 is out of range -2147483648 ~ 2147483647."},
        {"DST", -3e9, "Write Value Error. DST value = -3000000000 is out of range -2147483648 ~ 2147483647."},
        {"FFS", std::nan(""), "Write Value Error. FFS value = nan is out of range -2147483648 ~ 2147483647."},
        {"SCO", std::numeric_limits<double>::infinity(), "Write Value Error. SCO value = inf is not a number."},
        {"SHY", 1e300, "Write Value Error. SHY value = 1.0000000000000001e+300 is too long for the request."},
    };
    void* port = MakePort(kStation, {});
    EchoWrites();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(host.WriteWord(port, 1, 0, c.value, c.kind), VX_RESULT_ERROR);
        EXPECT_EQ(host.ErrorText(port), c.text);
    }
    EXPECT_TRUE(host.Sent().empty());
}

TEST_F(WriteRequest, TheAnswerMustComeFromTheStation) {
    void* port = MakePort(kStation, {});
    // The bytes ahead of the '>' are skipped, since the station reported below is 02. The command
    // text matches the request, so the station alone causes the refusal.
    host.SetAnswer([this](int device, std::span<const uint8_t>) { host.QueueInput(device, "x?>02SCM2\r"); });
    EXPECT_EQ(host.WriteWord(port, 1, 0, 2, "SCM"), VX_RESULT_ERROR2);
    EXPECT_EQ(host.ErrorText(port), "Received Station Error. Need Station = 01, Received Station = 02");
    // Without a station nothing is compared, and the answer's text is not looked at.
    void* plain = MakePort(kNoStation, {});
    EXPECT_EQ(host.WriteWord(plain, 1, 0, 2, "SCM"), VX_RESULT_DONE);
}

// An answer of fewer than five bytes is never complete: the write waits its
// time-out out (on the real clock: a blocking write sees no idle time).
TEST_F(WriteRequest, AShortAnswerTimesOut) {
    clock.reset();
    void* port = MakePort(kNoStation, {}, 2, 1);
    // Four bytes with the carriage return, one short of the least that counts as an answer.
    host.SetAnswer([this](int device, std::span<const uint8_t>) { host.QueueInput(device, ">OK\r"); });
    EXPECT_EQ(host.WriteWord(port, 1, 0, 0, "WEP"), VX_RESULT_TIMEOUT);
    EXPECT_EQ(host.RecvLineEnds(), 0);
}

TEST_F(WriteRequest, ALongAnswerOverflows) {
    void* port = MakePort(kStation, {});
    // With no carriage return among the 1030 bytes the answer never ends, and the result is an
    // overflow rather than a time-out.
    host.SetAnswer([this](int device, std::span<const uint8_t>) { host.QueueInput(device, std::string(1030, '>')); });
    EXPECT_EQ(host.WriteWord(port, 1, 0, 0, "WEP"), VX_RESULT_OVERFLOW);
}

}  // namespace
}  // namespace mag910_test
