// Decoding of replies into the host's buffers: every ASCII reply kind from a
// hand-made reply, and the Modbus registers through each value type.
#include <clocale>
#include <cstdlib>

#include "NeedLocale.h"
#include "SatecTestSupport.h"

namespace satec_test {
namespace {

using vxtest::BufferType;

constexpr int kBuf = 100;

// One value as the ASCII decoders store it: WORD, DWORD and FLOAT at one address.
struct Triple {
    int offset;
    uint16_t word;
    uint32_t dword;
    float flt;
};

void ExpectTriples(vxtest::Stores& stores, const std::vector<Triple>& want) {
    ASSERT_EQ(stores.log.size(), 3 * want.size());
    for (size_t k = 0; k < want.size(); ++k) {
        const Triple& t = want[k];
        int a = kBuf + t.offset;
        SCOPED_TRACE("buffer address " + std::to_string(a));
        // Stored in the order WORD, DWORD, FLOAT, address after address.
        EXPECT_EQ(stores.log[3 * k].type, BufferType::Word);
        EXPECT_EQ(stores.log[3 * k + 1].type, BufferType::DWord);
        EXPECT_EQ(stores.log[3 * k + 2].type, BufferType::Float);
        EXPECT_EQ(stores.log[3 * k].address, a);
        EXPECT_EQ(stores.word[a], t.word);
        EXPECT_EQ(stores.dword[a], t.dword);
        EXPECT_EQ(stores.flt[a], static_cast<double>(t.flt));
    }
}

struct AsciiDecodeCase {
    const char* name;
    const char* kind;
    char command;
    std::string data;  // reply bytes 7 .. n - 4
    std::vector<Triple> want;
};

class AsciiDecode : public SatecTest, public ::testing::WithParamInterface<AsciiDecodeCase> {};

TEST_P(AsciiDecode, StoresFields) {
    const auto& c = GetParam();
    void* port = MakePort(false, {{.kind = c.kind, .size = 3, .buf = kBuf}});
    EXPECT_EQ(ReadWithReply(port, AsciiReply(1, c.command, c.data)), VX_RESULT_DONE);
    EXPECT_EQ(host.RecvLineEnds(), 1);
    ExpectTriples(host.Buffers(), c.want);
}

const AsciiDecodeCase kAsciiDecodes[] = {
    // Decimal field at bytes 14-19, narrowed to single precision.
    {"Setup", "SETUP", '1', "W400000" " 123.4", {{0, 123, 123, 123.4f}}},
    {"SetupNegative", "SETUP", '1', "W400000" "  -1.5", {{0, 65535, 0xFFFFFFFF, -1.5f}}},
    {"SetupBlanksAreZero", "SETUP", '1', "W400000" "      ", {{0, 0, 0, 0.0f}}},
    {"SetupStopsAtJunk", "SETUP", '1', "W400000" "12x4.5", {{0, 12, 12, 12.0f}}},
    {"SetupHexTextIsNotANumber", "SETUP", '1', "W400000" "0x1A  ", {{0, 0, 0, 0.0f}}},
    // Hex byte at bytes 15-16.
    {"Status", "STATUS", '3', "00000000" "A5", {{0, 0xA5, 0xA5, 165.0f}}},
    {"Version", "VER", '9', "215", {{0, 215, 215, 215.0f}}},
    {"Clock", "RTC", 'S', "30152107092405",
     {{0, 30, 30, 30}, {1, 15, 15, 15}, {2, 21, 21, 21}, {3, 7, 7, 7}, {4, 9, 9, 9}, {5, 24, 24, 24}, {6, 5, 5, 5}}},
    {"DigitalInput", "DI", 'D', "0A" "FF", {{0, 10, 10, 10}, {1, 255, 255, 255}}},
    {"Pulse", "PULSE", 'G', "01" "02" "1234", {{0, 1, 1, 1}, {1, 2, 2, 2}, {2, 0x1234, 0x1234, 4660}}},
    // Hex double words pass through single precision: 16777217 becomes 16777216.
    {"AnalogOutput", "AO", 'B', "03" "000186A0" "01000001" "00000010",
     {{0, 3, 3, 3}, {1, 0x86A0, 100000, 100000}, {2, 0, 16777216, 16777216}, {3, 16, 16, 16}}},
    {"AnalogChannel", "ACH", 'C', "7F" "00000001" "00000002" "00000003",
     {{0, 127, 127, 127}, {1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 3, 3}}},
    // Lists: as many items as the reply's length holds, from byte 9.
    {"DoubleWordList", "DEFINE", 'A', "03" "00000001" "0000FFFF" "00011170",
     {{0, 1, 1, 1}, {1, 0xFFFF, 0xFFFF, 65535}, {2, 0x1170, 70000, 70000}}},
    {"DirectIsDoubleWordList", "DIRECT", 'A', "01" "00000102", {{0, 0x102, 0x102, 258}}},
    {"AlarmIsDoubleWordList", "ALARM", 'A', "01" "00000005", {{0, 5, 5, 5}}},
    {"WordList", "MAP", 'X', "02" "0001" "ABCD", {{0, 1, 1, 1}, {1, 0xABCD, 0xABCD, 43981}}},
    {"WordListDropsPartialItem", "RELAY", 'X', "02" "0001" "AB", {{0, 1, 1, 1}}},
    // A reply with more items than the three asked for stores the three only.
    {"ListStopsAtTheItemsAskedFor", "MAP", 'X', "05" "0001" "0002" "0003" "0004" "0005",
     {{0, 1, 1, 1}, {1, 2, 2, 2}, {2, 3, 3, 3}}},
    {"EsrIsWordList", "ESR", 'X', "01" "0010", {{0, 16, 16, 16}}},
    {"ByteList", "VARIABLE", 'X', "03" "01" "7F" "FF", {{0, 1, 1, 1}, {1, 127, 127, 127}, {2, 255, 255, 255}}},
    {"EmptyList", "COMM", 'X', "00", {}},
    // Byte 7 "X" marks an error reply only in replies longer than 11 bytes.
    {"ShortReplyWithXIsNoError", "VARIABLE", 'X', "X", {}},
};

INSTANTIATE_TEST_SUITE_P(Kinds, AsciiDecode, ::testing::ValuesIn(kAsciiDecodes),
                         [](const auto& info) { return std::string(info.param.name); });

// Field widths of the measurement block, in reply order from byte 7.
std::vector<int> MeasurementWidths() {
    std::vector<int> w;
    auto add = [&](int width, int count) { w.insert(w.end(), count, width); };
    add(4, 3), add(5, 3), add(6, 3), add(4, 3), add(6, 1), add(4, 1), add(6, 1), add(5, 1), add(4, 1);
    add(6, 11), add(5, 3), add(2, 1), add(6, 2), add(4, 6), add(8, 1), add(6, 2), add(4, 4);
    return w;
}

// Field k holds k + 1, right-aligned, with a few fields that test the number reader.
std::string MeasurementData(std::vector<Triple>& want) {
    std::vector<int> widths = MeasurementWidths();
    std::string data;
    for (int k = 0; k < static_cast<int>(widths.size()); ++k) {
        char field[16];
        std::snprintf(field, sizeof field, "%*d", widths[k], k + 1);
        Triple t {k, static_cast<uint16_t>(k + 1), static_cast<uint32_t>(k + 1), static_cast<float>(k + 1)};
        if (k == 0) std::snprintf(field, sizeof field, "-1.5"), t = {0, 65535, 0xFFFFFFFF, -1.5f};
        if (k == 31) std::snprintf(field, sizeof field, "  "), t = {31, 0, 0, 0.0f};
        if (k == 40) std::snprintf(field, sizeof field, "1.25e+02"), t = {40, 125, 125, 125.0f};
        if (k == 46) std::snprintf(field, sizeof field, "12.5"), t = {46, 12, 12, 12.5f};
        data += field;
        want.push_back(t);
    }
    return data;
}

TEST_F(SatecTest, MeasurementBlockStoresFortySevenFields) {
    std::vector<Triple> want;
    std::string data = MeasurementData(want);
    ASSERT_EQ(data.size(), 237u);  // bytes 7 .. 243
    for (const char* kind : {"DATA", "XYZ"}) {
        SCOPED_TRACE(kind);
        host.ClearRecords();
        void* port = MakePort(false, {{.kind = kind, .buf = kBuf}});
        EXPECT_EQ(ReadWithReply(port, AsciiReply(1, '0', data)), VX_RESULT_DONE);
        ExpectTriples(host.Buffers(), want);
    }
}

// Switches the process to a locale for one test and back.
class LocaleSwitch {
public:
    explicit LocaleSwitch(const char* name) : before_(setlocale(LC_ALL, nullptr)) {
        ok_ = setlocale(LC_ALL, name) != nullptr;
    }
    ~LocaleSwitch() { setlocale(LC_ALL, before_.c_str()); }
    bool Ok() const { return ok_; }

private:
    std::string before_;
    bool ok_ = false;
};

TEST_F(SatecTest, DecimalFieldsIgnoreTheProcessLocale) {
    VX_REQUIRE_LOCALE("de_DE.UTF-8");
    LocaleSwitch german("de_DE.UTF-8");
    // Reading: "12.5" is twelve and a half, not twelve.
    void* port = MakePort(false, {{.kind = "SETUP", .buf = kBuf}});
    EXPECT_EQ(ReadWithReply(port, AsciiReply(1, '1', "W400000" "  12.5")), VX_RESULT_DONE);
    EXPECT_EQ(host.Buffers().flt[kBuf], 12.5);
    // Writing: the U14 value goes out with a point.
    AcknowledgeWrites();
    EXPECT_EQ(host.WriteWord(port, 1, 1, 5.26, "SETUP"), VX_RESULT_DONE);
    EXPECT_EQ(Text(host.Sent().at(1).bytes), AsciiFrame("01901" "2" "U14" "0000" "0005.3"));
}

// A reply one byte short of its kind's layout stores nothing: those bytes did not arrive.
struct ShortCase {
    const char* kind;
    char command;
    int dataLength;  // one less than the layout needs
};

class AsciiShortReply : public SatecTest, public ::testing::WithParamInterface<ShortCase> {};

TEST_P(AsciiShortReply, IsRejectedWithoutStores) {
    const auto& c = GetParam();
    void* port = MakePort(false, {{.kind = c.kind, .buf = kBuf}});
    // An earlier, longer reply leaves its bytes in the receive buffer.
    std::string full(c.dataLength + 1, '1');
    ASSERT_EQ(ReadWithReply(port, AsciiReply(1, c.command, full)), VX_RESULT_DONE);
    host.ClearRecords();
    EXPECT_EQ(ReadWithReply(port, AsciiReply(1, c.command, std::string(c.dataLength, '1'))), VX_RESULT_BAD_REPLY);
    EXPECT_TRUE(host.Buffers().Empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, AsciiShortReply,
                         ::testing::Values(ShortCase {"DATA", '0', 236}, ShortCase {"SETUP", '1', 12},
                                           ShortCase {"STATUS", '3', 9}, ShortCase {"VER", '9', 2},
                                           ShortCase {"RTC", 'S', 13}, ShortCase {"DI", 'D', 3},
                                           ShortCase {"PULSE", 'G', 7}, ShortCase {"AO", 'B', 25},
                                           ShortCase {"ACH", 'C', 25}),
                         [](const auto& info) { return std::string(info.param.kind); });

struct ModbusTypeCase {
    const char* name;
    int valueType;
    BufferType buffer;
    const char* first;   // register 0001h as stored
    const char* second;  // register FFFFh as stored
};

// The value stored at an address of one buffer, as text.
std::string Stored(vxtest::Stores& s, BufferType type, int a) {
    char text[64];
    switch (type) {
        case BufferType::Word: return std::to_string(s.word.at(a));
        case BufferType::DWord: return std::to_string(s.dword.at(a));
        case BufferType::Float: std::snprintf(text, sizeof text, "%g", s.flt.at(a)); return text;
        case BufferType::String: return s.str.at(a);
        case BufferType::Double: std::snprintf(text, sizeof text, "%g", s.dbl.at(a)); return text;
        case BufferType::Int64: return std::to_string(s.int64.at(a));
    }
    return {};
}

class ModbusDecode : public SatecTest, public ::testing::WithParamInterface<ModbusTypeCase> {};

TEST_P(ModbusDecode, StoresRegistersByValueType) {
    const auto& c = GetParam();
    void* port = MakePort(true, {{.kind = "DATA", .size = 2, .station = 7, .buf = kBuf, .valueType = c.valueType}});
    EXPECT_EQ(ReadWithReply(port, ModbusReadReply(7, {0x0001, 0xFFFF})), VX_RESULT_DONE);
    auto& s = host.Buffers();
    ASSERT_EQ(s.log.size(), 2u);
    EXPECT_EQ(s.log[0].type, c.buffer);
    EXPECT_EQ(s.log[0].address, kBuf);
    EXPECT_EQ(s.log[1].address, kBuf + 1);
    EXPECT_EQ(Stored(s, c.buffer, kBuf), c.first);
    EXPECT_EQ(Stored(s, c.buffer, kBuf + 1), c.second);
}

INSTANTIATE_TEST_SUITE_P(ValueTypes, ModbusDecode,
                         ::testing::Values(ModbusTypeCase {"Word", 0, BufferType::Word, "1", "65535"},
                                           ModbusTypeCase {"Float", 1, BufferType::Float, "1", "65535"},
                                           ModbusTypeCase {"DWord", 2, BufferType::DWord, "1", "65535"},
                                           ModbusTypeCase {"String", 3, BufferType::String, "1.000000",
                                                           "65535.000000"},
                                           ModbusTypeCase {"Double", 4, BufferType::Double, "1", "65535"},
                                           ModbusTypeCase {"Int64", 5, BufferType::Int64, "1", "65535"},
                                           ModbusTypeCase {"OtherIsWord", 9, BufferType::Word, "1", "65535"},
                                           ModbusTypeCase {"NegativeIsWord", -1, BufferType::Word, "1", "65535"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SatecTest, AsciiReplyArrivesInPieces) {
    void* port = MakePort(false, {{.kind = "VER", .buf = kBuf}});
    std::string reply = AsciiReply(1, '9', "215");
    unsigned char state = 0;
    ASSERT_EQ(host.ReadStep(port, &state, 0), VX_RESULT_CONTINUE);
    // The header, then the rest once its count is known.
    host.QueueInput(kDevice, reply.substr(0, 3));
    EXPECT_EQ(host.ReadStep(port, &state, 0), VX_RESULT_CONTINUE);
    host.QueueInput(kDevice, reply.substr(3, 5));
    EXPECT_EQ(host.ReadStep(port, &state, 0), VX_RESULT_CONTINUE);
    host.QueueInput(kDevice, reply.substr(8) + "trailing");
    EXPECT_EQ(host.ReadStep(port, &state, 0), VX_RESULT_DONE);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(host.Buffers().word[kBuf], 215);
    EXPECT_EQ(host.PendingInput(kDevice), 8u);  // nothing read past the frame
}

TEST_F(SatecTest, ModbusWaitsForTheWholeRegisterBlock) {
    // DIRECT is not limited: 200 registers make a reply of 405 bytes.
    void* port = MakePort(true, {{.kind = "DIRECT", .size = 200, .buf = 0}});
    std::vector<uint16_t> registers(200);
    for (int k = 0; k < 200; ++k) registers[k] = static_cast<uint16_t>(k * 300);
    Bytes reply = ModbusReadReply(1, registers);
    ASSERT_EQ(reply.size(), 405u);
    unsigned char state = 0;
    ASSERT_EQ(host.ReadStep(port, &state, 0), VX_RESULT_CONTINUE);
    host.QueueInput(kDevice, std::span<const uint8_t>(reply.data(), 404));
    EXPECT_EQ(host.ReadStep(port, &state, 0), VX_RESULT_CONTINUE);
    EXPECT_TRUE(host.Buffers().Empty());
    host.QueueInput(kDevice, std::span<const uint8_t>(reply.data() + 404, 1));
    EXPECT_EQ(host.ReadStep(port, &state, 0), VX_RESULT_DONE);
    EXPECT_EQ(host.Buffers().word.size(), 200u);
    EXPECT_EQ(host.Buffers().word[199], static_cast<uint16_t>(199 * 300));
}

}  // namespace
}  // namespace satec_test
