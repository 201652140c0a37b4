// The SATEC RPT091 meter model in memory, in both forms, over one shared meter.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "checksum.h"
#include "satec_ascii.h"
#include "satec_modbus.h"

namespace vxsim::satec {
namespace {

class Satec : public ::testing::Test {
protected:
    Meter meter{true};
    ModbusForm modbus{meter, 1};
    AsciiForm ascii{meter, 1};

    static Bytes rtu(std::initializer_list<std::uint8_t> head) {
        Bytes b(head);
        appendCrc16(b);
        return b;
    }
    static Bytes read3(std::uint8_t station, std::uint16_t reg, std::uint16_t count) {
        return rtu({station, 3, std::uint8_t(reg >> 8), std::uint8_t(reg), std::uint8_t(count >> 8), std::uint8_t(count)});
    }
    static Bytes write6(std::uint16_t reg, std::uint16_t value) {
        return rtu({1, 6, std::uint8_t(reg >> 8), std::uint8_t(reg), std::uint8_t(value >> 8), std::uint8_t(value)});
    }
    std::optional<Bytes> askModbus(const Bytes& request) { return ask(modbus, request); }
    static std::optional<Bytes> ask(Model& m, const Bytes& request) {
        auto done = m.receive(request);
        if (done.size() != 1) return std::nullopt;
        return done[0].answer;
    }
    // Register values of a function 3 reply.
    static std::vector<std::uint16_t> registers(const Bytes& reply) {
        std::vector<std::uint16_t> v;
        for (std::size_t i = 3; i + 3 < reply.size(); i += 2) v.push_back(std::uint16_t(reply[i] << 8 | reply[i + 1]));
        return v;
    }

    // Sends an ASCII request and returns the reply text, checking its frame on the way:
    // "!", count = n - 4, station "01", the command echoed, checksum, CR LF.
    std::string askAscii(char command, const std::string& data, AsciiForm* form = nullptr) {
        auto reply = ask(form ? *form : ascii, AsciiForm::frame(1, command, data));
        if (!reply) return "(none)";
        std::string r(reply->begin(), reply->end());
        std::size_t n = r.size();
        EXPECT_GE(n, 10u);
        EXPECT_EQ(r[0], '!');
        EXPECT_EQ(std::atoi(r.substr(1, 3).c_str()), static_cast<int>(n) - 4);
        EXPECT_EQ(r.substr(4, 2), "01");
        EXPECT_EQ(r[6], command);
        EXPECT_EQ(r.substr(n - 2), "\r\n");
        EXPECT_EQ(r[n - 3], asciiChecksum(ByteView(*reply).subspan(1, n - 4)));
        return r;
    }
};

TEST_F(Satec, ModbusReadsMeasurementsAndWritesEcho) {
    auto reply = askModbus(read3(1, 0x0100, 53));
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->size(), 2u * 53 + 5);
    EXPECT_EQ((*reply)[2], 106);
    EXPECT_TRUE(crc16Matches(*reply));
    auto regs = registers(*reply);
    EXPECT_EQ(regs[0], 2300);                 // V1 = 230.0 V in tenths
    EXPECT_NEAR(regs[16], 5000, 10);          // 50.00 Hz in hundredths
    EXPECT_EQ(regs[52], 15);                  // demand interval

    Bytes w = write6(0x090A, 1234);
    EXPECT_EQ(askModbus(w), w);
    EXPECT_EQ(registers(*askModbus(read3(1, 0x090A, 1))), std::vector<std::uint16_t>{1234});

    // A long read in the DIRECT window: 200 registers, 405 bytes.
    auto direct = askModbus(read3(1, 0x0000, 200));
    ASSERT_TRUE(direct);
    EXPECT_EQ(direct->size(), 405u);
    EXPECT_TRUE(crc16Matches(*direct));
}

TEST_F(Satec, ModbusExceptionsAndSilence) {
    struct Case {
        Bytes request;
        std::uint8_t function;
        std::uint8_t code;
    } cases[] = {
        {read3(1, 0xF000, 1), 0x83, 0x02},    // no such register
        {read3(1, 0x0130, 10), 0x83, 0x02},   // runs past the measurement block
        {read3(1, 0x0100, 0), 0x83, 0x03},    // count 0
        {read3(1, 0x0900, 126), 0x83, 0x03},  // above 125 outside the DIRECT window
        {read3(1, 0x0000, 251), 0x83, 0x03},  // above the long-read limit
        {write6(0x0100, 1), 0x86, 0x02},      // measurements are read-only
        {write6(0x1102, 30), 0x86, 0x03},     // hour 30
        {rtu({1, 0x10, 0, 0, 0, 1, 2, 0, 0}), 0x90, 0x01},
    };
    for (const Case& c : cases) {
        auto r = askModbus(c.request);
        ASSERT_TRUE(r) << toHex(c.request);
        EXPECT_EQ(*r, rtu({1, c.function, c.code})) << toHex(c.request);
    }
    EXPECT_EQ(askModbus(read3(2, 0x0100, 1)), std::nullopt);  // another station
    Bytes bad = read3(1, 0x0100, 1);
    bad[7] ^= 1;
    EXPECT_TRUE(modbus.receive(bad).empty());  // bad CRC: no frame, no answer
}

// Reply byte positions of the measurement block, as the meter's documentation gives them.
struct BlockRun {
    int first, width, fields;
};
constexpr BlockRun kBlock[] = {{7, 4, 3},   {19, 5, 3},  {34, 6, 3},  {52, 4, 3},   {64, 6, 1},  {70, 4, 1},
                               {74, 6, 1},  {80, 5, 1},  {85, 4, 1},  {89, 6, 11},  {155, 5, 3}, {170, 2, 1},
                               {172, 6, 2}, {184, 4, 6}, {208, 8, 1}, {216, 6, 2},  {228, 4, 4}};

TEST_F(Satec, AsciiMeasurementBlockLayout) {
    std::string r = askAscii('0', "");
    ASSERT_EQ(r.size(), 247u);
    std::size_t field = 0;
    for (const BlockRun& run : kBlock) {
        for (int k = 0; k < run.fields; ++k, ++field) {
            std::string text = r.substr(static_cast<std::size_t>(run.first + k * run.width), static_cast<std::size_t>(run.width));
            double v = std::strtod(text.c_str(), nullptr);
            EXPECT_NEAR(v, meter.measurement(field), 0.06 * std::abs(meter.measurement(field)) + 0.01)
                << "field " << field << " '" << text << "'";
        }
    }
    EXPECT_EQ(field, 47u);
    EXPECT_EQ(r.substr(7, 4), " 230");
    EXPECT_EQ(r.substr(85, 4), "50.0");
}

TEST_F(Satec, AsciiReadLayouts) {
    struct Case {
        char command;
        std::string data;
        std::string reply;  // bytes 7 .. n-4
    } cases[] = {
        {'1', "U14", "U140000" "0230.0"},
        {'1', "Q53", "Q530000" "000300"},
        {'3', "", "0101010101"},
        {'9', "", "123"},
        {'S', "", "45301215032406"},  // Friday 15 March 2024 12:30:45
        {'D', "01", "0106"},
        {'G', "02", "0200012C"},
        {'B', "01", "01" "000002EE" "000003E8" "000004E2"},
        {'A', "820002", "02" "000003E8" "000003F2"},  // ALARM 0, 1
        {'A', "000302", "02" "00000103" "00000104"},  // DIRECT: registers 3, 4
        {'X', "810002", "02" "0100" "0101"},          // MAP
        {'X', "7D0003", "03" "0000" "0001" "0002"},   // ESR
        {'X', "0A0003", "03" "01" "01" "01"},         // VARIABLE: low bytes of 0A00h..
    };
    for (const Case& c : cases) {
        std::string r = askAscii(c.command, c.data);
        EXPECT_EQ(r.substr(7, r.size() - 10), c.reply) << c.command << c.data;
    }
}

TEST_F(Satec, AsciiErrorsAndSilence) {
    struct Case {
        char command;
        std::string data;
        char letter;
    } cases[] = {
        {'Z', "", 'M'},        // unknown command
        {'0', "12", 'M'},      // data where none belongs
        {'1', "Z99", 'P'},     // no such setup identifier
        {'A', "F00001", 'P'},  // no such address
        {'A', "820000", 'P'},  // count 0
        {'X', "81003E", 'P'},  // 62 items
        {'4', "3", 'P'},       // clear function 3
        {'T', "61000101012401", 'P'},
    };
    for (const Case& c : cases) {
        std::string r = askAscii(c.command, c.data);
        ASSERT_EQ(r.size(), 12u) << c.command << c.data;
        EXPECT_EQ(r.substr(7, 2), std::string("X") + c.letter) << c.command << c.data;
    }
    AsciiForm programming(meter, 1, true);
    EXPECT_EQ(askAscii('d', "0101", &programming).substr(7, 2), "XK");
    EXPECT_EQ(askAscii('3', "", &programming).substr(7, 10), "0101010101");

    Bytes bad = AsciiForm::frame(1, '0', "");
    bad[7] = bad[7] == '}' ? '"' : static_cast<std::uint8_t>(bad[7] + 1);
    EXPECT_EQ(ask(ascii, bad), std::nullopt);                           // wrong checksum
    EXPECT_EQ(ask(ascii, AsciiForm::frame(2, '0', "")), std::nullopt);  // another station
    AsciiForm station23(meter, 123);
    EXPECT_TRUE(ask(station23, AsciiForm::frame(23, '9', "")));
}

TEST_F(Satec, WritesShowInBothForms) {
    // ASCII writes, read back over Modbus.
    EXPECT_EQ(askAscii('2', "U140000" "0005.3").size(), 10u);  // acknowledged, no data
    EXPECT_EQ(registers(*askModbus(read3(1, 0x0901, 1)))[0], 53);
    askAscii('a', "8005" "00011170");
    EXPECT_EQ(askAscii('A', "800501").substr(9, 8), "00011170");
    EXPECT_EQ(registers(*askModbus(read3(1, 0x0005, 1)))[0], 0x1170);  // low 16 bits
    askAscii('x', "8102" "01" "BEEF");
    EXPECT_EQ(registers(*askModbus(read3(1, 0x007A, 1)))[0], 0xBEEF);
    askAscii('x', "0A01" "01" "2C");
    EXPECT_EQ(askAscii('3', "").substr(7, 2), "2C");
    askAscii('g', "01" "03" "1234");
    EXPECT_EQ(askAscii('G', "01").substr(7, 8), "01031234");
    askAscii('T', "00000102032507");  // 01:00:00, 2 March 2025; the weekday follows from the date
    EXPECT_EQ(askAscii('S', "").substr(7, 14), "00000102032501");

    // Modbus writes, read back in ASCII.
    askModbus(write6(0x0CDC + 2, 0x81));
    EXPECT_EQ(askAscii('D', "02").substr(7, 4), "0281");
    askModbus(write6(0x0908, 42));
    EXPECT_EQ(askAscii('1', "Q51").substr(14, 6), "000042");
    askModbus(write6(0x1101, 59));
    EXPECT_EQ(askAscii('S', "").substr(9, 2), "59");

    // Clearing the energy counters zeroes them in the block (frozen: no time passes).
    askAscii('4', "1");
    EXPECT_EQ(std::strtod(askAscii('0', "").substr(172, 6).c_str(), nullptr), 0.0);
    EXPECT_EQ(registers(*askModbus(read3(1, 0x0100 + 32, 1)))[0], 0);
}

TEST_F(Satec, FaultHooksChangeTheDataAndKeepOrBreakTheChecksum) {
    // ASCII: the last digit of the data changes, the checksum stays; sealed, it fits again.
    Bytes a = AsciiForm::frame(1, '9', "129");
    Bytes bad = ascii.corrupt(a);
    Bytes want = AsciiForm::frame(1, '9', "120");
    want[want.size() - 3] = a[a.size() - 3];
    EXPECT_EQ(bad, want);
    EXPECT_EQ(ascii.seal(bad), AsciiForm::frame(1, '9', "120"));
    EXPECT_EQ(ascii.foreign(a), AsciiForm::frame(2, '9', "129"));
    // Without data the checksum character itself is spoiled.
    Bytes ack = AsciiForm::frame(1, '2', "");
    EXPECT_NE(ascii.corrupt(ack), ack);
    EXPECT_EQ(ascii.seal(ascii.corrupt(ack)), ack);

    // Modbus: version 123 = 00 7B; its low byte changes (7Bh ^ 5Ah = 21h), the CRC stays.
    Bytes m = *askModbus(read3(1, 0x0A05, 1));
    Bytes c = modbus.corrupt(m);
    EXPECT_EQ(c, (Bytes{1, 3, 2, 0x00, 0x21, m[5], m[6]}));
    EXPECT_FALSE(crc16Matches(c));
    EXPECT_EQ(modbus.seal(c), rtu({1, 3, 2, 0x00, 0x21}));
    Bytes f = modbus.foreign(m);
    EXPECT_EQ(f[0], 2);
    EXPECT_TRUE(crc16Matches(f));
}

TEST_F(Satec, ChangingFrozenMeterMovesOnOneStepPerAnswer) {
    Meter stepping {true};
    ModbusForm form {stepping, 1};
    form.changeEveryAnswer();
    auto seconds = [&] { return registers(*ask(form, read3(1, 0x1100, 2))); };
    EXPECT_EQ(seconds(), (std::vector<std::uint16_t> {45, 30}));  // 12:30:45
    EXPECT_EQ(seconds(), (std::vector<std::uint16_t> {22, 31}));  // 37 s later
    EXPECT_NE(registers(*ask(form, read3(1, 0x0100, 1))), registers(*ask(form, read3(1, 0x0100, 1))));
    // Without it the frozen meter stands still.
    EXPECT_EQ(registers(*askModbus(read3(1, 0x1100, 1))), registers(*askModbus(read3(1, 0x1100, 1))));
}

}  // namespace
}  // namespace vxsim::satec
