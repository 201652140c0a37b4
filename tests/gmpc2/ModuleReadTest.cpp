// The device modules in the read cycle: the request of every request row, the
// layouts at their length boundaries, the echo checks of the modules, and
// every text of their device error reports.  Replies are written byte by
// byte: data[0] is reply byte 5.
#include <cmath>
#include <ostream>

#include "GmpcTestSupport.h"

namespace gmpc2_test {
namespace {

Method M(const char* kind, unsigned r, unsigned e2 = 0, unsigned e3 = 0) {
    return Method {.kind = kind, .address = r, .extra2 = e2, .extra3 = e3};
}
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes Fl(float f) { return FloatBytes(f); }

// ---- Requests -------------------------------------------------------------

struct RequestCase {
    const char* name;
    Method method;
    Bytes body;  // command, parameters, inner checksum: byte 4 up to the frame checksum
};

class ModuleRequest : public GmpcTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(ModuleRequest, SendsFrame) {
    const auto& c = GetParam();
    void* port = MakePort(c.method);
    unsigned char state = 0;
    EXPECT_EQ(host.ReadStep(port, &state, 0), VX_RESULT_CONTINUE);
    EXPECT_EQ(Hex(host.LastSent()), Hex(Frame(5, c.body)));
}

// Inner checksums written out by hand.
const RequestCase kRequests[] = {
    {"Gimac4Plain", M("GIMAC4", 0x14, 3, 3), {0x14, 0x00, 0x00, 0x14}},
    {"Gimac4Extra2", M("GIMAC4", 7, 0x23, 3), {0x17, 0x03, 0x00, 0x1A}},
    {"Gimac4Both", M("GIMAC4", 13, 2, 5), {0x1D, 0x02, 0x05, 0x24}},
    {"Gimac2PlusPlain", M("gimac2p", 5, 1, 1), {0x15, 0x00, 0x00, 0x15}},
    {"Gimac2PlusExtra2", M("GIMAC2P", 8, 0x21, 1), {0x18, 0x01, 0x00, 0x19}},
    {"Gimac2PlusModulo48", M("GIMAC2P", 9, 1, 0x10064), {0x19, 0x01, 0x04, 0x1E}},
    {"Gimac2PlusModulo48At13", M("GIMAC2P", 13, 2, 49), {0x1D, 0x02, 0x01, 0x20}},
    {"Gimac2PlusMasked", M("GIMAC2P", 12, 2, 0x25), {0x1C, 0x02, 0x05, 0x23}},
    {"DprCommandOnly", M("DPR", 1, 7), {0x11}},
    {"DprCommandOnly6", M("DPR", 6, 7), {0x16}},
    {"DprParameter", M("DPR", 9, 0x25), {0x19, 0x05, 0x1E}},
    {"DprPage15", M("DPR", 15, 3), {0x1F, 0x83, 0xA2}},
    {"Pam115FIPlain", M("PAM115FI", 13, 1, 1), {0x1D, 0x00, 0x00, 0x1D}},
    {"Pam115FI7", M("PAM115FI", 7, 1, 0x22), {0x17, 0x00, 0x02, 0x19}},
    {"Pam115FIBoth", M("PAM115FI", 10, 0x21, 0x22), {0x1A, 0x01, 0x02, 0x1D}},
    {"Pam115FI12", M("PAM115FI", 12, 1, 1), {0x33, 0x00, 0x00, 0x33}},
    {"Pam115FI14", M("PAM115FI", 14, 0x24, 1), {0x1E, 0x04, 0x00, 0x22}},
    {"Pam115FI15", M("PAM115FI", 15, 1, 32), {0x31, 0x00, 0x00, 0x31}},
    {"Pam115NPlain", M("PAM115N", 6, 1, 1), {0x16, 0x00, 0x00, 0x16}},
    {"Pam115N7", M("PAM115N", 7, 1, 3), {0x17, 0x00, 0x03, 0x1A}},
    {"Pam115N9", M("PAM115N", 9, 4, 3), {0x19, 0x04, 0x00, 0x1D}},
    {"Pam115NBoth", M("PAM115N", 8, 0x22, 0x23), {0x18, 0x02, 0x03, 0x1D}},
    {"Pam2200FPlain", M("PAM2200F", 4, 2, 2), {0x14, 0x00, 0x00, 0x14}},
    {"Pam2200FExtra2", M("PAM2200F", 3, 2, 7), {0x13, 0x02, 0x00, 0x15}},
    {"Pam2200FBoth", M("PAM2200F", 8, 9, 0x21), {0x18, 0x09, 0x01, 0x22}},
    {"Pam2200TPlain", M("PAM2200T", 0, 2, 2), {0x10, 0x00, 0x00, 0x10}},
    {"Pam2200TExtra2", M("PAM2200T", 8, 9, 7), {0x18, 0x09, 0x00, 0x21}},
    {"Pam2200TBoth", M("PAM2200T", 3, 2, 7), {0x13, 0x02, 0x07, 0x1C}},
    {"Wdc3000Plain", M("WDC3000", 8, 1, 1), {0x18, 0x00, 0x00, 0x18}},
    {"Wdc3000Panel", M("WDC3000", 13, 0x29, 1), {0x1D, 0x09, 0x00, 0x26}},
    {"Wdc3000ReportByte", M("WDC3000", 14, 1, 300), {0x1E, 0x01, 0x2C, 0x4B}},
    {"Wdc3000ReportNoByte", M("WDC3000", 14, 2, 300), {0x1E, 0x02, 0x00, 0x20}},
    {"Wdc3000Low4", M("WDC3000", 9, 20, 17), {0x19, 0x04, 0x01, 0x1E}},
};
INSTANTIATE_TEST_SUITE_P(Rows, ModuleRequest, ::testing::ValuesIn(kRequests),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Layouts --------------------------------------------------------------

struct LayoutCase {
    const char* name;
    Method method;
    size_t length;      // the reply frame's length
    uint8_t command;
    Bytes data;         // from byte 5, zero-padded up to the frame checksum
    std::map<int, double> values;  // every store, as the FLOAT buffer shows it
    std::map<int, uint32_t> dwords = {};  // DWORD buffer entries that a float cannot show exactly
    std::map<int, std::string> texts = {};
};

class ModuleLayout : public GmpcTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(ModuleLayout, StoresValues) {
    const auto& c = GetParam();
    void* port = MakePort(c.method);
    EXPECT_EQ(ReadWithReply(port, ReplyOfLength(5, c.command, c.data, c.length)), VX_RESULT_DONE);
    const vxtest::Stores& s = host.Buffers();
    ASSERT_EQ(s.flt.size(), c.values.size());
    for (const auto& [address, value] : c.values) {
        ASSERT_TRUE(s.flt.count(address)) << "address " << address;
        EXPECT_NEAR(s.flt.at(address), value, std::fabs(value) * 1e-6) << "address " << address;
    }
    EXPECT_EQ(s.word.size(), c.values.size());
    for (const auto& [address, value] : c.dwords) EXPECT_EQ(s.dword.at(address), value) << "address " << address;
    EXPECT_EQ(s.str, c.texts);
}

const LayoutCase kLayouts[] = {
    // GIMAC-IV: the shapes at their lower bounds, and the cases of their own.
    {"Gimac4BytesAt10", M("GIMAC4", 0), 10, 0x10, {0, 0, 7}, {{100, 7}}},
    {"Gimac4BytesAt9", M("GIMAC4", 0), 9, 0x10, {0, 0}, {}},
    {"Gimac4FloatsAt17", M("GIMAC4", 0x14), 17, 0x14, Cat({{0, 0}, Fl(1.5f), Fl(-2)}), {{100, 1.5}, {101, -2}}},
    {"Gimac4FloatsAt12", M("GIMAC4", 4), 12, 0x14, Cat({{0, 0}, Fl(1.5f)}), {}},
    {"Gimac4FloatDec", M("GIMAC4", 6, 3), 15, 0x16, Cat({{3, 0}, Fl(2.5f), {0x59, 0x1A}}),
     {{100, 2.5}, {101, 59}, {102, 1}}},
    {"Gimac4FloatDecAt13", M("GIMAC4", 6, 3), 13, 0x16, Cat({{3, 0}, Fl(2.5f)}), {{100, 2.5}}},
    {"Gimac4Dwords", M("GIMAC4", 8, 8), 13, 0x18, {8, 0, 0x00, 0x01, 0x02, 0x03}, {{100, 0x010203}}},
    {"Gimac4Words", M("GIMAC4", 8, 9), 11, 0x18, {9, 0, 0x12, 0x34}, {{100, 0x1234}}},
    {"Gimac4DecFloatsAt19", M("GIMAC4", 10, 1), 19, 0x1A, Cat({{1, 0, 0x25, 0x1A}, Fl(1), Fl(2)}),
     {{100, 25}, {101, 1}, {102, 1}, {103, 2}}},
    {"Gimac4DecFloatsAt18", M("GIMAC4", 10, 1), 18, 0x1A, Cat({{1, 0, 0x25, 0x1A}, Fl(1)}), {}},
    {"Gimac4FloatsWord", M("GIMAC4", 13, 1), 19, 0x1D, Cat({{1, 0}, Fl(1), Fl(2), {0x01, 0x02}}),
     {{100, 1}, {101, 2}, {102, 0x102}}},
    {"Gimac4BytesFloat", M("GIMAC4", 13, 2), 17, 0x1D, Cat({{2, 0, 1, 2, 3, 4}, Fl(5)}),
     {{100, 1}, {101, 2}, {102, 3}, {103, 4}, {104, 5}}},
    {"Gimac4FirstGroupBelow21", M("GIMAC4", 13, 2, 5), 20, 0x1D, Cat({{2, 5, 1, 2}, Fl(3), {4, 5}, Fl(6)}),
     {{100, 1}, {101, 2}, {102, 3}}},
    {"Gimac4BothGroupsAt21", M("GIMAC4", 13, 2, 5), 21, 0x1D, Cat({{2, 5, 1, 2}, Fl(3), {4, 5}, Fl(6)}),
     {{100, 1}, {101, 2}, {102, 3}, {103, 4}, {104, 5}, {105, 6}}},
    {"Gimac4FirstGroupAt14", M("GIMAC4", 13, 2, 5), 14, 0x1D, Cat({{2, 5, 1, 2}, Fl(3)}), {}},
    {"Gimac4WordsForHighSelectors", M("GIMAC4", 13, 4, 3), 11, 0x1D, {4, 3, 0x12, 0x34}, {{100, 0x1234}}},
    {"Gimac4WordsFromE2Of5", M("GIMAC4", 13, 5, 0), 11, 0x1D, {5, 0, 0x12, 0x34}, {{100, 0x1234}}},
    {"Gimac4BytesE2Is4", M("GIMAC4", 13, 4, 1), 10, 0x1D, {4, 1, 9}, {{100, 9}}},

    // GIMAC-II Plus.
    {"Gimac2PlusDec16", M("GIMAC2P", 13, 7), 13, 0x1D, {7, 0, 0x12, 0x34, 0x00, 0x99}, {{100, 1234}, {101, 99}}},
    {"Gimac2PlusDec16StopsAtLetter", M("GIMAC2P", 13, 7), 11, 0x1D, {7, 0, 0x1A, 0x23}, {{100, 1}}},
    {"Gimac2PlusDecBytes", M("GIMAC2P", 11, 2, 0), 10, 0x1B, {2, 0, 0x45}, {{100, 45}}},
    {"Gimac2PlusDwordsOtherE3", M("GIMAC2P", 11, 2, 1), 13, 0x1B, {2, 1, 0x00, 0x00, 0x01, 0x00}, {{100, 256}}},
    {"Gimac2PlusBytesWord", M("GIMAC2P", 13, 0), 13, 0x1D, {0, 0, 1, 2, 0x03, 0x04}, {{100, 1}, {101, 2}, {102, 0x304}}},
    {"Gimac2PlusBytesWordAt12", M("GIMAC2P", 13, 0), 12, 0x1D, {0, 0, 1, 2, 0x03}, {}},
    {"Gimac2PlusOneWord", M("GIMAC2P", 13, 4), 13, 0x1D, {4, 0, 0x12, 0x34, 0x56, 0x78}, {{100, 0x1234}}},
    {"Gimac2PlusFloatDec10", M("GIMAC2P", 10, 2), 14, 0x1A, Cat({{2, 0}, Fl(4), {0x31}}), {{100, 4}, {101, 31}}},

    // DPR: data from byte 5, 6 or 7.
    {"DprFloatsFrom5", M("DPR", 1), 19, 0x11, Cat({Fl(1), Fl(2), Fl(3)}), {{100, 1}, {101, 2}, {102, 3}}},
    {"DprFloatsAt10", M("DPR", 1), 10, 0x11, Cat({Fl(1)}), {}},
    {"DprBytesFrom5", M("DPR", 0), 8, 0x10, {4, 5}, {{100, 4}}},
    {"DprBytesFrom6", M("DPR", 3), 9, 0x13, {0, 7, 8}, {{100, 7}}},
    {"DprTimeOfDay", M("DPR", 9), 15, 0x19, {0x00, 0xAA, 0xFB, 0x26, 0x48, 0x2A, 7, 8},
     {{100, 14}, {101, 40}, {102, 40}, {103, 490}, {104, 7}, {105, 8}}},
    {"DprTimeOfDayAt13", M("DPR", 9), 13, 0x19, {0x00, 0xAA, 0x03, 0x26, 0x48, 0x2A}, {}},
    {"DprBytesToFrameChecksum", M("DPR", 10), 9, 0x1A, {0x80, 0x22, 0x33}, {{100, 0x80}, {101, 0x22}, {102, 0x33}}},
    {"DprFloatsFrom7", M("DPR", 14), 13, 0x1E, Cat({{0, 0}, Fl(6)}), {{100, 6}}},
    {"DprFloatsFrom7At10", M("DPR", 14), 10, 0x1E, {0, 0, 1}, {}},
    {"DprSetting2", M("DPR", 13, 0x22), 15, 0x1D, {2, 7, 0x01, 0x02, 0x03, 0x04, 5, 6},
     {{100, 7}, {101, 0x102}, {102, 0x304}, {103, 5}, {104, 6}}},
    {"DprSetting2At14", M("DPR", 13, 2), 14, 0x1D, {2, 7, 0x01, 0x02, 0x03, 0x04, 5}, {}},
    {"DprSettingNone", M("DPR", 13, 6), 20, 0x1D, {6, 1, 2, 3}, {}},
    {"DprInfoWords", M("DPR", 15, 0), 19, 0x1F, {0x80, 9, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5},
     {{100, 9}, {101, 1}, {102, 2}, {103, 3}, {104, 4}, {105, 5}}},
    {"DprInfoText", M("DPR", 15, 1), 14, 0x1F, {0x81, 0, 'H', 'E', 'L', 'L', 'O'}, {}, {}, {{100, "HELLO"}}},
    {"DprInfoTextEndsAtZero", M("DPR", 15, 2), 14, 0x1F, {0x82, 0, 'A', 'B', 0, 'C', 'D'}, {}, {}, {{100, "AB"}}},
    {"DprInfoTextEmpty", M("DPR", 15, 2), 9, 0x1F, {0x82, 0}, {}, {}, {{100, ""}}},
    {"DprInfoBytes", M("DPR", 15, 3), 10, 0x1F, {0x83, 4, 5}, {{100, 4}, {101, 5}}},

    // GIPAM-115FI.
    {"Pam115FIWordThenDword", M("PAM115FI", 8), 15, 0x18, {0, 0, 0x01, 0x02, 0x00, 0x00, 0x01, 0x00},
     {{100, 0x102}, {101, 256}}},
    {"Pam115FIWordOnlyBelow15", M("PAM115FI", 8), 13, 0x18, {0, 0, 0x01, 0x02, 0x00, 0x00}, {{100, 0x102}}},
    {"Pam115FITimeStamp", M("PAM115FI", 12), 17, 0x33, {0, 0, 0x00, 0x01, 0x00, 0x02, 0x0B, 0x26, 0x48, 0x2A},
     {{100, 1}, {101, 2}, {102, 1}, {103, 14}, {104, 40}, {105, 40}, {106, 490}}},
    {"Pam115FITimeStampAt16", M("PAM115FI", 12), 16, 0x33, {0, 0, 0x00, 0x01, 0x00, 0x02, 0x0B, 0x26, 0x48}, {}},
    {"Pam115FI15AsTimeStamp", M("PAM115FI", 15, 0, 32), 17, 0x31, {0, 0, 0x00, 0x01, 0x00, 0x02, 0xF8, 0x00, 0x03, 0xE9},
     {{100, 1}, {101, 2}, {102, 31}, {103, 0}, {104, 0}, {105, 1}, {106, 1}}},
    {"Pam115FI15Floats", M("PAM115FI", 15, 0, 1), 13, 0x31, Cat({{0, 1}, Fl(7)}), {{100, 7}}},
    {"Pam115FIStatus", M("PAM115FI", 13), 19, 0x1D, {0, 0, 1, 2, 0x03, 0x04, 5, 0x00, 0x00, 0x01, 0x00, 6},
     {{100, 1}, {101, 2}, {102, 0x304}, {103, 5}, {104, 256}, {105, 6}}},
    {"Pam115FISetting4", M("PAM115FI", 14, 0x24), 18, 0x1E, {4, 0, 1, 2, 3, 4, 0x05, 0x06, 0x07, 0x08, 9},
     {{100, 1}, {101, 2}, {102, 3}, {103, 4}, {104, 0x506}, {105, 0x708}, {106, 9}}},
    {"Pam115FISetting2At20", M("PAM115FI", 14, 2), 20, 0x1E, {2, 0}, {}},
    {"Pam115FISettingNone", M("PAM115FI", 14, 8), 21, 0x1E, {8, 0, 1, 2, 3}, {}},

    // GIPAM-115N: data from byte 5 or 6.
    {"Pam115NBytesFrom6", M("PAM115N", 0), 12, 0x10, {0, 1, 2, 3, 4}, {{100, 1}, {101, 2}, {102, 3}, {103, 4}}},
    {"Pam115NFloatsFrom5", M("PAM115N", 3), 11, 0x13, Cat({Fl(8)}), {{100, 8}}},
    {"Pam115NTime", M("PAM115N", 9), 16, 0x19, {0, 0, 0x03, 0x26, 0x48, 0x2A, 7, 8, 9},
     {{100, 14}, {101, 40}, {102, 40}, {103, 490}, {104, 7}, {105, 8}, {106, 9}}},
    {"Pam115NTimeAllBits", M("PAM115N", 9), 13, 0x19, {0, 0, 0x80, 0x26, 0x48, 0x2A},
     {{100, 597}, {101, 13}, {102, 12}, {103, 490}}},
    {"Pam115NTimeAt12", M("PAM115N", 9), 12, 0x19, {0, 0, 0x03, 0x26, 0x48}, {}},
    {"Pam115NBytesFrom5", M("PAM115N", 10), 8, 0x1A, {6}, {{100, 6}}},

    // GIPAM-2200: the two forms side by side.
    {"Pam2200FWords3", M("PAM2200F", 3, 2), 11, 0x13, {2, 0, 0x12, 0x34}, {{100, 0x1234}}},
    {"Pam2200TBytes3", M("PAM2200T", 3, 2), 11, 0x13, {2, 0, 0x12, 0x34}, {{100, 0x12}, {101, 0x34}}},
    {"Pam2200FFloats3", M("PAM2200F", 3, 0, 0), 13, 0x13, Cat({{0, 0}, Fl(2)}), {{100, 2}}},
    {"Pam2200FDwordWord", M("PAM2200F", 8, 9), 15, 0x18, {9, 0, 0, 1, 2, 3, 4, 5}, {{100, 0x010203}, {101, 0x0405}}},
    {"Pam2200TWordDword", M("PAM2200T", 8, 9), 15, 0x18, {9, 0, 0, 1, 2, 3, 4, 5}, {{100, 1}, {101, 0x02030405}},
     {{101, 0x02030405}}},
    {"Pam2200TWordDwordAt14", M("PAM2200T", 8, 9), 14, 0x18, {9, 0, 0, 1, 2, 3, 4}, {}},
    {"Pam2200FP3", M("PAM2200F", 11, 0), 21, 0x1B, Cat({{0, 0}, Fl(1), Fl(2), Fl(3)}),
     {{100, 1}, {101, 2}, {102, 0x40400000}}, {{102, 0x40400000}}},
    {"Pam2200TFloatsWhereFHasP3", M("PAM2200T", 11, 0), 21, 0x1B, Cat({{0, 0}, Fl(1), Fl(2), Fl(3)}),
     {{100, 1}, {101, 2}, {102, 3}}},
    {"Pam2200TP3WithE3Of1", M("PAM2200T", 11, 0, 1), 21, 0x1B, Cat({{0, 1}, Fl(1), Fl(2), Fl(3)}),
     {{100, 1}, {101, 2}, {102, 0x40400000}}, {{102, 0x40400000}}},
    {"Pam2200FM5", M("PAM2200F", 11, 6), 17, 0x1B, {6, 0, 0x01, 0x02, 3, 4, 0x05, 0x06, 0x07, 0x08},
     {{100, 0x102}, {101, 3}, {102, 4}, {103, 0x506}, {104, 0x708}}},
    {"Pam2200FFloatsWord13", M("PAM2200F", 13, 0, 5), 19, 0x1D, Cat({{0, 5}, Fl(1), Fl(2), {0x01, 0x02}}),
     {{100, 1}, {101, 2}, {102, 0x102}}},
    {"Pam2200FMixed13", M("PAM2200F", 13, 0, 7), 17, 0x1D, {0, 7, 1, 0x02, 0x03, 0x04, 0x05, 6, 0x07, 0x08},
     {{100, 1}, {101, 0x203}, {102, 0x405}, {103, 6}, {104, 0x708}}},
    {"Pam2200TMixed13", M("PAM2200T", 13, 1), 17, 0x1D, {1, 0, 1, 0x02, 0x03, 0x04, 0x05, 6, 7, 8},
     {{100, 1}, {101, 0x203}, {102, 0x405}, {103, 6}, {104, 7}, {105, 8}}},

    // WDC 3000.
    {"Wdc3000BytesFrom5", M("WDC3000", 4), 8, 0x14, {0, 0, 5}, {{100, 0}}},
    {"Wdc3000WordsThenBytes", M("WDC3000", 2), 13, 0x12, {0x01, 0x02, 0x03, 0x04, 5, 6},
     {{100, 0x102}, {101, 0x304}, {102, 5}, {103, 6}}},
    {"Wdc3000WordsOnlyAt11", M("WDC3000", 2), 11, 0x12, {0x01, 0x02, 0x03, 0x04}, {{100, 0x102}, {101, 0x304}}},
    {"Wdc3000FloatsFrom6", M("WDC3000", 13, 3), 12, 0x1D, Cat({{3}, Fl(9)}), {{100, 9}}},
    {"Wdc3000Panel8SkipsByte8", M("WDC3000", 13, 8), 18, 0x1D, {8, 0x00, 0x12, 0x00, 0x34, 0x05, 0x06, 7, 8, 9, 10},
     {{100, 0x3412}, {101, 0x506}, {102, 7}, {103, 8}, {104, 9}, {105, 10}}},
    {"Wdc3000Panel9", M("WDC3000", 13, 9), 16, 0x1D, {9, 1, 2, 0, 3, 0, 4, 0, 5},
     {{100, 1}, {101, 2}, {102, 3}, {103, 4}, {104, 5}}},
    {"Wdc3000PanelBytes", M("WDC3000", 13, 17), 10, 0x1D, {17, 4, 5}, {{100, 4}, {101, 5}}},
    {"Wdc3000PanelNone", M("WDC3000", 13, 12), 20, 0x1D, {12, 1, 2}, {}},
    {"Wdc3000ByteWordBytes", M("WDC3000", 14, 1), 12, 0x1E, {1, 6, 0x01, 0x02, 9}, {{100, 6}, {101, 0x102}, {102, 9}}},
    {"Wdc3000OneByte", M("WDC3000", 14, 0), 9, 0x1E, {0, 6}, {{100, 6}}},
};
INSTANTIATE_TEST_SUITE_P(Cases, ModuleLayout, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Echo checks ----------------------------------------------------------

struct EchoCase {
    const char* name;
    Method method;
    Bytes wrong;  // a complete reply that must be dropped
    Bytes right;
};

class ModuleEcho : public GmpcTest, public ::testing::WithParamInterface<EchoCase> {};

TEST_P(ModuleEcho, DropsFrameThatAnswersSomethingElse) {
    const auto& c = GetParam();
    void* port = MakePort(c.method);
    Bytes line = c.wrong;
    line.insert(line.end(), c.right.begin(), c.right.end());
    EXPECT_EQ(ReadWithReply(port, line), VX_RESULT_DONE);
    EXPECT_EQ(host.Buffers().flt, (std::map<int, double> {{100, 42}}));
}

const EchoCase kEchoes[] = {
    {"Gimac4Parameter", M("GIMAC4", 8, 9, 1), Frame(5, {0x18, 9, 2, 0, 1, 0}), Frame(5, {0x18, 9, 1, 0, 42, 0})},
    {"Pam2200FirstParameter", M("PAM2200T", 3, 2, 1), Frame(5, {0x13, 3, 1, 1, 0}), Frame(5, {0x13, 2, 1, 42, 0})},
    {"Pam115NCommandNibble", M("PAM115N", 10), Frame(5, {0x1B, 1, 0}), Frame(5, {0x1A, 42, 0})},
    {"Pam115FIOwnCommand", M("PAM115FI", 11), Frame(5, {0x1C, 0, 0, 1, 0}), Frame(5, {0x1B, 0, 0, 42, 0})},
    {"DprLow7BitsOfByte5", M("DPR", 15, 3), Frame(5, {0x1F, 0x85, 1, 0}), Frame(5, {0x1F, 0x03, 42, 0})},
    {"Wdc3000Byte5", M("WDC3000", 14, 0), Frame(7, {0x1E, 0, 1, 0}), Frame(5, {0x1E, 0, 42, 0})},
    {"Wdc3000PanelByte5", M("WDC3000", 13, 16), Frame(5, {0x1D, 17, 1, 0}), Frame(5, {0x1D, 16, 42, 0})},
};
INSTANTIATE_TEST_SUITE_P(Modules, ModuleEcho, ::testing::ValuesIn(kEchoes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GmpcTest, DprByte5IsNotCheckedUpToRead8) {
    void* port = MakePort(M("DPR", 8, 3));
    EXPECT_EQ(ReadWithReply(port, Frame(5, {0x18, 0x55, 42, 0})), VX_RESULT_DONE);
    EXPECT_EQ(host.Buffers().flt, (std::map<int, double> {{100, 42}}));
}

// ---- Error reports --------------------------------------------------------

// The 21-byte report: bytes 4 to 15 six pairs AAh 55h, the ID, the code.
Bytes Report(uint8_t id, uint16_t code, int pairs = 6) {
    Bytes body;
    for (int k = 0; k < 6; ++k) {
        body.push_back(k < pairs ? 0xAA : 0x00);
        body.push_back(k < pairs ? 0x55 : 0x00);
    }
    body.insert(body.end(), {id, static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code), 0});
    return Frame(5, body);
}

struct ReportCase {
    const char* kind;
    uint8_t id;
    uint16_t code;
    const char* text;
    int result;
};

class ModuleReport : public GmpcTest, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(ModuleReport, EndsReadWithText) {
    const auto& c = GetParam();
    void* port = MakePort(M(c.kind, 1));
    EXPECT_EQ(ReadWithReply(port, Report(c.id, c.code)), c.result);
    EXPECT_EQ(host.ErrorText(port), c.text);
    EXPECT_TRUE(host.Buffers().Empty());
}

constexpr int E6 = VX_RESULT_ERROR;
constexpr int E7 = VX_RESULT_ERROR2;

const ReportCase kReports[] = {
    // GIMAC-IV: the low byte of the code only.
    {"GIMAC4", 3, 0x0024, "GIMAC-IV Remote/Local Error. Error ID = 03, ErrorCode = 0024", E6},
    {"GIMAC4", 3, 0x0010, "GIMAC-IV Command Not Executed. Error ID = 03, ErrorCode = 0010", E6},
    {"GIMAC4", 3, 0x0008, "GIMAC-IV Select Timeout. Error. ID = 03, ErrorCode = 0008", E6},
    {"GIMAC4", 3, 0x0004, "GIMAC-IV Device Busy Command. Error. ID = 03, ErrorCode = 0004", E6},
    {"GIMAC4", 3, 0x0002, "GIMAC-IV Illegal Command. Error. ID = 03, ErrorCode = 0002", E6},
    {"GIMAC4", 3, 0x0001, "GIMAC-IV Invalid Time. Error. ID = 03, ErrorCode = 0001", E6},
    {"GIMAC4", 3, 0x0100, "Error Received from GIMAC-IV. Error ID = 03, ErrorCode = 0100", E6},
    {"GIMAC4", 4, 0x0001, "GIMAC-IV Check Sum Error. Error ID = 04, ErrorCode = 0001", E6},
    {"GIMAC4", 7, 0x0001, "Error Received from GIMAC-IV. Error ID = 07, ErrorCode = 0001", E6},
    // GIMAC-II Plus: the same tests, result 2007.
    {"GIMAC2P", 3, 0x0020, "GIMAC-II Plus Remote/Local Error. Error ID = 03, ErrorCode = 0020", E7},
    {"GIMAC2P", 3, 0x0010, "GIMAC-II Plus Command Not Executed. Error ID = 03, ErrorCode = 0010", E7},
    {"GIMAC2P", 3, 0x0008, "GIMAC-II Plus Select Timeout. Error. ID = 03, ErrorCode = 0008", E7},
    {"GIMAC2P", 3, 0x0004, "GIMAC-II Plus Device Busy Command. Error. ID = 03, ErrorCode = 0004", E7},
    {"GIMAC2P", 3, 0x0002, "GIMAC-II Plus Illegal Command. Error. ID = 03, ErrorCode = 0002", E7},
    {"GIMAC2P", 3, 0x0001, "GIMAC-II Plus Invalid Time. Error. ID = 03, ErrorCode = 0001", E7},
    {"GIMAC2P", 3, 0x0000, "Error Received from GIMAC-II Plus. Error ID = 03, ErrorCode = 0000", E7},
    {"GIMAC2P", 4, 0x0000, "GIMAC-II Plus Check Sum Error. Error ID = 04, ErrorCode = 0000", E7},
    {"GIMAC2P", 1, 0x0020, "Error Received from GIMAC-II Plus. Error ID = 01, ErrorCode = 0020", E7},
    // DPR: the whole code.
    {"DPR", 3, 0x8001, "DPR Shared Memory Access Error. Error ID = 03, ErrorCode = 8001", E6},
    {"DPR", 3, 0x0400, "DPR Remote/Local Error. Error ID = 03, ErrorCode = 0400", E6},
    {"DPR", 3, 0x0200, "DPR Command Not Executed. Error ID = 03, ErrorCode = 0200", E6},
    {"DPR", 3, 0x0040, "DPR Invalid Fault Information Request Method. Error ID = 03, ErrorCode = 0040", E6},
    {"DPR", 3, 0x0020, "DPR Select Timeout. Error. ID = 03, ErrorCode = 0020", E6},
    {"DPR", 3, 0x0004, "DPR Device Busy. Error. ID = 03, ErrorCode = 0004", E6},
    {"DPR", 3, 0x0002, "DPR Illegal Command. Error. ID = 03, ErrorCode = 0002", E6},
    {"DPR", 3, 0x0001, "DPR Invalid Time. Error. ID = 03, ErrorCode = 0001", E6},
    {"DPR", 3, 0x7998, "Error Received from DPR. Error ID = 03, ErrorCode = 7998", E6},
    {"DPR", 4, 0x8000, "DPR Check Sum Error. Error ID = 04, ErrorCode = 8000", E6},
    {"DPR", 2, 0x8000, "Error Received from DPR. Error ID = 02, ErrorCode = 8000", E6},
    // GIPAM-115FI.
    {"PAM115FI", 3, 0x8000, "GIPAM-115FI Shared Memory Access Error. Error ID = 03, ErrorCode = 8000", E6},
    {"PAM115FI", 3, 0x0400, "GIPAM-115FI Remote/Local Error. Error ID = 03, ErrorCode = 0400", E6},
    {"PAM115FI", 3, 0x0200, "GIPAM-115FI Command Not Executed. Error ID = 03, ErrorCode = 0200", E6},
    {"PAM115FI", 3, 0x0040, "GIPAM-115FI Invalid Fault Information Request Method. Error ID = 03, ErrorCode = 0040", E6},
    {"PAM115FI", 3, 0x0020, "GIPAM-115FI Select Timeout. Error. ID = 03, ErrorCode = 0020", E6},
    {"PAM115FI", 3, 0x0004, "GIPAM-115FI Device Busy. Error. ID = 03, ErrorCode = 0004", E6},
    {"PAM115FI", 3, 0x0002, "GIPAM-115FI Illegal Command. Error. ID = 03, ErrorCode = 0002", E6},
    {"PAM115FI", 3, 0x0001, "GIPAM-115FI Invalid Time. Error. ID = 03, ErrorCode = 0001", E6},
    {"PAM115FI", 3, 0x0008, "Error Received from GIPAM-115FI. Error ID = 03, ErrorCode = 0008", E6},
    {"PAM115FI", 4, 0x0000, "GIPAM-115FI Check Sum Error. Error ID = 04, ErrorCode = 0000", E6},
    {"PAM115FI", 5, 0x0001, "Error Received from GIPAM-115FI. Error ID = 05, ErrorCode = 0001", E6},
    // GIPAM-115N.
    {"PAM115N", 3, 0x8000, "GIPAM-115N Shared Memory Access Error. Error ID = 03, ErrorCode = 8000", E6},
    {"PAM115N", 3, 0x0400, "GIPAM-115N Remote/Local Error. Error ID = 03, ErrorCode = 0400", E6},
    {"PAM115N", 3, 0x0200, "GIPAM-115N Command Not Executed. Error ID = 03, ErrorCode = 0200", E6},
    {"PAM115N", 3, 0x0040, "GIPAM-115N Invalid Fault Information Request Method. Error ID = 03, ErrorCode = 0040", E6},
    {"PAM115N", 3, 0x0020, "GIPAM-115N Select Timeout. Error. ID = 03, ErrorCode = 0020", E6},
    {"PAM115N", 3, 0x0004, "GIPAM-115N Device Busy. Error. ID = 03, ErrorCode = 0004", E6},
    {"PAM115N", 3, 0x0002, "GIPAM-115N Illegal Command. Error. ID = 03, ErrorCode = 0002", E6},
    {"PAM115N", 3, 0x0001, "GIPAM-115N Invalid Time. Error. ID = 03, ErrorCode = 0001", E6},
    {"PAM115N", 3, 0x0100, "Error Received from GIPAM-115N. Error ID = 03, ErrorCode = 0100", E6},
    {"PAM115N", 4, 0x0000, "GIPAM-115N Check Sum Error. Error ID = 04, ErrorCode = 0000", E6},
    {"PAM115N", 0, 0x0001, "Error Received from GIPAM-115N. Error ID = 00, ErrorCode = 0001", E6},
    // GIPAM-2200, both forms.
    {"PAM2200F", 3, 0x8000, "GIPAM-2200 Shared Memory Access Error. Error ID = 03, ErrorCode = 8000", E6},
    {"PAM2200T", 3, 0x0400, "GIPAM-2200 Remote/Local Error. Error ID = 03, ErrorCode = 0400", E6},
    {"PAM2200F", 3, 0x0200, "GIPAM-2200 Command Not Executed. Error ID = 03, ErrorCode = 0200", E6},
    {"PAM2200T", 3, 0x0040, "GIPAM-2200 Invalid Fault Information Request Method. Error ID = 03, ErrorCode = 0040", E6},
    {"PAM2200F", 3, 0x0020, "GIPAM-2200 Select Timeout. Error. ID = 03, ErrorCode = 0020", E6},
    {"PAM2200T", 3, 0x0002, "GIPAM-2200 Illegal Command. Error. ID = 03, ErrorCode = 0002", E6},
    {"PAM2200F", 3, 0x0001, "GIPAM-2200 Invalid Time. Error. ID = 03, ErrorCode = 0001", E6},
    {"PAM2200T", 3, 0x0004, "Error Received from GIPAM-2200. Error ID = 03, ErrorCode = 0004", E6},
    {"PAM2200F", 3, 0x799C, "Error Received from GIPAM-2200. Error ID = 03, ErrorCode = 799C", E6},
    {"PAM2200F", 4, 0x0000, "GIPAM-2200 Check Sum Error. Error ID = 04, ErrorCode = 0000", E6},
    {"PAM2200T", 9, 0x8000, "Error Received from GIPAM-2200. Error ID = 09, ErrorCode = 8000", E6},
};
INSTANTIATE_TEST_SUITE_P(Texts, ModuleReport, ::testing::ValuesIn(kReports));

TEST_F(GmpcTest, ReportNeedsAllSixPairs) {
    // Byte 6 is not AAh: no report; the frame goes on to the echo checks
    // (bytes 5 and 6 must echo 00h 00h, which it does not) and is dropped.
    void* port = MakePort(M("GIMAC4", 1));
    host.SetIdle([&] { clock.Advance(1000); });
    EXPECT_EQ(ReadWithReply(port, Report(3, 0x0020, 1)), VX_RESULT_TIMEOUT);
    EXPECT_EQ(host.ErrorText(port), "");
}

TEST_F(GmpcTest, WdcHasNoReportOnReads) {
    // The WDC 3000's reads run only the echo checks: a report-shaped frame is a reply like any other.
    void* port = MakePort(M("WDC3000", 0));
    Bytes report = Report(3, 0x0020);
    report[4] = 0x10;  // answer command 10h
    report.back() = Sum8(report, 2, report.size() - 1);
    EXPECT_EQ(ReadWithReply(port, report), VX_RESULT_DONE);
    EXPECT_FALSE(host.Buffers().Empty());
}

// ---- The longest reply ----------------------------------------------------

// A frame of L = 255 fills exactly the cells the plug-in tells a host a poll
// may store, where a field takes as many values as the reply holds.
struct LongestCase {
    const char* name;
    Method method;
    uint8_t command;
    Bytes data;        // from byte 5: the echoed parameters
    unsigned values;   // WORD, DWORD and FLOAT from the buffer address
};

void PrintTo(const LongestCase& c, std::ostream* os) { *os << c.name; }

class LongestReply : public GmpcTest, public ::testing::WithParamInterface<LongestCase> {};

TEST_P(LongestReply, FillsTheCellsThePluginTells) {
    const auto& c = GetParam();
    void* port = MakePort(c.method);
    ASSERT_EQ(ReadWithReply(port, ReplyOfLength(5, c.command, c.data, 260)), VX_RESULT_DONE);
    VxMethodCells cells {};
    host.Api().ProtocolGetMethodCells("", vxtest::ScanMethodRecord(0, c.method).c_str(), &cells);
    const vxtest::Stores& s = host.Buffers();
    for (int buffer : {VX_BUFFER_WORD, VX_BUFFER_DWORD, VX_BUFFER_FLOAT}) {
        EXPECT_EQ(cells.buffers[buffer].first, 100u);
        EXPECT_EQ(cells.buffers[buffer].count, c.values);
        EXPECT_EQ(cells.buffers[buffer].upTo, 1);
    }
    ASSERT_EQ(s.word.size(), c.values);
    EXPECT_EQ(s.flt.size(), c.values);
    EXPECT_EQ(s.word.begin()->first, 100);
    EXPECT_EQ(s.word.rbegin()->first, 100 + static_cast<int>(c.values) - 1);
}

const LongestCase kLongest[] = {
    {"Pam2000Floats", M("PAM2000", 1), 0x11, {0, 0}, 62},             // (260 - 7 - 2) / 4
    {"Gimac4FloatThenDecimals", M("GIMAC4", 6, 3), 0x16, {3, 0}, 248},  // a float, then 260 - 11 - 2 bytes
    {"Wdc3000WordsThenBytes", M("WDC3000", 2), 0x12, {}, 251},        // two words, then 260 - 9 - 2 bytes
};

INSTANTIATE_TEST_SUITE_P(Modules, LongestReply, ::testing::ValuesIn(kLongest),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace gmpc2_test
