// Writes the seed corpus of the satec_driver fuzz target: each seed configures a
// port, then polls its methods and writes with the answers the meter simulator
// gives to the requests the plug-in sends.
//   make_satec_seeds <folder>
#include <string>
#include <vector>

#include "SeedWriter.h"
#include "SimAnswer.h"
#include "checksum.h"
#include "satec_ascii.h"
#include "satec_meter.h"
#include "satec_modbus.h"

namespace {

using vxfuzz::Bytes;
using vxfuzz::SeedWriter;
namespace sat = vxsim::satec;

constexpr int kStation = 1;

Bytes Answer(vxsim::Model& model, const Bytes& request) { return vxfuzz::ModelAnswer(model, request); }

// One read seen from both sides: kind, address and size configure the method, command and data
// form the request the model answers. The hex digits of data often repeat the address and size, so
// they must change together: DIRECT at 100h with size 4 goes with "010004".
struct AsciiCase {
    const char* kind;
    uint32_t address;
    uint16_t size;
    char command;
    const char* data;
};

// One seed per group of ASCII reads: the methods, then a poll of each.
void AsciiReads(const std::filesystem::path& dir, const char* name, const std::vector<AsciiCase>& cases) {
    // The meter comes first because the protocol form that answers the requests is built on it.
    sat::Meter meter(true);
    sat::AsciiForm model(meter, kStation);
    SeedWriter seed("", 2, 2, static_cast<int>(cases.size()));
    for (size_t k = 0; k < cases.size(); ++k)
        seed.Method(0, kStation, cases[k].kind, cases[k].address, static_cast<uint16_t>(100 * k), cases[k].size);
    for (size_t k = 0; k < cases.size(); ++k) {
        seed.Answer(Answer(model, sat::AsciiForm::frame(kStation, cases[k].command, cases[k].data)));
        seed.Poll(static_cast<int>(k));
    }
    seed.Describe(0);
    seed.Save(dir / name);
}

// The last parameter is a register count for function 3 and the value to store for function 6.
// Both words go high byte first and the CRC is added last, over the finished bytes: (3, 0x0100,
// 10) gives 01 03 01 00 00 0A and then the CRC.
Bytes ModbusRequest(uint8_t function, uint16_t first, uint16_t second) {
    Bytes b {kStation, function, static_cast<uint8_t>(first >> 8), static_cast<uint8_t>(first),
             static_cast<uint8_t>(second >> 8), static_cast<uint8_t>(second)};
    vxsim::appendCrc16(b);
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path dir = vxfuzz::SeedFolder(argc, argv);
    // Status 2 means no folder to write to. A request the model leaves unanswered ends the program
    // with status 1 inside ModelAnswer, and seeds saved before it stay on disk.
    if (dir.empty()) return 2;

    AsciiReads(dir, "ascii-block-status", {{"DATA", 0, 1, '0', ""}, {"SETUP", 1, 1, '1', "U14"},
                                           {"STATUS", 0, 1, '3', ""}, {"VER", 0, 1, '9', ""},
                                           {"RTC", 0, 7, 'S', ""}});
    AsciiReads(dir, "ascii-channels", {{"DI", 0, 2, 'D', "00"}, {"PULSE", 1, 3, 'G', "01"},
                                       {"AO", 0, 4, 'B', "00"}, {"ACH", 2, 4, 'C', "02"}});
    // These requests hold four hex digits of item number and two of count. Address 0 of a list
    // kind falls on that kind's own base: RELAY on 8400h, DEFINE on 8000h, MAP on 8100h.
    AsciiReads(dir, "ascii-lists", {{"DIRECT", 0x100, 4, 'A', "010004"}, {"VARIABLE", 0x0A00, 4, 'X', "0A0004"},
                                    {"RELAY", 0, 2, 'X', "840002"}, {"DEFINE", 0, 4, 'A', "800004"},
                                    {"MAP", 0, 4, 'X', "810004"}, {"ALARM", 0, 4, 'A', "820004"},
                                    {"COMM", 0, 5, 'X', "850005"}, {"ESR", 0, 4, 'X', "7D0004"}});
    // An error reply: an item the meter does not have.
    AsciiReads(dir, "ascii-error", {{"DIRECT", 0x7000, 2, 'A', "700002"}});

    {
        sat::Meter meter(true);
        sat::AsciiForm model(meter, kStation);
        SeedWriter seed("", 2, 2, 1);
        seed.Method(0, kStation, "DATA", 0, 0, 1);
        // The value 100 stands at the end in decimal digits; the requests for RELAY, DEFINE and
        // PULSE below carry theirs in hex.
        seed.Answer(Answer(model, sat::AsciiForm::frame(kStation, '2', "I170000000100"))).WriteWord(kStation, 2, 100, "SETUP");
        seed.Answer(Answer(model, sat::AsciiForm::frame(kStation, 'd', "0001"))).WriteBit(kStation, 0, 1, "DI");
        seed.Answer(Answer(model, sat::AsciiForm::frame(kStation, 'x', "8400010001"))).WriteWord(kStation, 0, 1, "RELAY");
        // 70000 is 11170h, which needs more than 16 bits, so the value takes eight digits after
        // item 8005h.
        seed.Answer(Answer(model, sat::AsciiForm::frame(kStation, 'a', "800500011170"))).WriteWord(kStation, 5, 70000, "DEFINE");
        // The request is built from address 01, the last argument 02, and the value 16 as 0010h.
        seed.Answer(Answer(model, sat::AsciiForm::frame(kStation, 'g', "01020010"))).WriteWord(kStation, 1, 16, "PULSE", 2);
        seed.Save(dir / "ascii-writes");
    }
    {
        sat::Meter meter(true);
        sat::ModbusForm model(meter, kStation);
        // The option text "1" selects Modbus RTU, and the last argument matches the four methods
        // added below.
        SeedWriter seed("1", 2, 2, 4);
        seed.Method(0, kStation, "DATA", 0, 0, 10).Method(2, kStation, "VER", 0, 100, 1);
        seed.Method(1, kStation, "MAP", 4, 200, 8).Method(5, kStation, "RTC", 0, 300, 7);
        // Polls count the methods in the order they were added, not by the first argument of
        // Method: poll 1 is VER. Each request asks for as many registers as its method's size.
        seed.Answer(Answer(model, ModbusRequest(3, 0x0100, 10))).Poll(0);
        seed.Answer(Answer(model, ModbusRequest(3, 0x0A05, 1))).Poll(1);
        seed.Answer(Answer(model, ModbusRequest(3, 0x0078 + 4, 8))).Poll(2);
        seed.Answer(Answer(model, ModbusRequest(3, 0x1100, 7))).Poll(3);
        seed.Describe(2);
        seed.Save(dir / "modbus-reads");
    }
    {
        sat::Meter meter(true);
        sat::ModbusForm model(meter, kStation);
        SeedWriter seed("1", 2, 2, 1);
        seed.Method(0, kStation, "DIRECT", 0x2000, 0, 2);
        // A register the meter does not have: exception 02.
        seed.Answer(Answer(model, ModbusRequest(3, 0x2000, 2))).Poll(0);
        seed.Answer(Answer(model, ModbusRequest(6, 0x0902, 5))).WriteWord(kStation, 2, 5, "SETUP");
        seed.Answer(Answer(model, ModbusRequest(6, 0x0CAC, 1))).WriteBit(kStation, 0, 1, "RELAY");
        // No answer is added for this write, unlike the two before it.
        seed.WriteWord(kStation, 0x11, 1, "SETUP");
        seed.Save(dir / "modbus-writes");
    }
    return 0;
}
