// Decoding of accepted replies: 10-bit groups of the bit stream, one byte per
// value, 16- and 32-bit values, through the method-typed store.
#include <map>
#include <ostream>

#include "Jc2302TestSupport.h"

namespace jc2302_test {
namespace {

struct DecodeCase {
    const char* name;
    bool extended;
    const char* kind;
    Bytes reply;  // from station 1
    int buf;
    std::map<int, uint16_t> words;  // the WORD buffer afterwards, complete
};

class Decode : public Jc2302Test, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(Decode, StoresWords) {
    const auto& c = GetParam();
    void* port = MakePort(c.extended, {{.kind = c.kind, .buf = c.buf}});
    EXPECT_EQ(ReadWithReply(port, c.reply), VX_RESULT_DONE);
    EXPECT_EQ(host.Buffers().word, c.words);
}

Bytes Bits(size_t n, std::initializer_list<int> set) {
    Bytes b(n, 0);
    for (int bit : set) b[static_cast<size_t>(bit / 8)] |= static_cast<uint8_t>(1u << (bit % 8));
    return b;
}

const DecodeCase kDecodes[] = {
    // Stream bits 0 and 9 make value 0 = 513; bit 10 is bit 0 of value 1; bit
    // 255, the last, is bit 5 of value 25, the 6-bit last group.
    {"Relay26Groups", false, "RELAY", Reply(1, 0x21, Bits(32, {0, 9, 10, 255})), 0,
     [] {
         std::map<int, uint16_t> m;
         for (int k = 0; k < 26; ++k) m[k] = 0;
         m[0] = 513;
         m[1] = 1;
         m[25] = 32;
         return m;
     }()},
    {"GroupsAcrossBytes", false, "GROUP", Reply(1, 0x29, Bits(32, {7, 8, 19})), 0,
     [] {
         std::map<int, uint16_t> m;
         for (int k = 0; k < 26; ++k) m[k] = 0;
         m[0] = 128 + 256;
         m[1] = 512;
         return m;
     }()},
    {"ExtendedRelayTwoBytes", true, "RELAY", Reply(1, 0x21, {0xFF, 0x03}), 0, {{0, 1023}, {1, 0}}},
    {"SmartErrorLikeByteStored", false, "SMART", Reply(1, 0x35, {0x05}), 7, {{7, 5}}},
    {"DimOneBytePerValue", false, "DIM", Reply(1, 0x22, [] {
         Bytes b(64, 0);
         b[0] = 100;
         b[63] = 42;
         return b;
     }()), 0,
     [] {
         std::map<int, uint16_t> m;
         for (int k = 0; k < 64; ++k) m[k] = 0;
         m[0] = 100;
         m[63] = 42;
         return m;
     }()},
    {"PowerBytes", false, "POWER", Reply(1, 0x34, {0xFF, 0x00, 0xFF}), 0, {{0, 255}, {1, 0}, {2, 255}}},
    {"VoltOddByteIgnored", true, "VOLT", Reply(1, 0x35, {0x01, 0x02, 0x03}), 0, {{0, 0x0102}}},
    {"PhotoWords", false, "PHOTO", Reply(1, 0x25, {0x12, 0x34, 0xAB, 0xCD}), 0, {{0, 0x1234}, {1, 0xABCD}}},
    {"PhotoOneByteStoresNothing", false, "PHOTO", Reply(1, 0x25, {0x12, 0x34, 0xAB}), 0, {{0, 0x1234}}},
    {"EnergyWordsAreLow16", true, "ENERGY", Reply(1, 0x38, {0x00, 0x01, 0x11, 0x70, 0xFF}), 0, {{0, 0x1170}}},
    {"AddressWrapsAt65536", false, "POWER", Reply(1, 0x34, {0x00, 0xFF}), 65535, {{65535, 0}, {0, 255}}},
    {"MotionEmptyDataStoresNothing", true, "PHOTO", Reply(1, 0x25, {}), 0, {}},
};

INSTANTIATE_TEST_SUITE_P(Layouts, Decode, ::testing::ValuesIn(kDecodes),
                         [](const auto& info) { return std::string(info.param.name); });

// The longest reply, 255 data bytes, fills exactly the cells the plug-in
// tells a host a poll of the kind may store.
struct LongestCase {
    const char* kind;
    uint8_t command;  // extended mode: any reply but an 8-byte one is accepted
    unsigned values;
};

void PrintTo(const LongestCase& c, std::ostream* os) { *os << c.kind; }

class LongestReply : public Jc2302Test, public ::testing::WithParamInterface<LongestCase> {};

TEST_P(LongestReply, FillsTheCellsThePluginTells) {
    const LongestCase& c = GetParam();
    const Method method {.kind = c.kind, .size = 3, .buf = 100};
    void* port = MakePort(true, {method});
    ASSERT_EQ(ReadWithReply(port, Reply(1, c.command, Filled(255, 0x5A))), VX_RESULT_DONE);
    VxMethodCells cells {};
    host.Api().ProtocolGetMethodCells("1", vxtest::ScanMethodRecord(0, method).c_str(), &cells);
    const VxCells& word = cells.buffers[VX_BUFFER_WORD];
    EXPECT_EQ(word.first, 100u);
    EXPECT_EQ(word.count, c.values);
    EXPECT_EQ(word.upTo, 1);
    ASSERT_EQ(host.Buffers().word.size(), c.values);
    EXPECT_EQ(host.Buffers().word.begin()->first, 100);
    EXPECT_EQ(host.Buffers().word.rbegin()->first, 100 + static_cast<int>(c.values) - 1);
}

const LongestCase kLongest[] = {
    {"RELAY", 0x21, 204},  // 2040 bits in groups of 10
    {"DIM", 0x22, 255},
    {"VOLT", 0x35, 127},
    {"WATT", 0x37, 63},
};

INSTANTIATE_TEST_SUITE_P(Layouts, LongestReply, ::testing::ValuesIn(kLongest),
                         [](const auto& info) { return std::string(info.param.kind); });

// The value type of the method chooses the buffer; 32-bit values stay unsigned.
TEST_F(Jc2302Test, ValueTypeChoosesTheBuffer) {
    void* port = MakePort(true, {{.kind = "WATT", .buf = 10, .valueType = 2}, {.kind = "CURR", .buf = 20, .valueType = 1},
                                 {.kind = "ENERGY", .buf = 30, .valueType = 5}});
    EXPECT_EQ(ReadWithReply(port, Reply(1, 0x37, {0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 1, 0}), 0), VX_RESULT_DONE);
    EXPECT_EQ(host.Buffers().dword, (std::map<int, uint32_t> {{10, 0xFFFFFFFEu}, {11, 256}}));
    EXPECT_EQ(ReadWithReply(port, Reply(1, 0x36, {0x09, 0x29}), 1), VX_RESULT_DONE);
    EXPECT_EQ(host.Buffers().flt, (std::map<int, double> {{20, 2345.0}}));
    EXPECT_EQ(ReadWithReply(port, Reply(1, 0x38, {0xFF, 0xFF, 0xFF, 0xFF}), 2), VX_RESULT_DONE);
    EXPECT_EQ(host.Buffers().int64, (std::map<int, int64_t> {{30, 4294967295LL}}));
}

// A write issued while a read waits takes the exchange over.  Here it times
// out on its own limit (0 s, the read has 2 s), and its late answer reaches
// the read that goes on: not this read's reply, nothing stored.
TEST_F(Jc2302Test, WriteTakesAReadInProgressOver) {
    void* port = MakePort(false, {{.kind = "POWER", .buf = 0}}, 2, 0);
    unsigned char state = 0;
    ASSERT_EQ(host.ReadStep(port, &state, 0), VX_RESULT_CONTINUE);
    EXPECT_EQ(host.WriteWord(port, 1, 5, 1, "RELAY"), VX_RESULT_TIMEOUT);
    Bytes ack = Reply(1, 0x41, {0x00});
    host.QueueInput(kDevice, std::span<const uint8_t>(ack));
    EXPECT_EQ(host.ReadStep(port, &state, 0), VX_RESULT_BAD_REPLY);
    EXPECT_TRUE(host.Buffers().Empty());
}

}  // namespace
}  // namespace jc2302_test
