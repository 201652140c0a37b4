// Reply validation: station and command echo, block check, acceptance by kind
// and mode, the controller's error codes; the receive loop's limits.
#include "Jc2302TestSupport.h"

namespace jc2302_test {
namespace {

struct ReplyCase {
    const char* name;
    bool extended;
    const char* kind;
    Bytes reply;
    int result;
    const char* text;  // after 2007
};

class ReplyCheck : public Jc2302Test, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyCheck, Result) {
    const auto& c = GetParam();
    void* port = MakePort(c.extended, {{.kind = c.kind, .station = 5, .buf = 0}});
    EXPECT_EQ(ReadWithReply(port, c.reply), c.result);
    if (c.result == VX_RESULT_ERROR2) {
        EXPECT_EQ(host.ErrorText(port), c.text);
    }
    // Only an accepted reply stores anything.
    EXPECT_EQ(host.Buffers().Empty(), c.result != VX_RESULT_DONE);
}

// Replies of the controller at station 5.  Error replies carry one data byte.
Bytes Err(uint8_t command, uint8_t code) { return Reply(5, command, {code}); }
Bytes WithBcc(Bytes b, uint8_t bcc) {
    b[b.size() - 2] = bcc;
    return b;
}

const ReplyCase kReplies[] = {
    {"RelayAccepted", false, "RELAY", Reply(5, 0x21, Filled(32)), 1, ""},
    {"OtherStation", false, "RELAY", Reply(6, 0x21, Filled(32)), 1000, ""},
    {"OtherCommand", false, "RELAY", Reply(5, 0x29, Filled(32)), 1000, ""},
    {"WrongBcc", false, "RELAY", WithBcc(Reply(5, 0x21, Filled(32)), 0x12), 2007,
     "Received Check Sum Error. Recv Sum = 12h, Need Sum = FFh"},
    {"ParityError", false, "RELAY", Err(0x21, 0x01), 2007, "Parity or Check Sum Error. Error Code = 01h"},
    {"CommandCodeError", false, "RELAY", Err(0x21, 0x10), 2007, "Command Code Error. Error Code = 10h"},
    {"CommunicationError", false, "GROUP", Err(0x29, 0x11), 2007, "Communication Error. Error Code = 11h"},
    // A byte that is no error code lets the reply count as valid.
    {"UnknownCodeIsValid", false, "RELAY", Err(0x21, 0x05), 1, ""},
    {"DimHeader40", false, "DIM", Reply(5, 0x22, Filled(64)), 1, ""},
    {"DimOtherLength", false, "DIM", Reply(5, 0x22, {0x10, 0, 0}), 2007, "Command Code Error. Error Code = 10h"},
    {"PowerOff", false, "POWER", Reply(5, 0x34, {0x00}), 1, ""},
    {"PowerOn", false, "POWER", Reply(5, 0x34, {0xFF, 0x00}), 1, ""},
    {"PowerError", false, "POWER", Err(0x34, 0x11), 2007, "Communication Error. Error Code = 11h"},
    {"VoltHeaderFF", false, "VOLT", Reply(5, 0x36, Filled(255)), 1, ""},
    {"VoltShortIsErrorCheck", false, "VOLT", Err(0x36, 0x01), 2007, "Parity or Check Sum Error. Error Code = 01h"},
    {"PhotoErrorFrame", false, "PHOTO", Err(0x25, 0x10), 2007, "Command Code Error. Error Code = 10h"},
    {"PhotoAnyOtherLength", false, "PHOTO", Reply(5, 0x25, {0x10, 0x00}), 1, ""},
    {"MotionHeader40", false, "MOTION", Reply(5, 0x68, Filled(64)), 1, ""},
    {"MotionExtendedToo", true, "MOTION", Reply(5, 0x68, {0x11, 0, 0, 0}), 2007,
     "Communication Error. Error Code = 11h"},
    {"ExtendedRelayAnyLength", true, "RELAY", Reply(5, 0x21, Filled(64)), 1, ""},
    {"ExtendedRelayErrorFrame", true, "RELAY", Err(0x21, 0x10), 2007, "Command Code Error. Error Code = 10h"},
    {"ExtendedVoltByLength", true, "VOLT", Reply(5, 0x35, Filled(6)), 1, ""},
    {"ExtendedDimByLength", true, "DIM", Reply(5, 0x22, Filled(3)), 1, ""},
};

INSTANTIATE_TEST_SUITE_P(Replies, ReplyCheck, ::testing::ValuesIn(kReplies),
                         [](const auto& info) { return std::string(info.param.name); });

// A normal-mode RELAY reply whose header says 01h: byte 5 decides.
TEST_F(Jc2302Test, NormalRelayHeaderOneUsesByteFive) {
    void* port = MakePort(false, {{.kind = "RELAY", .station = 5, .buf = 0}});
    EXPECT_EQ(ReadWithReply(port, Err(0x21, 0x10)), VX_RESULT_ERROR2);
    EXPECT_EQ(host.ErrorText(port), "Command Code Error. Error Code = 10h");
    EXPECT_EQ(ReadWithReply(port, Err(0x21, 0x05)), VX_RESULT_DONE);
    EXPECT_EQ(host.Buffers().word.at(0), 5);
}

// A frame whose byte at its announced end is not ETX is read on until a byte
// that is; the whole run is the reply.
TEST_F(Jc2302Test, FrameRunsOnToAnEtx) {
    void* port = MakePort(false, {{.kind = "POWER", .station = 5, .buf = 0}});
    // N = 1, but four data bytes follow before the block check and ETX.
    Bytes b {0x02, 0xFB, 0x05, 0x34, 0x01, 0xFF, 0x00, 0xFF, 0x00};
    uint8_t bcc = 0;
    for (size_t k = 1; k < b.size(); ++k) bcc ^= b[k];
    b.push_back(bcc);
    b.push_back(0x03);
    EXPECT_EQ(ReadWithReply(port, b), VX_RESULT_DONE);
    EXPECT_EQ(host.Buffers().word.size(), 4u);
}

// The reply may come byte by byte over many calls; each call without a byte returns 2.
TEST_F(Jc2302Test, ReplyOverManyCalls) {
    void* port = MakePort(false, {{.kind = "MOTION", .station = 5, .buf = 0}});
    unsigned char state = 0;
    ASSERT_EQ(host.ReadStep(port, &state, 0), VX_RESULT_CONTINUE);
    Bytes reply = Reply(5, 0x68, Filled(64, 9));
    for (size_t k = 0; k + 1 < reply.size(); ++k) {
        host.QueueInput(kDevice, std::span<const uint8_t>(&reply[k], 1));
        ASSERT_EQ(host.ReadStep(port, &state, 0), VX_RESULT_CONTINUE) << k;
    }
    host.QueueInput(kDevice, std::span<const uint8_t>(&reply.back(), 1));
    EXPECT_EQ(host.ReadStep(port, &state, 0), VX_RESULT_DONE);
    EXPECT_EQ(host.Buffers().word.at(63), 9);
}

// 3000 bytes without an ETX fill the driver's buffer: 2003, nothing stored,
// and the bytes past the buffer stay unread on the line.
TEST_F(Jc2302Test, BufferFullEndsWithOverflow) {
    void* port = MakePort(false, {{.kind = "RELAY", .station = 5, .buf = 0}});
    Bytes run {0x02, 0xFB, 0x05, 0x21, 0x20};
    run.resize(3100, 0x55);
    EXPECT_EQ(ReadWithReply(port, run), VX_RESULT_OVERFLOW);
    EXPECT_EQ(host.PendingInput(kDevice), 100u);
    EXPECT_TRUE(host.Buffers().Empty());
}

// The read time-out counts whole seconds of the clock from the request on.
TEST_F(Jc2302Test, TimeOutAtItsBoundary) {
    const struct {
        int startMs;
        int timeOut;
        int64_t endsAfterMs;
    } cases[] = {{0, 2, 2000}, {500, 2, 1500}, {900, 1, 100}, {0, 0, 0}};
    for (const auto& c : cases) {
        clock.Set(10, 0, 0, c.startMs);
        void* port = MakePort(false, {{.kind = "RELAY", .station = 5}}, c.timeOut);
        host.SetIdle([&] { clock.Advance(100); });
        int64_t start = clock.Millis();
        vxtest::ReadOutcome out = host.RunRead(port, 0);
        EXPECT_EQ(out.result, VX_RESULT_TIMEOUT) << c.startMs << " " << c.timeOut;
        EXPECT_EQ(clock.Millis() - start, c.endsAfterMs) << c.startMs << " " << c.timeOut;
    }
    // A reply 100 ms before the boundary is still taken.
    clock.Set(10, 0, 0, 0);
    void* port = MakePort(false, {{.kind = "MOTION", .station = 5}}, 2);
    int idles = 0;
    host.SetIdle([&] {
        clock.Advance(100);
        if (++idles == 19) {
            Bytes reply = Reply(5, 0x68, Filled(64));
            host.QueueInput(kDevice, std::span<const uint8_t>(reply));
        }
    });
    EXPECT_EQ(host.RunRead(port, 0).result, VX_RESULT_DONE);
}

}  // namespace
}  // namespace jc2302_test
