// The receive phase: start-code hunting, the header length, the echo checks
// that drop a frame and keep listening, the checksum, the device error
// reports, and the read time-out at its boundary.
#include "GmpcTestSupport.h"

namespace gmpc2_test {
namespace {

class Receive : public GmpcTest {
protected:
    // The answer to a GIPAM status read (r = 0) of station 5: D[6] = value.
    static Bytes StatusReply(uint8_t value, uint8_t station = 5, uint8_t command = 0x10) {
        return Frame(station, {command, 0x00, value});
    }
    Method status_ {.kind = "GIPAM", .address = 0, .size = 1};
};

struct HuntCase {
    const char* name;
    Bytes before;  // bytes on the line ahead of the reply
};

class Hunt : public Receive, public ::testing::WithParamInterface<HuntCase> {};

TEST_P(Hunt, FindsFrameBehindBytesThatCannotStartIt) {
    void* port = MakePort(status_);
    Bytes line = GetParam().before;
    Bytes reply = StatusReply(0x2A);
    line.insert(line.end(), reply.begin(), reply.end());
    EXPECT_EQ(ReadWithReply(port, line), VX_RESULT_DONE);
    EXPECT_EQ(host.Buffers().dbl, (std::map<int, double> {{100, 42}}));
}

const HuntCase kHunts[] = {
    {"SecondFFIsTheStart", {0xFF}},
    {"LeadingByteDropped", {0x12}},
    {"FFThenOtherDropped", {0xFF, 0x12}},
    {"SeveralFFs", {0xFF, 0xFF, 0xFF}},
    {"ZeroAloneDropped", {0x00, 0x12, 0x00}},
};
INSTANTIATE_TEST_SUITE_P(StartCodes, Hunt, ::testing::ValuesIn(kHunts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Receive, LengthZeroMakesFiveByteFrame) {
    void* port = MakePort(Method {.kind = "GIPAM", .address = 5, .size = 3});
    // FF 00 05 00 and the sum 05 -- whose low nibble also echoes command 15h.
    EXPECT_EQ(ReadWithReply(port, Bytes {0xFF, 0x00, 0x05, 0x00, 0x05}), VX_RESULT_DONE);
    EXPECT_EQ(host.RecvLineEnds(), 1);
    EXPECT_TRUE(host.Buffers().Empty());  // no float can be built from a five-byte frame
}

TEST_F(Receive, ForeignFramesAreDroppedAndTheRightOneDecoded) {
    void* port = MakePort(status_);
    Bytes line = StatusReply(0x01, 3);                  // another station
    Bytes other = StatusReply(0x02, 5, 0x11);           // another command
    Bytes right = StatusReply(0x03);
    line.insert(line.end(), other.begin(), other.end());
    line.insert(line.end(), right.begin(), right.end());
    EXPECT_EQ(ReadWithReply(port, line), VX_RESULT_DONE);
    EXPECT_EQ(host.Buffers().dbl, (std::map<int, double> {{100, 3}}));
    EXPECT_EQ(host.RecvLineEnds(), 3);
}

TEST_F(Receive, CommandComparedByLowNibbleOnly) {
    void* port = MakePort(status_);
    EXPECT_EQ(ReadWithReply(port, StatusReply(0x07, 5, 0x90)), VX_RESULT_DONE);
    EXPECT_EQ(host.Buffers().dbl, (std::map<int, double> {{100, 7}}));
}

TEST_F(Receive, WrongChecksumIsUnusable) {
    void* port = MakePort(status_);
    Bytes reply = StatusReply(0x2A);
    reply.back() ^= 0x01;
    EXPECT_EQ(ReadWithReply(port, reply), VX_RESULT_BAD_REPLY);
    EXPECT_TRUE(host.Buffers().Empty());
}

TEST_F(Receive, TimeOutAtItsBoundary) {
    void* port = MakePort(std::vector<Method> {status_}, 2);
    unsigned char state = 0;
    ASSERT_EQ(host.ReadStep(port, &state, 0), VX_RESULT_CONTINUE);
    clock.Advance(1999);
    EXPECT_EQ(host.ReadStep(port, &state, 0), VX_RESULT_CONTINUE);
    clock.Advance(1);
    EXPECT_EQ(host.ReadStep(port, &state, 0), VX_RESULT_TIMEOUT);
}

TEST_F(Receive, DroppedFrameRestartsTheTimeOut) {
    void* port = MakePort(std::vector<Method> {status_}, 2);
    unsigned char state = 0;
    ASSERT_EQ(host.ReadStep(port, &state, 0), VX_RESULT_CONTINUE);
    clock.Advance(1500);
    host.QueueInput(kDevice, StatusReply(0x01, 3));
    EXPECT_EQ(host.ReadStep(port, &state, 0), VX_RESULT_CONTINUE);
    clock.Advance(1000);  // 2.5 s after the request, 1 s after the drop
    EXPECT_EQ(host.ReadStep(port, &state, 0), VX_RESULT_CONTINUE);
    clock.Advance(500);   // the second second boundary since the drop
    EXPECT_EQ(host.ReadStep(port, &state, 0), VX_RESULT_TIMEOUT);
    EXPECT_TRUE(host.Buffers().Empty());
}

// A line that babbles without pause: each foreign frame restarts the read
// time-out, but the read still ends with 1001 once twice the time-out has
// passed since the request.
TEST_F(Receive, ABabblingLineEndsTheReadAtTwiceTheTimeOut) {
    void* port = MakePort(std::vector<Method> {status_}, 2);
    const int64_t start = clock.Millis();
    host.SetIdle([&] {
        clock.Advance(100);
        // Babbling for a minute at most, so that a read that never ends by
        // itself fails here instead of hanging.
        if (clock.Millis() - start < 60000) host.QueueInput(kDevice, StatusReply(0x01, 3));
    });
    vxtest::ReadOutcome out = host.RunRead(port, 0, 1000);
    EXPECT_EQ(out.result, VX_RESULT_TIMEOUT);
    EXPECT_EQ(clock.Millis() - start, 4000);
    EXPECT_TRUE(host.Buffers().Empty());
}

// A GIPAM-2000 error report: 21 bytes, AAh 55h in bytes 4 and 5, ID in byte
// 16, code in bytes 17 and 18.
Bytes Report(uint8_t id, uint16_t code, uint8_t station = 5) {
    Bytes data(14, 0);  // bytes 5 to 18
    data[0] = 0x55;
    data[11] = id;
    data[12] = static_cast<uint8_t>(code >> 8);
    data[13] = static_cast<uint8_t>(code & 0xFF);
    return ReplyOfLength(station, 0xAA, data, 21);
}

struct ReportCase {
    uint8_t id;
    uint16_t code;
    const char* text;
};

class Gipam2000Report : public Receive, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(Gipam2000Report, GivesItsText) {
    const auto& c = GetParam();
    void* port = MakePort(Method {.kind = "PAM2000", .address = 1});
    EXPECT_EQ(ReadWithReply(port, Report(c.id, c.code)), VX_RESULT_ERROR);
    EXPECT_EQ(host.ErrorText(port), c.text);
    EXPECT_TRUE(host.Buffers().Empty());
}

const ReportCase kReports[] = {
    {3, 0x8000, "GIPAM-2000 Shared Memory Access Error. Error ID = 03, ErrorCode = 8000"},
    {3, 0x4001, "GIPAM-2000 Shared Memory Write Error. Error ID = 03, ErrorCode = 4001"},
    {3, 0x0401, "GIPAM-2000 Remote/Local Error. Error ID = 03, ErrorCode = 0401"},
    {3, 0x0200, "GIPAM-2000 Command Not Executed. Error ID = 03, ErrorCode = 0200"},
    {3, 0x0100, "GIPAM-2000 Host Transfer Error. Error ID = 03, ErrorCode = 0100"},
    {3, 0x0040, "GIPAM-2000 Invalid Fault Information Request Method. Error ID = 03, ErrorCode = 0040"},
    {3, 0x0020, "GIPAM-2000 Select Timeout. Error. ID = 03, ErrorCode = 0020"},
    {3, 0x0010, "GIPAM-2000 Waveform Read Error 2. Error. ID = 03, ErrorCode = 0010"},
    {3, 0x0008, "GIPAM-2000 Waveform Read Error 1. Error. ID = 03, ErrorCode = 0008"},
    {3, 0x0004, "GIPAM-2000 Pre/Pose Wave Cycle Set Error. Error ID = 03, ErrorCode = 0004"},
    {3, 0x0002, "GIPAM-2000 Illegal Command. Error ID = 03, ErrorCode = 0002"},
    {3, 0x0001, "GIPAM-2000 Invalid Time. Error ID = 03, ErrorCode = 0001"},
    {3, 0x3880, "Error Received from GIPAM-2000. Error ID = 03, ErrorCode = 3880"},
    {4, 0x0001, "GIPAM-2000 Check Sum Error. Error ID = 04, ErrorCode = 0001"},
    {0x17, 0xFFFF, "Error Received from GIPAM-2000. Error ID = 17, ErrorCode = FFFF"},
};
INSTANTIATE_TEST_SUITE_P(Texts, Gipam2000Report, ::testing::ValuesIn(kReports));

TEST_F(Receive, ReportIsLookedAtBeforeEchoAndChecksum) {
    void* port = MakePort(Method {.kind = "PAM2000", .address = 1});
    Bytes report = Report(3, 0x0080, 9);  // another station, and a broken sum
    report.back() ^= 0xFF;
    EXPECT_EQ(ReadWithReply(port, report), VX_RESULT_ERROR);
    EXPECT_EQ(host.ErrorText(port), "Error Received from GIPAM-2000. Error ID = 03, ErrorCode = 0080");
}

TEST_F(Receive, ReportMarksCountOnlyOnTheirKindAndLength) {
    // The same bytes to a GIPAM are data (command AAh echoes read 1Ah by its
    // low nibble); a 22-byte frame is no report.
    void* gipam = MakePort(Method {.kind = "GIPAM", .address = 0x0A, .size = 1});
    EXPECT_EQ(ReadWithReply(gipam, Report(3, 0x0001)), VX_RESULT_DONE);
    host.ReleasePort(gipam);

    void* pam = MakePort(Method {.kind = "PAM2000", .address = 0x0A});
    EXPECT_EQ(ReadWithReply(pam, ReplyOfLength(5, 0xAA, {0x55}, 22)), VX_RESULT_DONE);
}

TEST_F(Receive, Urtu2ErrorReply) {
    void* port = MakePort(Method {.kind = "uRTU2", .address = 1});
    EXPECT_EQ(ReadWithReply(port, Frame(5, {0xA1, 0x07})), VX_RESULT_ERROR);
    EXPECT_EQ(host.ErrorText(port), "uRU2 Error Code Reply. Error Code = 7.");
    EXPECT_TRUE(host.Buffers().Empty());
}

}  // namespace
}  // namespace gmpc2_test
