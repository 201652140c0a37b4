// Read requests of every kind in both modes, and how the read cycle sends them.
#include "Jc2302TestSupport.h"

namespace jc2302_test {
namespace {

struct RequestCase {
    const char* name;
    bool extended;
    const char* kind;
    int station;
    std::string expect;
};

class ReadRequest : public Jc2302Test, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(ReadRequest, SendsFrame) {
    const auto& c = GetParam();
    void* port = MakePort(c.extended, {{.kind = c.kind, .station = c.station}});
    unsigned char state = 0;
    EXPECT_EQ(host.ReadStep(port, &state, 0), VX_RESULT_CONTINUE);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(Hex(host.LastSent()), c.expect);
}

const RequestCase kRequests[] = {
    {"Relay", false, "RELAY", 5, "02 05 FB 21 01 00 DE 03"},
    {"DimAsksFor64", false, "DIM", 1, "02 01 FB 22 02 01 40 9B 03"},
    {"Group", false, "group", 1, "02 01 FB 29 01 00 D2 03"},
    {"Pattern", false, "Pattern", 1, "02 01 FB 2A 01 00 D1 03"},
    {"Scene", false, "SCENE", 1, "02 01 FB 2B 01 00 D0 03"},
    {"Event", false, "EVENT", 1, "02 01 FB 2C 01 00 D7 03"},
    {"Power", false, "POWER", 1, "02 01 FB 34 01 00 CF 03"},
    {"Smart", false, "SMART", 1, "02 01 FB 35 01 00 CE 03"},
    {"Volt", false, "VOLT", 1, "02 01 FB 36 01 00 CD 03"},
    {"Curr", false, "CURR", 1, "02 01 FB 37 01 00 CC 03"},
    {"Energy", false, "ENERGY", 1, "02 01 FB 38 01 00 C3 03"},
    {"Photo", false, "PHOTO", 1, "02 01 FB 25 01 00 DE 03"},
    {"Watt", false, "WATT", 1, "02 01 FB 37 01 00 CC 03"},
    {"Motion", false, "MOTION", 1, "02 01 FB 68 01 00 93 03"},
    {"VoltExtendedSharesSmartsByte", true, "VOLT", 1, "02 01 FB 35 01 00 CE 03"},
    {"CurrExtended", true, "CURR", 1, "02 01 FB 36 01 00 CD 03"},
    {"SmartExtended", true, "SMART", 1, "02 01 FB 35 01 00 CE 03"},
    {"WattExtended", true, "WATT", 1, "02 01 FB 37 01 00 CC 03"},
    {"UnknownReadsRelay", false, "LAMP", 1, "02 01 FB 21 01 00 DA 03"},
    // PATTERN is compared over 7 characters: "PATTER" is no pattern read.
    {"ShortPatternReadsRelay", false, "PATTER", 1, "02 01 FB 21 01 00 DA 03"},
    {"DimensionIsDim", false, "dimension", 1, "02 01 FB 22 02 01 40 9B 03"},
    {"StationIsItsLowByte", false, "RELAY", 0x0105, "02 05 FB 21 01 00 DE 03"},
};

INSTANTIATE_TEST_SUITE_P(Kinds, ReadRequest, ::testing::ValuesIn(kRequests),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Jc2302Test, OptionFieldOneChoosesExtendedMode) {
    const struct {
        const char* option;
        const char* expect;
    } cases[] = {{"1", "35"}, {"1,9", "35"}, {"0", "36"}, {"2", "36"}, {"", "36"}, {"x", "36"}};
    for (const auto& c : cases) {
        void* port = MakePort(false, {{.kind = "VOLT"}}, 2, 2, c.option);
        unsigned char state = 0;
        host.ReadStep(port, &state, 0);
        EXPECT_EQ(Hex(host.LastSent()).substr(9, 2), c.expect) << '"' << c.option << '"';
    }
}

// The sending call clears nothing, shows the sent line, and goes straight on
// receiving: a reply already there ends the poll in that one call.
TEST_F(Jc2302Test, SendingCallReceivesAtOnce) {
    void* port = MakePort(false, {{.kind = "MOTION", .buf = 10}});
    AnswerWith(Reply(1, 0x68, Filled(64, 7)));
    unsigned char state = 0;
    EXPECT_EQ(host.ReadStep(port, &state, 0), VX_RESULT_DONE);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(host.ClearCount(kDevice), 0);
    EXPECT_EQ(host.SendLineEnds(), 1);
    EXPECT_EQ(host.RecvLineEnds(), 1);
    EXPECT_EQ(host.Buffers().word.at(73), 7);
}

// Input that was waiting before the request is not thrown away: it is read
// first, and bytes before an STX are dropped one by one.
TEST_F(Jc2302Test, PendingInputIsKeptAndHuntedThrough) {
    void* port = MakePort(false, {{.kind = "POWER", .buf = 0}});
    Bytes stale {0x55, 0x03, 0xAA};
    host.QueueInput(kDevice, std::span<const uint8_t>(stale));
    EXPECT_EQ(ReadWithReply(port, Reply(1, 0x34, {0xFF, 0x00})), VX_RESULT_DONE);
    EXPECT_EQ(host.Buffers().word.at(0), 0xFF);
    EXPECT_EQ(host.Buffers().word.at(1), 0x00);
}

}  // namespace
}  // namespace jc2302_test
