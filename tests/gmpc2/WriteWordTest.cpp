// Word writes: the dispatch with its refusal, the decimal reading of
// addresses, and the GIMAC3 and IMC2 setting pages (read, patch, write back).
#include "GmpcTestSupport.h"
#include "Driver.h"
#include "GmpcWrite.h"

namespace gmpc2_test {
namespace {

// Closes an accepted IMC2 write: the driver reads the page, sends it back patched and then waits
// for this frame. A reply of 0xA1 in its place ends in VX_RESULT_BAD_REPLY.
const Bytes kAck = Frame(5, {0xA0});

class WriteWord : public GmpcTest {
protected:
    // GoogleTest builds a new fixture object for each test, so no test sees the port or error text
    // left by another.
    void* port = MakePort(std::vector<Method> {Method {}}, 2, 2);
};

TEST_F(WriteWord, KindsWithoutAnalogOutputAreRefused) {
    for (const char* kind : {"GIPAM", "uRTU", "uRTU2", "PAM2000", "CB", "GIPAM2", "XYZ", ""}) {
        EXPECT_EQ(host.WriteWord(port, 5, 1, 1.0, kind), VX_RESULT_ERROR) << kind;
        EXPECT_EQ(host.ErrorText(port), "GMPC 에서 설정한 기종은 아날로그 출력이 없습니다.") << kind;
    }
    // Sent frames add up until the records are cleared, so one check after the loop covers each
    // kind in the list.
    EXPECT_TRUE(host.Sent().empty());
}

TEST_F(WriteWord, DecimalReadingOfAddresses) {
    // The hex digits are taken as decimal ones up to the first letter: 0x0102 gives 102, not 258,
    // and 0x001A stops at the A and gives 1. 0xA000 starts with a letter and gives 0.
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0x0010, 10}, {0x0102, 102}, {0x001A, 1}, {0x0009, 9}, {0, 0}, {0xA000, 0}, {0x12345, 12345}, {0x99999999, 99999999},
    };
    for (const auto& [address, reading] : cases) EXPECT_EQ(DecimalReading(address), reading) << address;
}

struct RefusalCase {
    const char* kind;
    unsigned address;
    unsigned short mode;
    const char* text;
};

TEST_F(WriteWord, SettingAddressesOutOfRangeAreRefusedBeforeSending) {
    // The mode picks the page and so the address range. IMC2 checks the decimal reading: 0x0011
    // counts as 11, past the limit of 10, while 0x0010 is address 10 and passes. GIMAC3 address 5
    // fits mode 0 but not mode 1, and mode 3 has the range of mode 1. The lower-case row shows
    // that the case of the kind does not matter.
    const RefusalCase cases[] = {
        {"IMC2", 0x0001, 3, "IMC-II Setting Range Input Error.  Setting Range = Pannel 0 ~ 2 : Setting 1 ~ 3"},
        {"IMC2", 0x0003, 2, "IMC-II Setting 3 Address Error. Address = 0 ~ 2"},
        {"IMC2", 0x0109, 0, "IMC-II Setting 1, 2 Address Error. Address = 0 ~ 10"},
        {"imc2", 0x0011, 1, "IMC-II Setting 1, 2 Address Error. Address = 0 ~ 10"},
        {"GIMAC3", 8, 0, "GIMAC3 Setting 1 Address Error. Address = 0 ~ 7"},
        {"GIMAC3", 5, 1, "GIMAC3 Setting 2 Address Error. Address = 0 ~ 3"},
        {"GIMAC3", 4, 3, "GIMAC3 Setting 2 Address Error. Address = 0 ~ 3"},
    };
    for (const RefusalCase& c : cases) {
        EXPECT_EQ(host.WriteWord(port, 5, c.address, 1.0, c.kind, c.mode), VX_RESULT_ERROR) << c.text;
        EXPECT_EQ(host.ErrorText(port), c.text);
    }
    EXPECT_TRUE(host.Sent().empty());
}

// Consecutive values tie a byte to its place: Seq(1, 12) holds n + 1 at offset n, so a setting
// patched at the wrong offset shows up in the frame comparison.
Bytes Seq(uint8_t first, size_t n) {
    Bytes b;
    for (size_t k = 0; k < n; ++k) b.push_back(static_cast<uint8_t>(first + k));
    return b;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct Imc2Case {
    // Ends up in the test name, so it must be unique within the table and made of letters, digits
    // or underscores.
    const char* name;
    unsigned address;
    double value;
    unsigned short page;
    Bytes pageReply;   // the whole reply to the page read
    Bytes written;     // command, page and setting bytes of the write frame
};

class Imc2Page : public WriteWord, public ::testing::WithParamInterface<Imc2Case> {};

TEST_P(Imc2Page, ReadsPatchesAndWritesBack) {
    const auto& c = GetParam();
    // Order matters here: the first reply answers the page read, the second the write.
    AnswerInTurn({c.pageReply, kAck});
    EXPECT_EQ(host.WriteWord(port, 5, c.address, c.value, "IMC2", c.page), VX_RESULT_DONE);
    Bytes read = Frame(5, {0x1D, static_cast<uint8_t>(c.page)});
    // Whole frames are compared, so the settings around the patched one must come back as they
    // were read.
    EXPECT_EQ(SentHex(), (std::vector<std::string> {Hex(read), Hex(Frame(5, WithInner(c.written)))}));
}

// Page replies: command, page, one byte, then the settings from byte 7, an inner sum.
Bytes Imc2Reply(uint8_t page, size_t length) { return ReplyOfLength(5, 0x1D, Cat({{page, 0}, Seq(1, 20)}), length); }

// Addresses are not plain byte offsets, because some settings are words: on page 1 address 9 fills
// offsets 9 and 10, which moves address 10 to offset 11. Values lose their fraction and high bits:
// 65536 + 0x0304 + 0.9 is written as 03 04, and -1 in a byte as FF. A reply of 21 bytes carries 12
// setting bytes, one of 24 carries 15, and from one of 40 the first 20 are written back.
const Imc2Case kImc2[] = {
    {"Page1Word", 0x0009, 0x1234, 1, Imc2Reply(1, 21), Cat({{0x2D, 0x01}, Seq(1, 9), {0x12, 0x34, 12}})},
    {"Page1Byte", 0x0010, 0x0177, 1, Imc2Reply(1, 21), Cat({{0x2D, 0x01}, Seq(1, 11), {0x77}})},
    {"Page0Word", 0x0001, 65536.0 + 0x0304 + 0.9, 0, Imc2Reply(0, 21), Cat({{0x2D, 0x00, 1, 0x03, 0x04}, Seq(4, 9)})},
    {"Page0Byte", 0x0010, -1, 0, Imc2Reply(0, 24), Cat({{0x2D, 0x00}, Seq(1, 11), {0xFF}, Seq(13, 3)})},
    {"Page2", 0x0002, 0x0A0B, 2, Imc2Reply(2, 15), Cat({{0x2D, 0x02}, Seq(1, 4), {0x0A, 0x0B}})},
    {"LongReplyKeeps20", 0x0000, 0x55, 1, Imc2Reply(1, 40), Cat({{0x2D, 0x01, 0x55}, Seq(2, 19)})},
};
INSTANTIATE_TEST_SUITE_P(Pages, Imc2Page, ::testing::ValuesIn(kImc2),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WriteWord, Imc2ShortPageReplyEndsTheWrite) {
    // One byte less than the shortest replies accepted in the table above: 21 for pages 0 and 1,
    // 15 for page 2.
    for (auto [page, length] : {std::pair {1, 20}, std::pair {0, 20}, std::pair {2, 14}}) {
        host.ClearRecords();
        AnswerInTurn({Imc2Reply(static_cast<uint8_t>(page), static_cast<size_t>(length)), kAck});
        EXPECT_EQ(host.WriteWord(port, 5, 0, 1, "IMC2", static_cast<unsigned short>(page)), VX_RESULT_BAD_REPLY);
        EXPECT_EQ(host.Sent().size(), 1u);
    }
}

TEST_F(WriteWord, Imc2WriteNotAcknowledged) {
    AnswerInTurn({Imc2Reply(1, 21), Frame(5, {0xA1, 0x02})});
    EXPECT_EQ(host.WriteWord(port, 5, 0, 1, "IMC2", 1), VX_RESULT_BAD_REPLY);
    // Moves the test clock on while the driver waits, so that the wait for the absent
    // acknowledgement can run out.
    host.SetIdle([this] { clock.Advance(100); });
    AnswerInTurn({Imc2Reply(1, 21)});
    EXPECT_EQ(host.WriteWord(port, 5, 0, 1, "IMC2", 1), VX_RESULT_TIMEOUT);
}

TEST_F(WriteWord, PageReadFramingFaultsEndTheWrite) {
    Bytes badSum = Imc2Reply(1, 21);
    // Spoils the closing sum and leaves the length and the content as they were.
    badSum.back() ^= 1;
    AnswerInTurn({badSum, kAck});
    EXPECT_EQ(host.WriteWord(port, 5, 0, 1, "IMC2", 1), VX_RESULT_BAD_REPLY);
    AnswerInTurn({badSum});
    EXPECT_EQ(host.WriteWord(port, 5, 0, 1, "GIMAC3", 0), VX_RESULT_BAD_REPLY);
    EXPECT_EQ(host.Sent().size(), 2u);  // the two page reads only
}

// GIMAC3 page 0: entries 0 to 4 in bytes 9 to 13, entries 5 to 7 as words from byte 14.
const Bytes kGimac3Page0 = Frame(5, {0x1D, 0x00, 0, 0, 0, 1, 2, 3, 4, 5, 0x00, 0x06, 0x00, 0x07, 0x00, 0x08});
// Page 1: entry 0 in byte 7, entry 1 a word, entry 2 a float, entry 3 a word.
const Bytes kGimac3Page1 = Frame(5, Cat({{0x1D, 0x01, 0, 9, 0x01, 0x02}, FloatBytes(1.0f), {0x03, 0x04}}));

struct Gimac3Case {
    const char* name;
    unsigned address;
    double value;
    unsigned short mode;
    const Bytes* pageReply;
    Bytes written;
};

class Gimac3Page : public WriteWord, public ::testing::WithParamInterface<Gimac3Case> {};

TEST_P(Gimac3Page, ReadsPatchesAndWritesBackUnanswered) {
    const auto& c = GetParam();
    AnswerInTurn({*c.pageReply});
    int64_t slept = clock.SleptMs();
    EXPECT_EQ(host.WriteWord(port, 5, c.address, c.value, "GIMAC3", c.mode), VX_RESULT_DONE);
    // No acknowledgement was queued: a GIMAC3 write is not answered, and the driver sleeps 100 ms
    // instead. The clock's total is cumulative, hence the difference.
    EXPECT_EQ(clock.SleptMs() - slept, 100);
    // Bit 0 of the mode is the page number, so mode 3 reads page 1.
    Bytes read = Frame(5, {0x1D, static_cast<uint8_t>(c.mode & 1)});
    EXPECT_EQ(SentHex(), (std::vector<std::string> {Hex(read), Hex(Frame(5, WithInner(c.written)))}));
}

const Gimac3Case kGimac3[] = {
    {"Page0Word", 5, 1000, 0, &kGimac3Page0,
     {0x2D, 0x00, 0x01, 0x0A, 1, 2, 3, 4, 5, 0x03, 0xE8, 0x00, 0x07, 0x00, 0x08}},
    {"Page0ByteTruncated", 2, 300.7, 0, &kGimac3Page0,
     {0x2D, 0x00, 0x01, 0x0A, 1, 2, 0x2C, 4, 5, 0x00, 0x06, 0x00, 0x07, 0x00, 0x08}},
    {"Page1Float", 2, 2.5, 1, &kGimac3Page1, Cat({{0x2D, 0x01, 0x00, 0x09, 0x01, 0x02}, FloatBytes(2.5f), {0x03, 0x04}})},
    {"Page1WordModeBit0", 3, 0x0506, 3, &kGimac3Page1,
     Cat({{0x2D, 0x01, 0x00, 0x09, 0x01, 0x02}, FloatBytes(1.0f), {0x05, 0x06}})},
};
INSTANTIATE_TEST_SUITE_P(Pages, Gimac3Page, ::testing::ValuesIn(kGimac3),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WriteWord, Gimac3PageFrameBytes) {
    AnswerInTurn({kGimac3Page0});
    ASSERT_EQ(host.WriteWord(port, 5, 5, 0x1234, "GIMAC3", 0), VX_RESULT_DONE);
    Bytes frame = host.LastSent();
    // Four leading bytes, 15 from the command to the last setting, an inner and an outer sum. Byte
    // 3 counts the middle 16, and entry 5 lies nine bytes past the command at byte 4.
    ASSERT_EQ(frame.size(), 21u);
    EXPECT_EQ(frame[3], 16);
    EXPECT_EQ(frame[13], 0x12);
    EXPECT_EQ(frame[14], 0x34);
}

TEST_F(WriteWord, Gimac3PageReadTimesOut) {
    host.SetIdle([this] { clock.Advance(100); });
    EXPECT_EQ(host.WriteWord(port, 5, 0, 1, "GIMAC3", 0), VX_RESULT_TIMEOUT);
    EXPECT_EQ(host.Sent().size(), 1u);
}

}  // namespace
}  // namespace gmpc2_test
