// Bit writes: the frames of every kind's command, the select-then-execute
// exchanges, the acknowledgements, refusals and time-outs, and the texts of
// the standard exchange's reply validation.
#include "GmpcFrame.h"
#include "GmpcTestSupport.h"
#include "GmpcWrite.h"

namespace gmpc2_test {
namespace {

// A0h accepts and A1h refuses a write in the exchanges that use these frames. Four body bytes plus
// five of framing make nine.
const Bytes kAck9 = Frame(5, {0xA0, 0, 0, 0});  // a nine-byte positive acknowledgement
const Bytes kAck6 = Frame(5, {0xA0});           // a short one, for the header rule
const Bytes kNak9 = Frame(5, {0xA1, 0x03, 0, 0});

// Fixture for writes on a port with an empty method: the kind, address, value and mode come with
// each call.
class WriteBit : public GmpcTest {
protected:
    // Both time-outs are 2 seconds; the 2000 ms limits of the unanswered write below rest on this.
    void* port = MakePort(std::vector<Method> {Method {}}, 2, 2);
};

// A breaker operation and its two frames. Each data byte of the execute frame is the bitwise
// complement of the one in the select frame: AA, 61, 69 become 55, 9E, 96.
struct BreakerCase {
    const char* name;
    const char* kind;
    unsigned address;
    unsigned short value;
    Bytes select;   // command and data before the inner checksum
    Bytes execute;
};

// Runs each row against a device that accepts both steps.
class Breaker : public WriteBit, public ::testing::WithParamInterface<BreakerCase> {};

TEST_P(Breaker, SelectsThenExecutes) {
    const auto& c = GetParam();
    // The select gets the nine-byte acknowledgement and the execute the six-byte one, so the
    // shorter form must be enough for the second step.
    AnswerInTurn({kAck9, kAck6});
    EXPECT_EQ(host.WriteBit(port, 5, c.address, c.value, c.kind), VX_RESULT_DONE);
    EXPECT_EQ(SentHex(), (std::vector<std::string> {Hex(Frame(5, WithInner(c.select))),
                                                    Hex(Frame(5, WithInner(c.execute)))}));
    // Two frames but one clearing: input is cleared for the exchange as a whole, not again between
    // select and execute.
    EXPECT_EQ(host.ClearCount(kDevice), 1);
}

// What decides the direction depends on the kind. CB follows the value, in either letter case,
// while CBON closes with value 0 and CBOFF opens with value 1, so those two ignore it.
const BreakerCase kBreakers[] = {
    {"CbValue0Opens", "CB", 0, 0, {0x2E, 0xAA, 0x61, 0x69}, {0x2D, 0x55, 0x9E, 0x96}},
    {"CbValue1Closes", "cb", 0, 1, {0x2E, 0xAA, 0x60, 0x96}, {0x2D, 0x55, 0x9F, 0x69}},
    {"CbOn", "CBON", 7, 0, {0x2E, 0xAA, 0x60, 0x96}, {0x2D, 0x55, 0x9F, 0x69}},
    {"CbOff", "CBOFF", 7, 1, {0x2E, 0xAA, 0x61, 0x69}, {0x2D, 0x55, 0x9E, 0x96}},
    {"Gipam2Address1Opens", "GIPAM2", 1, 0, {0x2E, 0xAA, 0x61, 0x69}, {0x2D, 0x55, 0x9E, 0x96}},
    {"Gipam2Address0Closes", "GIPAM2", 0, 1, {0x2E, 0xAA, 0x60, 0x96}, {0x2D, 0x55, 0x9F, 0x69}},
};
INSTANTIATE_TEST_SUITE_P(Kinds, Breaker, ::testing::ValuesIn(kBreakers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WriteBit, BreakerSelectRefusedSendsNoExecute) {
    // An acceptance for the execute is queued as well, so the single frame sent shows that the
    // refusal ended the exchange, not a lack of answers.
    AnswerInTurn({kNak9, kAck6});
    EXPECT_EQ(host.WriteBit(port, 5, 0, 0, "CB"), VX_RESULT_BAD_REPLY);
    EXPECT_EQ(host.Sent().size(), 1u);
}

TEST_F(WriteBit, BreakerExecuteRefused) {
    // Here the select has already been accepted, so both frames are out when the write fails. The
    // six-byte refusal is enough to be recognised.
    AnswerInTurn({kAck9, Frame(5, {0xA1})});
    EXPECT_EQ(host.WriteBit(port, 5, 0, 0, "CB"), VX_RESULT_BAD_REPLY);
    EXPECT_EQ(host.Sent().size(), 2u);
}

TEST_F(WriteBit, UnansweredWriteTimesOutAtItsBoundary) {
    // The clock moves in 10 ms steps while the driver waits, which sets how exactly the end of the
    // wait can be measured.
    host.SetReadIdle([this] { clock.Advance(10); });
    int64_t start = clock.Millis();
    EXPECT_EQ(host.WriteBit(port, 5, 0, 0, "CB"), VX_RESULT_TIMEOUT);
    EXPECT_GE(clock.Millis() - start, 2000);
    // Allows one step beyond the limit, so an elapsed time of 2000 to 2010 ms passes.
    EXPECT_LT(clock.Millis() - start, 2010 + 1);
}

// Address 5 is sent as a single command, unlike addresses 0 and 1 of the same kind, which run the
// two-step breaker exchange. The inner checksum is 20 + 05 = 25 and the outer one 05 + 03 + 20 +
// 05 + 25 = 52.
TEST_F(WriteBit, Gipam2ControlOutput) {
    AnswerInTurn({kAck9});
    EXPECT_EQ(host.WriteBit(port, 5, 5, 1, "GIPAM2"), VX_RESULT_DONE);
    EXPECT_EQ(Hex(host.LastSent()), "FF 00 05 03 20 05 25 52");
    AnswerInTurn({kNak9});
    EXPECT_EQ(host.WriteBit(port, 5, 5, 1, "GIPAM2"), VX_RESULT_BAD_REPLY);
}

// One uRTU2 write with the bodies of its two frames. From select to execute the first data byte is
// complemented, DF to 20 or DC to 23, while the code byte stays the same.
struct Urtu2Case {
    const char* name;
    unsigned address;
    unsigned short value;
    // Modes 1 to 4 pick the upper bits of the code. With the other modes tested, 0 and 5, the
    // value decides instead.
    unsigned short mode;
    Bytes select;
    Bytes execute;
};

class Urtu2 : public WriteBit, public ::testing::WithParamInterface<Urtu2Case> {};

TEST_P(Urtu2, SelectsThenExecutes) {
    const auto& c = GetParam();
    AnswerInTurn({kAck9, kAck9});
    EXPECT_EQ(host.WriteBit(port, 5, c.address, c.value, "uRTU2", c.mode), VX_RESULT_DONE);
    EXPECT_EQ(SentHex(), (std::vector<std::string> {Hex(Frame(5, WithInner(c.select))),
                                                    Hex(Frame(5, WithInner(c.execute)))}));
}

// The code joins the operation with the address: mode 2 at address 3 gives 90 + 3 = 93, and value
// 1 at address 2 gives 40 + 2 = 42. Addresses 9 and 11 switch to DC and send the address less 8,
// so 9 becomes 01, and there mode 2 no longer counts. Address 12 sends F0.
const Urtu2Case kUrtu2[] = {
    {"Mode2", 3, 0, 2, {0x2E, 0xDF, 0x93}, {0x2D, 0x20, 0x93}},
    {"Mode1", 0, 0, 1, {0x2E, 0xDF, 0x80}, {0x2D, 0x20, 0x80}},
    {"Mode3", 7, 0, 3, {0x2E, 0xDF, 0xC7}, {0x2D, 0x20, 0xC7}},
    {"Mode4", 1, 0, 4, {0x2E, 0xDF, 0xF1}, {0x2D, 0x20, 0xF1}},
    {"ValueOn", 2, 1, 0, {0x2E, 0xDF, 0x42}, {0x2D, 0x20, 0x42}},
    {"ValueOff", 2, 0, 5, {0x2E, 0xDF, 0x02}, {0x2D, 0x20, 0x02}},
    {"Counter", 9, 1, 2, {0x2E, 0xDC, 0x01}, {0x2D, 0x23, 0x01}},
    {"CounterLast", 11, 0, 0, {0x2E, 0xDC, 0x03}, {0x2D, 0x23, 0x03}},
    {"Reset", 12, 0, 0, {0x2E, 0xDC, 0xF0}, {0x2D, 0x23, 0xF0}},
};
INSTANTIATE_TEST_SUITE_P(Codes, Urtu2, ::testing::ValuesIn(kUrtu2),
                         [](const auto& info) { return std::string(info.param.name); });

// Same rule as for the breaker: without an accepted select, the execute frame must not go out.
TEST_F(WriteBit, Urtu2SelectRefusedSendsNoExecute) {
    AnswerInTurn({kNak9, kAck9});
    EXPECT_EQ(host.WriteBit(port, 5, 3, 0, "uRTU2", 2), VX_RESULT_BAD_REPLY);
    EXPECT_EQ(host.Sent().size(), 1u);
}

TEST_F(WriteBit, Gimac3ResetCodes) {
    // The last address, 0x10A, is cut to its low byte 0A before it is checked, so it passes as a
    // valid code.
    for (unsigned a : {3u, 4u, 10u, 11u, 12u, 13u, 14u, 15u, 0x10Au}) {
        host.ClearRecords();
        int64_t slept = clock.SleptMs();
        // No answer is queued, yet the write is done: this command does not wait for a reply but
        // pauses for 100 ms.
        EXPECT_EQ(host.WriteBit(port, 5, a, 0, "GIMAC3"), VX_RESULT_DONE) << a;
        uint8_t code = static_cast<uint8_t>(a);
        EXPECT_EQ(Hex(host.LastSent()), Hex(Frame(5, WithInner({0x20, code})))) << a;
        EXPECT_EQ(clock.SleptMs() - slept, 100);
    }
    EXPECT_EQ(Hex(host.LastSent()), "FF 00 05 03 20 0A 2A 5C");
    // These lie just outside or between the valid codes 3, 4 and 10 to 15. The records are cleared
    // in each pass so that frames from the first loop cannot hide that nothing was sent.
    for (unsigned a : {0u, 2u, 5u, 9u, 16u}) {
        host.ClearRecords();
        EXPECT_EQ(host.WriteBit(port, 5, a, 0, "GIMAC3"), VX_RESULT_ERROR) << a;
        EXPECT_TRUE(host.Sent().empty());
    }
    EXPECT_EQ(host.ErrorText(port),
              "Reset Command Error.\n3,4:Act/Re Energy, A:Reverse Energy, B:Power Demand, C,D,E:Ampere Demand1~3, "
              "F:System.");
}

TEST_F(WriteBit, Imc2MotorOperations) {
    struct Row {
        unsigned address;
        unsigned short value;
        uint8_t op;
    };
    // Value 0 gives operation 4 for address 0 and for address 1 alike, so switching off does not
    // depend on the direction. Address 2 gives 8.
    for (Row r : {Row {0, 1, 1}, Row {0, 0, 4}, Row {1, 1, 2}, Row {1, 0, 4}, Row {2, 0, 8}}) {
        host.ClearRecords();
        AnswerInTurn({kAck6});
        EXPECT_EQ(host.WriteBit(port, 5, r.address, r.value, "IMC2"), VX_RESULT_DONE);
        EXPECT_EQ(Hex(host.LastSent()), Hex(Frame(5, WithInner({0x20, r.op}))));
    }
    // Unlike the GIMAC3 reset, this command does read its answer, so a refusal makes the write
    // fail.
    AnswerInTurn({kNak9});
    EXPECT_EQ(host.WriteBit(port, 5, 0, 1, "IMC2"), VX_RESULT_BAD_REPLY);
    host.ClearRecords();
    EXPECT_EQ(host.WriteBit(port, 5, 3, 1, "IMC2"), VX_RESULT_ERROR);
    EXPECT_EQ(host.ErrorText(port), "Moter Operation Command Error. 0 : Forward On/Off, 1 : Reverse On/Off, 3 : Reset");
    EXPECT_TRUE(host.Sent().empty());
}

// Kinds without an exchange of their own send 20h and one data byte, with no inner checksum. Done
// means only that the frame was sent, not that the device accepted it.
TEST_F(WriteBit, FallbackSendsWithoutWaiting) {
    struct Row {
        const char* kind;
        unsigned address;
        unsigned short value;
        unsigned short mode;
        uint8_t data;
    };
    // uRTU, in either letter case, adds operation bits to the address: 80 + 2 for mode 1 and 40 +
    // 2 for value 1. GIPAM sends the bare address although both value and mode are 1, and 0x1FF is
    // cut to FF.
    for (Row r : {Row {"uRTU", 2, 0, 1, 0x82}, Row {"urtu", 2, 1, 0, 0x42}, Row {"uRTU", 2, 0, 0, 0x02},
                  Row {"GIPAM", 2, 1, 1, 0x02}, Row {"XYZ", 0x1FF, 1, 0, 0xFF}}) {
        host.ClearRecords();
        AnswerInTurn({kAck9});
        int64_t slept = clock.SleptMs();
        // Taken anew for each row, so input that is still queued from earlier rows does not
        // disturb the comparison.
        size_t pending = host.PendingInput(kDevice);
        EXPECT_EQ(host.WriteBit(port, 5, r.address, r.value, r.kind, r.mode), VX_RESULT_DONE) << r.kind;
        EXPECT_EQ(Hex(host.LastSent()), Hex(Frame(5, {0x20, r.data}))) << r.kind;
        EXPECT_EQ(clock.SleptMs() - slept, 100);
        EXPECT_EQ(host.PendingInput(kDevice), pending + kAck9.size());  // the answer is not read
    }
    EXPECT_EQ(Hex(host.LastSent()), "FF 00 05 02 20 FF 26");
}

// GIPAM-2000 control through the standard exchange.
class Pam2000 : public WriteBit {
protected:
    // The answer repeats the point, 7 in these tests, and carries an inner checksum like the
    // request.
    static Bytes Reply(uint8_t command, uint8_t station = 5) { return Frame(station, WithInner({command, 0x00, 0x07})); }
};

// Mode 1 sends one frame. The inner checksum is 20 + 00 + 07 = 27 and the outer one 05 + 04 + 20 +
// 00 + 07 + 27 = 57.
TEST_F(Pam2000, DirectControl) {
    AnswerInTurn({Reply(0x20)});
    EXPECT_EQ(host.WriteBit(port, 5, 7, 0, "PAM2000", 1), VX_RESULT_DONE);
    EXPECT_EQ(SentHex(), (std::vector<std::string> {"FF 00 05 04 20 00 07 27 57"}));
}

// Mode 0 needs two accepted steps. Both use command 2Ah, so the driver expects the same command
// byte in both answers.
TEST_F(Pam2000, SelectThenExecute) {
    AnswerInTurn({Reply(0x2A), Reply(0x2A)});
    EXPECT_EQ(host.WriteBit(port, 5, 7, 0, "PAM2000", 0), VX_RESULT_DONE);
    EXPECT_EQ(SentHex(), (std::vector<std::string> {Hex(Frame(5, WithInner({0x2A, 0xAA, 0x07}))),
                                                    Hex(Frame(5, WithInner({0x2A, 0x00, 0x07})))}));
}

TEST_F(Pam2000, SelectAnsweredWithOtherCommandSendsNoExecute) {
    // 2Bh differs from 2Ah in the low nibble, so it does not confirm the select even though
    // station and checksum are right.
    AnswerInTurn({Reply(0x2B), Reply(0x2A)});
    EXPECT_EQ(host.WriteBit(port, 5, 7, 0, "PAM2000", 0), VX_RESULT_BAD_REPLY);
    EXPECT_EQ(host.Sent().size(), 1u);
}

// A faulty answer to the direct control, with the result and text it must give.
struct AckFaultCase {
    const char* name;
    Bytes reply;
    int result;
    const char* text;
};

class StandardExchange : public Pam2000, public ::testing::WithParamInterface<AckFaultCase> {};

TEST_P(StandardExchange, ValidatesTheReply) {
    const auto& c = GetParam();
    AnswerInTurn({c.reply});
    EXPECT_EQ(host.WriteBit(port, 5, 7, 0, "PAM2000", 1), c.result);
    EXPECT_EQ(host.ErrorText(port), c.text);
}

// The right checksum would be 57h, as in the direct control above. Only the last byte is changed,
// so no other check can be the one that fails.
Bytes BrokenSum() {
    Bytes b = Frame(5, WithInner({0x20, 0x00, 0x07}));
    b.back() = 0x11;
    return b;
}
// A 21-byte device report. With the command AAh in byte 4, data[0] is byte 5, data[11] the ID in
// byte 16, and data[12] the high byte of the code, which gives 0200.
Bytes ErrorReport() {
    Bytes data(14, 0);
    data[0] = 0x55;
    data[11] = 3;
    data[12] = 0x02;
    return ReplyOfLength(5, 0xAA, data, 21);
}

// A device report returns VX_RESULT_ERROR, while a damaged or foreign frame returns
// VX_RESULT_ERROR2. The frame from station 9 has a valid checksum, so its station number is the
// reason for the failure.
const AckFaultCase kAckFaults[] = {
    {"DeviceErrorReport", ErrorReport(), VX_RESULT_ERROR,
     "GIPAM-2000 Command Not Executed. Error ID = 03, ErrorCode = 0200"},
    {"WrongChecksum", BrokenSum(), VX_RESULT_ERROR2, "Received Crc Error. Need = 57h, Received = 11h"},
    {"OtherStation", Frame(9, WithInner({0x20, 0x00, 0x07})), VX_RESULT_ERROR2,
     "Received Station No Error. Need = 05h, Received = 09h"},
};
INSTANTIATE_TEST_SUITE_P(Faults, StandardExchange, ::testing::ValuesIn(kAckFaults),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Pam2000, NoAnswerTimesOut) {
    host.SetReadIdle([this] { clock.Advance(100); });
    EXPECT_EQ(host.WriteBit(port, 5, 7, 0, "PAM2000", 1), VX_RESULT_TIMEOUT);
}

// This kind does not cut the address to its low byte as GIMAC3 and the fallback do: 0x107 is 263,
// and sending 07 instead would operate another point.
TEST_F(Pam2000, AddressBeyondItsByteIsRefused) {
    EXPECT_EQ(host.WriteBit(port, 5, 0x107, 0, "PAM2000", 1), VX_RESULT_ERROR);
    EXPECT_EQ(host.ErrorText(port), "GIPAM-2000 Control Address Error. Address = 263, needs 0 ~ 255.");
    EXPECT_TRUE(host.Sent().empty());
}

// The validation and acknowledgement texts the device modules reach; the
// start codes cannot be wrong behind the receive rules, so these are shown
// on a port record filled by hand.
struct TextCase {
    Bytes reply;
    int commandCheck;
    int result;
    const char* text;
};

// Calls the check directly on a prepared buffer. The third and fourth rows hold the same bytes and
// differ only in commandCheck, which turns the comparison of the command on.
TEST_F(WriteBit, ReadCodeCheckTexts) {
    auto* p = static_cast<LOCAL_PORT_STRUCT*>(port);
    const TextCase cases[] = {
        {{0xFE, 0x00, 0x05, 0x01, 0x10, 0x16}, 0, VX_RESULT_ERROR2, "Start Byte Code Error. Need = FFh, Received = FEh"},
        {{0xFF, 0x01, 0x05, 0x01, 0x10, 0x16}, 0, VX_RESULT_ERROR2, "Second Byte Code Error. Need = 00h, Received = 01h"},
        {{0xFF, 0x00, 0x05, 0x01, 0x21, 0x27}, 1, VX_RESULT_ERROR2, "Received Command No Error. Need = 10h, Received = 21h"},
        {{0xFF, 0x00, 0x05, 0x01, 0x21, 0x27}, 0, VX_RESULT_DONE, ""},
        {{0xFF, 0x00, 0x05, 0x01, 0x30, 0x36}, 1, VX_RESULT_DONE, ""},
    };
    for (const TextCase& c : cases) {
        // A passing check leaves the text alone, so without this reset the rows that expect an
        // empty text would find the one from the row before.
        PlcScanSetErrorString(p, "%s", "");
        std::copy(c.reply.begin(), c.reply.end(), p->recvBuf);
        p->nRecvLen = p->nRecvNeed = static_cast<int>(c.reply.size());
        // Stands for the command that was sent. Just the low nibble is compared: 30h passes
        // against 10h, and 21h does not.
        p->sendBuf[4] = 0x10;
        EXPECT_EQ(readCodeCheck(p, 5, c.commandCheck), c.result) << c.text;
        EXPECT_EQ(host.ErrorText(port), c.text);
    }
}

// Feeds each error number straight to the text function. The number follows A1h in the reply, and
// one without a text of its own, such as 1Bh, still appears in the unknown-error text.
TEST_F(WriteBit, NegativeAcknowledgementTexts) {
    auto* p = static_cast<LOCAL_PORT_STRUCT*>(port);
    const std::pair<uint8_t, const char*> cases[] = {
        {1, "Command No Error. Error No = 01h"},     {2, "Execution Status Error. Error No = 02h"},
        {3, "Data Error. Error No = 03h"},           {4, "Data Range Mismatch. Error No = 04h"},
        {0x1B, "Unknown(New) Error. Error No = 1Bh"},
    };
    for (const auto& [number, text] : cases) {
        Bytes reply = Frame(5, {0xA1, number, 0, 0});
        std::copy(reply.begin(), reply.end(), p->recvBuf);
        p->nRecvLen = static_cast<int>(reply.size());
        EXPECT_EQ(writeErrorMessage(p), VX_RESULT_ERROR2);
        EXPECT_EQ(host.ErrorText(port), text);
    }
}

}  // namespace
}  // namespace gmpc2_test
