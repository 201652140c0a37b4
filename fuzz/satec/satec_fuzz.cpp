// Fuzz target of satec_driver: both protocol forms, chosen by the option text.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <strings.h>

#include "Harness.h"

namespace {

constexpr const char* kOptions[] = {"", "1", "0", "2", "1,0", " 1", "65537", "x"};
constexpr const char* kReadKinds[] = {"DATA", "SETUP", "STATUS", "VER", "DIRECT", "AO", "ACH", "DI", "PULSE",
                                      "RTC", "VARIABLE", "RELAY", "DEFINE", "MAP", "ALARM", "COMM", "OPTION",
                                      "ESR", "ASR", "RESET", "alarms", "xyz"};
constexpr const char* kWriteKinds[] = {"SETUP", "CLEAR", "RESET", "DIRECT", "RELAY", "DI", "PULSE", "RTC",
                                       "VARIABLE", "DEFINE", "MAP", "ALARM", "COMM", "OPTION", "ASR", "ESR"};
constexpr int kResults[] = {1, 2, 1000, 1001, 2003, 2006};

// The first field of the option text as the plug-in reads it: 1 selects Modbus RTU.
bool IsModbus(std::string_view option) {
    std::string text(option);
    size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos) return false;
    std::string field = text.substr(start, text.find_first_of(",\r\n", start) - start).substr(0, 9);
    return (std::strtoll(field.c_str(), nullptr, 10) & 0xFFFF) == 1;
}

// What one ASCII read may store, written out from the meter protocol's reply
// table: the buffer addresses B .. B + n - 1 each reply decoding fills.
// The measurement block, field groups as the protocol lays them out: first reply
// byte, field width, fields.  The groups follow each other from byte 7 to byte 243.
struct FieldGroup {
    int first;
    int width;
    int fields;
};
constexpr FieldGroup kMeasurementBlock[] = {
    {7, 4, 3},   {19, 5, 3},  {34, 6, 3},  {52, 4, 3},   {64, 6, 1},  {70, 4, 1},   {74, 6, 1},
    {80, 5, 1},  {85, 4, 1},  {89, 6, 11}, {155, 5, 3},  {170, 2, 1}, {172, 6, 2},  {184, 4, 6},
    {208, 8, 1}, {216, 6, 2}, {228, 4, 4},
};
constexpr int MeasurementFields() {
    int fields = 0, next = 7;
    for (const FieldGroup& g : kMeasurementBlock) {
        if (g.first != next) return -1;  // a gap or an overlap: the figures above are wrong
        next += g.width * g.fields;
        fields += g.fields;
    }
    return next == 244 ? fields : -1;
}
static_assert(MeasurementFields() == 47, "the measurement block is 47 fields over bytes 7 to 243");

enum class Decoding { Measurements, Setup, Status, Version, Clock, Inputs, Pulse, Channel, List };

// Addresses filled: setup value (bytes 14-19), status (hex byte at 15), version
// (bytes 7-9): one each; the clock: seven 2-character fields, bytes 7 to 20; DI:
// hex bytes at 7 and 9; PULSE: hex bytes at 7 and 9 and a hex word at 11; AO and
// ACH: a hex byte at 7 and hex double words at 9, 17 and 25.  A list holds the
// items the reply carries, and a reply carries no more than were asked for
// (0 here: the method's read size).
int Filled(Decoding d) {
    switch (d) {
        case Decoding::Measurements: return MeasurementFields();
        case Decoding::Setup: case Decoding::Status: case Decoding::Version: return 1;
        case Decoding::Clock: return (20 - 7 + 1) / 2;
        case Decoding::Inputs: return 2;
        case Decoding::Pulse: return 3;
        case Decoding::Channel: return 1 + 3;
        case Decoding::List: return 0;
    }
    return 0;
}

// The kind texts of the reads, as the protocol matches them: "DATA" (4 characters)
// and "SETUP" (5) first, then these in order, each over its leading characters,
// without regard to case; a text that matches none reads the measurement block.
struct KindText {
    const char* text;
    size_t compared;
    Decoding decoding;
};
constexpr KindText kKindTexts[] = {
    {"DATA", 4, Decoding::Measurements}, {"SETUP", 5, Decoding::Setup},   {"STATUS", 6, Decoding::Status},
    {"VER", 3, Decoding::Version},       {"DIRECT", 6, Decoding::List},   {"AO", 2, Decoding::Channel},
    {"ACH", 3, Decoding::Channel},       {"DI", 2, Decoding::Inputs},     {"PULSE", 5, Decoding::Pulse},
    {"RTC", 3, Decoding::Clock},         {"VARIABLE", 7, Decoding::List}, {"RELAY", 2, Decoding::List},
    {"DEFINE", 6, Decoding::List},       {"MAP", 3, Decoding::List},      {"ALARM", 6, Decoding::List},
    {"COMM", 4, Decoding::List},         {"OPTION", 6, Decoding::List},   {"ESR", 3, Decoding::List},
    {"ASR", 3, Decoding::List},
};

// A Modbus read stores the registers asked for; an ASCII read what its decoding fills.
int StoreSpan(std::string_view option, const vxfuzz::MethodConfig& m) {
    if (IsModbus(option)) return m.readSize;
    for (const KindText& k : kKindTexts)
        if (strncasecmp(m.kind.c_str(), k.text, k.compared) == 0) {
            int filled = Filled(k.decoding);
            return filled != 0 ? filled : m.readSize;
        }
    return Filled(Decoding::Measurements);
}

// An answer starting with "!" gets the ASCII frame's count and checksum character,
// any other the Modbus CRC in its last two bytes.
void Seal(std::string_view, vxfuzz::Bytes& a) {
    size_t n = a.size();
    if (n >= 10 && a[0] == '!') {
        if (n - 4 <= 999) {
            char count[4];
            std::snprintf(count, sizeof count, "%03zu", n - 4);
            for (int k = 0; k < 3; ++k) a[1 + k] = static_cast<uint8_t>(count[k]);
        }
        unsigned sum = 0;
        for (size_t k = 1; k + 3 < n; ++k) sum = (sum + a[k] + 65536 - 34) % 65536;
        a[n - 3] = static_cast<uint8_t>(sum % 92 + 34);
    } else if (n >= 4) {
        unsigned crc = 0xFFFF;
        for (size_t k = 0; k + 2 < n; ++k) {
            crc ^= a[k];
            for (int b = 0; b < 8; ++b) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
        }
        a[n - 2] = static_cast<uint8_t>(crc & 0xFF);
        a[n - 1] = static_cast<uint8_t>(crc >> 8);
    }
}

const vxfuzz::Target kSatec {"satec", kOptions, kReadKinds, kWriteKinds, kResults, 1, false, false, false, StoreSpan, Seal};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return vxfuzz::RunInput(kSatec, {data, size});
}
