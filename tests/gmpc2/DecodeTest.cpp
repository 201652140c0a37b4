// The decoders of the kinds the read cycle serves itself, one row per layout
// case, at the length boundaries of the cases that have one.  Replies are
// written byte by byte: body[0] is reply byte 4 (the command).
#include <cmath>

#include "GmpcTestSupport.h"

namespace gmpc2_test {
namespace {

// Where the values must show: the method-typed store (the methods use the
// DOUBLE buffer), or the WORD/DWORD/FLOAT stores of every value (checked in FLOAT).
enum class Target { Method, All };

// One reply layout: the method to configure, the reply to feed in, and the values that must
// appear. An empty expected map means that the reply is accepted but nothing may be stored from
// it.
struct DecodeCase {
    const char* name;
    Method method;
    Bytes body;    // command and data; Frame() adds header and sum
    // Keyed by buffer address. The first value of a layout lands at 100 and the rest follow
    // without gaps.
    std::map<int, double> expected;
    // Has a default, so only the rows that are stored in all three buffers need to name it.
    Target target = Target::Method;
};

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes Fl(float f) { return FloatBytes(f); }
// body of exactly n - 5 bytes (a frame of n bytes), padded with zeros.
Bytes Len(size_t n, Bytes body) {
    // Frame puts four bytes before the body and one sum behind it, hence the 5: a frame of 14
    // bytes needs a body of 9. A body longer than that would be cut by the same call.
    body.resize(n - 5, 0);
    return body;
}

// Serves the table through TEST_P and the single tests further down through TEST_F. The latter
// have no parameter and must not call GetParam.
class Decode : public GmpcTest, public ::testing::WithParamInterface<DecodeCase> {};

void ExpectValues(const std::map<int, double>& got, const std::map<int, double>& want) {
    // Equal sizes together with every wanted address being found rule out extra values. The check
    // is fatal, but it ends only this helper, not the calling test.
    ASSERT_EQ(got.size(), want.size());
    for (const auto& [address, value] : want) {
        ASSERT_TRUE(got.count(address)) << "address " << address;
        // The tolerance is for values put together from decimal digits, such as 0.1 or 3.25, which
        // have no exact binary form or may be reached by another calculation.
        EXPECT_NEAR(got.at(address), value, 1e-9) << "address " << address;
    }
}

TEST_P(Decode, StoresLayout) {
    const auto& c = GetParam();
    void* port = MakePort(c.method);
    // DONE is expected for the rows without values too: a reply that is too short for its layout,
    // or has an unknown sub-code, ends the read normally and simply stores nothing.
    EXPECT_EQ(ReadWithReply(port, Frame(5, c.body)), VX_RESULT_DONE);
    const vxtest::Stores& s = host.Buffers();
    if (c.target == Target::Method) {
        ExpectValues(s.dbl, c.expected);
    } else {
        // The values are compared in the FLOAT buffer, which can hold fractions. For the other two
        // only the number of values is checked here; their conversion has a test of its own below.
        ExpectValues(s.flt, c.expected);
        EXPECT_EQ(s.word.size(), c.expected.size());
        EXPECT_EQ(s.dword.size(), c.expected.size());
    }
}

const Method kUrtu {.kind = "uRTU"};
const Method kUrtu2 {.kind = "uRTU2"};

// Shortens the rows: r is the read address, while e2 and e3 pick the page or record in the kinds
// that need them. The default size of 20 is above the largest number of values in the table, 14,
// so the read size limits a row only where it is given.
Method M(const char* kind, unsigned r, unsigned e2 = 0, unsigned e3 = 0, int size = 20) {
    return Method {.kind = kind, .address = r, .size = size, .extra2 = e2, .extra3 = e3};
}

// Many GIPAM settings are decimal digits packed in hex. In Gipam21, 0x35 gives 3.5, 0x17 gives 7
// from its low digit, and 0x13 0x25 gives 3.25. Pam2000BitFields cuts 0x5B2C8A4F from the top into
// 6, 4, 5, 5, 6 and 6 bits: 22, 12, 22, 8, 41, 15. In Pam2000FloatsRoundDown a 20-byte frame
// leaves 20 - 7 - 2 = 11 data bytes, enough for two floats; the other three are ignored.
// Pam2000CountersAt23 takes the low byte first, so 0, 0x22, 0, 0x11 becomes 0x1122.
const DecodeCase kCases[] = {
    // uRTU: the status read's two words arrive low byte first.
    {"UrtuStatus", M("uRTU", 0), {0x10, 0, 1, 2, 3, 0x34, 0x12, 0x78, 0x56},
     {{100, 1}, {101, 2}, {102, 3}, {103, 0x1234}, {104, 0x5678}}},
    {"UrtuWords", M("uRTU", 1), {0x11, 0, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0},
     {{100, 0x1234}, {101, 0x5678}, {102, 0x9ABC}, {103, 0xDEF0}}},
    {"Urtu2Status", M("uRTU2", 0), {0x10, 0, 1, 2, 3, 4, 5, 6}, {{100, 1}, {101, 2}, {102, 3}, {103, 4}, {104, 5}, {105, 6}}},
    {"Urtu2Values", M("uRTU2", 2), {0x12, 0, 9, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08},
     {{100, 9}, {101, 0x0102}, {102, 0x0304}, {103, 0x0506}, {104, 0x0708}}},

    // GIMAC3: measurements limited by the read size; pages by the sub-code in byte 5.
    {"Gimac3MeasureUpToSize", M("GIMAC3", 1, 0, 0, 2), Cat({{0x11}, Fl(1.5f), Fl(-2.25f), Fl(3.0f)}),
     {{100, 1.5}, {101, -2.25}}},
    {"Gimac3Setting1", M("GIMAC3", 13), {0x1D, 0x00, 0, 1, 2, 3, 4, 5, 6, 7, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06},
     {{100, 1}, {101, 2}, {102, 3}, {103, 4}, {104, 5}, {105, 6}, {106, 7}, {107, 0x102}, {108, 0x304}, {109, 0x506}}},
    {"Gimac3Setting2", M("GIMAC3", 14), Cat({{0x1D, 0x01, 0, 9, 0x0A, 0x0B}, Fl(2.5f), {0x0C, 0x0D}}),
     {{100, 9}, {101, 0x0A0B}, {102, 2.5}, {103, 0x0C0D}}},
    {"Gimac3SettingOtherSubCode", M("GIMAC3", 13), {0x1D, 0x02, 0, 1, 2, 3, 4, 5, 6, 7, 8}, {}},
    {"Gimac3PageWords", M("GIMAC3", 9), {0x1F, 0x80, 0, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5},
     {{100, 1}, {101, 2}, {102, 3}, {103, 4}, {104, 5}}},
    {"Gimac3PageBytes", M("GIMAC3", 0), {0x10, 0x82, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13},
     {{100, 1}, {101, 2}, {102, 3}, {103, 4}, {104, 5}, {105, 6}, {106, 7}, {107, 8}, {108, 9}, {109, 10},
      {110, 11}, {111, 12}, {112, 13}}},
    {"Gimac3PageOtherSubCode", M("GIMAC3", 15), {0x1F, 0x84, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {}},

    // IMC2: every case at its length boundary.
    {"Imc2StatusAt14", M("IMC2", 0), Len(14, {0x10, 0, 1, 2, 3, 4, 5, 6}),
     {{100, 1}, {101, 2}, {102, 3}, {103, 4}, {104, 5}, {105, 6}}},
    {"Imc2StatusAt13", M("IMC2", 0), Len(13, {0x10, 0, 1, 2, 3, 4, 5, 6}), {}},
    {"Imc2MeasureAt19", M("IMC2", 1), Len(19, Cat({{0x11}, Fl(1), Fl(2), Fl(3)})), {{100, 1}, {101, 2}, {102, 3}}},
    {"Imc2MeasureAt18", M("IMC2", 1), Len(18, Cat({{0x11}, Fl(1), Fl(2), Fl(3)})), {}},
    {"Imc2Setting1SignAndMagnitude", M("IMC2", 13, 0), Len(21, {0x1D, 0, 0, 4, 0x81, 0x23, 1, 2, 3, 4, 5, 6, 7, 8, 9}),
     {{100, 4}, {101, 1}, {102, 0x0123}, {103, 1}, {104, 2}, {105, 3}, {106, 4}, {107, 5}, {108, 6}, {109, 7},
      {110, 8}, {111, 9}}},
    {"Imc2Setting2At21", M("IMC2", 13, 1), Len(21, {0x1D, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x0A, 0x0B, 7}),
     {{100, 1}, {101, 2}, {102, 3}, {103, 4}, {104, 5}, {105, 6}, {106, 7}, {107, 8}, {108, 9}, {109, 0x0A0B},
      {110, 7}}},
    {"Imc2Setting2At20", M("IMC2", 13, 1), Len(20, {0x1D, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x0A, 0x0B, 7}), {}},
    {"Imc2Setting3At15", M("IMC2", 13, 2), Len(15, {0x1D, 0, 0, 0, 1, 0, 2, 0, 3}), {{100, 1}, {101, 2}, {102, 3}}},
    {"Imc2SettingOther", M("IMC2", 13, 3), Len(21, {0x1D, 0, 0, 1, 2, 3}), {}},
    {"Imc2FloatsAt21", M("IMC2", 14, 0), Len(21, Cat({{0x1E, 0, 0}, Fl(1), Fl(2), Fl(3)})), {{100, 1}, {101, 2}, {102, 3}}},
    {"Imc2FloatsAt20", M("IMC2", 14, 0), Len(20, Cat({{0x1E, 0, 0}, Fl(1), Fl(2), Fl(3)})), {}},
    {"Imc2SignedAt16", M("IMC2", 14, 1), Len(16, Cat({{0x1E, 0, 0}, Fl(2.5f), {0x80, 0x05, 9}})),
     {{100, 2.5}, {101, 1}, {102, 5}, {103, 9}}},
    {"Imc2BytesToTheChecksums", M("IMC2", 5), {0x15, 1, 2, 3, 4}, {{100, 1}, {101, 2}, {102, 3}}},
    {"Imc2BytesAt7", M("IMC2", 5), {0x15, 1}, {}},

    // GIPAM rule.
    {"GipamStatusAtMost14", M("GIPAM", 0), {0x10, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
     {{100, 1}, {101, 2}, {102, 3}, {103, 4}, {104, 5}, {105, 6}, {106, 7}, {107, 8}, {108, 9}, {109, 10},
      {110, 11}, {111, 12}, {112, 13}, {113, 14}}},
    {"GipamStatusUpToSize", M("GIPAM", 0, 0, 0, 5), {0x10, 0, 1, 2, 3, 4, 5, 6, 7},
     {{100, 1}, {101, 2}, {102, 3}, {103, 4}, {104, 5}}},
    {"GipamMeasureUpToSize", M("GIPAM", 5, 0, 0, 2), Cat({{0x15}, Fl(1.25f), Fl(-4), Fl(8)}), {{100, 1.25}, {101, -4}}},
    {"GipamOtherExtendedReadIsFloats", M("GIPAM", 30, 0, 0, 3), Cat({{0x1D}, Fl(1), Fl(2), Fl(3)}),
     {{100, 1}, {101, 2}, {102, 3}}},
    {"Gipam20", M("GIPAM", 20), {0x1D, 0, 1, 2, 3, 4, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 7},
     {{100, 1}, {101, 2}, {102, 3}, {103, 4}, {104, 0x102}, {105, 0x304}, {106, 0x506}, {107, 7}}},
    {"Gipam21", M("GIPAM", 21), {0x1D, 0x01, 0x35, 0x42, 0x17, 0x13, 0x25, 0x50, 0x12, 0x09, 0x01, 0x99, 0x0F},
     {{100, 3.5}, {101, 42}, {102, 7}, {103, 3.25}, {104, 0.5}, {105, 1.2}, {106, 9}, {107, 1.99}, {108, 15}}},
    {"Gipam22", M("GIPAM", 22), {0x1D, 0x02, 0x02, 0x50, 0x12, 0x34, 0x05, 0x75, 0x01, 0x02, 0x03},
     {{100, 2.5}, {101, 12.34}, {102, 5}, {103, 0.75}, {104, 1.02}, {105, 3}}},
    {"Gipam23", M("GIPAM", 23), {0x1D, 0x03, 0x10, 0x99, 0x01, 0x50, 0x04, 0x21, 0x05, 0x10, 0x20, 0x0C},
     {{100, 0.1}, {101, 0.99}, {102, 1.5}, {103, 4}, {104, 2.1}, {105, 0.05}, {106, 10.2}, {107, 12}}},

    // PAM2000: data from byte 7, an inner checksum and the frame checksum last.
    {"Pam2000BytesAt14", M("PAM2000", 0), Len(14, {0x10, 0, 0, 1, 2, 3, 4, 5}),
     {{100, 1}, {101, 2}, {102, 3}, {103, 4}, {104, 5}}, Target::All},
    {"Pam2000BytesAt13", M("PAM2000", 0), Len(13, {0x10, 0, 0, 1, 2, 3, 4}), {}, Target::All},
    {"Pam2000FloatsRoundDown", M("PAM2000", 1), Len(20, Cat({{0x11, 0, 0}, Fl(1.5f), Fl(2.5f)})),
     {{100, 1.5}, {101, 2.5}}, Target::All},
    {"Pam2000BitFields", M("PAM2000", 10), Len(17, Cat({{0x1A, 0, 0}, Fl(3.5f), {0x5B, 0x2C, 0x8A, 0x4F}})),
     {{100, 3.5}, {101, 22}, {102, 12}, {103, 22}, {104, 8}, {105, 41}, {106, 15}}, Target::All},
    {"Pam2000CountersNeed23", M("PAM2000", 8, 9), Len(21, {0x18, 9, 0, 0x01, 0x02, 0x03, 0x04}), {}, Target::All},
    {"Pam2000CountersAt23", M("PAM2000", 8, 9),
     Len(23, {0x18, 9, 0, 0x01, 0x02, 0x03, 0x04, 0, 0x22, 0, 0x11, 0, 0x44, 0, 0x33}),
     {{100, 0x102}, {101, 0x304}, {102, 0x1122}, {103, 0x3344}}, Target::All},
    {"Pam2000WordsExactly21", M("PAM2000", 8, 11), Len(21, {0x18, 11, 0, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5}),
     {{100, 1}, {101, 2}, {102, 3}, {103, 4}, {104, 5}}, Target::All},
    {"Pam2000WordsNot22", M("PAM2000", 8, 11), Len(22, {0x18, 11, 0, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5}), {}, Target::All},
    {"Pam2000FloatsAndCount", M("PAM2000", 11, 0, 1), Len(23, Cat({{0x1B, 0, 1}, Fl(1), Fl(2), {0, 0x34, 0, 0x12}})),
     {{100, 1}, {101, 2}, {102, 0x1234}}, Target::All},
    {"Pam2000Setting00", M("PAM2000", 13, 0, 0), Len(21, Cat({{0x1D, 0, 0, 1, 2, 3, 4}, Fl(5), Fl(6)})),
     {{100, 1}, {101, 2}, {102, 3}, {103, 4}, {104, 5}, {105, 6}}, Target::All},
    {"Pam2000Setting152At13", M("PAM2000", 13, 15, 2), Len(13, {0x1D, 15, 2, 1, 2, 3, 4}),
     {{100, 1}, {101, 2}, {102, 3}, {103, 4}}, Target::All},
    {"Pam2000SettingOtherBytes", M("PAM2000", 13, 3, 3), Len(10, {0x1D, 3, 3, 7}), {{100, 7}}, Target::All},
    {"Pam2000FaultPAt19", M("PAM2000", 14, 2, 4), Len(19, Cat({{0x1E, 2, 4, 1, 2}, Fl(1.5f), Fl(2.5f)})),
     {{100, 1}, {101, 2}, {102, 1.5}, {103, 2.5}}, Target::All},
    {"Pam2000FaultPAt18", M("PAM2000", 14, 2, 4), Len(18, Cat({{0x1E, 2, 4, 1, 2}, Fl(1.5f), Fl(2.5f)})), {}, Target::All},
    {"Pam2000FaultQ", M("PAM2000", 14, 8, 0), Len(21, Cat({{0x1E, 8, 0, 0, 1, 0, 2}, Fl(3), Fl(4)})),
     {{100, 1}, {101, 2}, {102, 3}, {103, 4}}, Target::All},
    {"Pam2000Fault51", M("PAM2000", 14, 5, 1), Len(17, Cat({{0x1E, 5, 1, 0, 9}, Fl(1.5f), {0, 7}})),
     {{100, 9}, {101, 1.5}, {102, 7}}, Target::All},
    {"Pam2000Fault90", M("PAM2000", 14, 9, 0), Len(21, Cat({{0x1E, 9, 0, 1, 2}, Fl(3), {0, 4}, Fl(5)})),
     {{100, 1}, {101, 2}, {102, 3}, {103, 4}, {104, 5}}, Target::All},
    {"Pam2000Fault101", M("PAM2000", 14, 10, 1), Len(21, Cat({{0x1E, 10, 1}, Fl(1), {0, 2, 0, 3}, Fl(4)})),
     {{100, 1}, {101, 2}, {102, 3}, {103, 4}}, Target::All},
    {"Pam2000Fault121", M("PAM2000", 14, 12, 1), Len(19, Cat({{0x1E, 12, 1}, Fl(1), {0, 2}, Fl(3)})),
     {{100, 1}, {101, 2}, {102, 3}}, Target::All},
    {"Pam2000Fault140", M("PAM2000", 14, 14, 0), Len(19, Cat({{0x1E, 14, 0, 0, 1}, Fl(2), Fl(3)})),
     {{100, 1}, {101, 2}, {102, 3}}, Target::All},
    {"Pam2000Fault142", M("PAM2000", 14, 14, 2), Len(15, {0x1E, 14, 2, 0, 1, 0, 2, 3, 4}),
     {{100, 1}, {101, 2}, {102, 3}, {103, 4}}, Target::All},
    {"Pam2000FaultOtherPairFloats", M("PAM2000", 14, 3, 3), Len(13, Cat({{0x1E, 3, 3}, Fl(6)})), {{100, 6}}, Target::All},
};

// The row's name becomes part of the test name, as in Layouts/Decode.StoresLayout/UrtuStatus.
// GoogleTest therefore needs each name to be unique and made of letters, digits and underscores
// only.
INSTANTIATE_TEST_SUITE_P(Layouts, Decode, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Decode, ValueAllFillsThreeBuffers) {
    void* port = MakePort(M("PAM2000", 1));
    // A 13-byte frame leaves 13 - 7 - 2 = 4 data bytes, exactly one float.
    EXPECT_EQ(ReadWithReply(port, Frame(5, Len(13, Cat({{0x11, 0, 0}, Fl(-2.5f)})))), VX_RESULT_DONE);
    // The fraction is cut toward zero: -2.5 becomes -2, which is 0xFFFE in sixteen bits and
    // 0xFFFFFFFE in 32. Rounding down would give -3, or 0xFFFD.
    EXPECT_EQ(host.Buffers().word, (std::map<int, uint16_t> {{100, 0xFFFE}}));
    EXPECT_EQ(host.Buffers().dword, (std::map<int, uint32_t> {{100, 0xFFFFFFFEu}}));
    EXPECT_EQ(host.Buffers().flt, (std::map<int, double> {{100, -2.5}}));
}

TEST_F(Decode, MethodStoreFollowsValueType) {
    Method word = M("GIPAM", 0, 0, 0, 2);
    // Type 0 selects the WORD buffer. The other tests leave the helper's default in place, which
    // goes to the DOUBLE buffer.
    word.valueType = 0;
    void* port = MakePort(word);
    EXPECT_EQ(ReadWithReply(port, Frame(5, {0x10, 0, 7, 8})), VX_RESULT_DONE);
    EXPECT_EQ(host.Buffers().word, (std::map<int, uint16_t> {{100, 7}, {101, 8}}));
    // Shows that the values moved to the other buffer and were not stored in both.
    EXPECT_TRUE(host.Buffers().dbl.empty());
}

// A shorter reply after a longer one: the positions it does not reach hold
// the older reply's bytes, and no value may be built from them.
TEST_F(Decode, NoValueFromBytesOfAnEarlierReply) {
    void* port = MakePort(M("uRTU", 1));
    // Fills the reply positions up to byte 13 with four recognisable words. It is fatal on failure
    // because without this first reply there would be no old bytes for the second read to pick up.
    ASSERT_EQ(ReadWithReply(port, Frame(5, {0x11, 0, 0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0x44, 0x44})), VX_RESULT_DONE);
    // Both the records and the buffers have to be emptied. Otherwise the first reply's values at
    // 102 and 103 would still be there and look like values built from old bytes.
    host.ClearRecords();
    host.Buffers() = {};
    // Ten bytes: D[6..7] is a word, D[8..9] the last data byte and the sum.
    Bytes shorter = Frame(5, {0x11, 0, 0x01, 0x02, 0x03});
    // Uses the same port again, so whatever it kept from the longer reply is still in place.
    EXPECT_EQ(ReadWithReply(port, shorter), VX_RESULT_DONE);
    // Two words fit in ten bytes. The second pairs the last data byte 0x03 with the sum, which is
    // taken from the frame itself as byte 9. Addresses 102 and 103 must be absent: their bytes, 10
    // to 13, would be the 0x33 and 0x44 of the first reply.
    EXPECT_EQ(host.Buffers().dbl, (std::map<int, double> {{100, 0x0102}, {101, 0x0300 + shorter[9]}}));
}

}  // namespace
}  // namespace gmpc2_test
