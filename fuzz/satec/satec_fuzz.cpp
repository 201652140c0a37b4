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

// Values one ASCII read of a kind stores: a fixed layout's count, or (0) the items
// asked for.  Kind texts are matched over the leading characters given, in this order.
struct KindSpan {
    const char* entry;
    size_t compare;
    int span;
};
constexpr KindSpan kSpans[] = {
    {"DATA", 4, 47},    {"SETUP", 5, 1},    {"STATUS", 6, 1}, {"VER", 3, 1},  {"DIRECT", 6, 0},
    {"AO", 2, 4},       {"ACH", 3, 4},      {"DI", 2, 2},     {"PULSE", 5, 3}, {"RTC", 3, 7},
    {"VARIABLE", 7, 0}, {"RELAY", 2, 0},    {"DEFINE", 6, 0}, {"MAP", 3, 0},  {"ALARM", 6, 0},
    {"COMM", 4, 0},     {"OPTION", 6, 0},   {"ESR", 3, 0},    {"ASR", 3, 0},
};
constexpr int kMeasurementBlock = 47;  // every other kind text reads the measurement block

// A Modbus read stores the registers asked for; an ASCII read its layout or the items asked for.
int StoreSpan(std::string_view option, const vxfuzz::MethodConfig& m) {
    if (IsModbus(option)) return m.readSize;
    for (const KindSpan& k : kSpans)
        if (strncasecmp(m.kind.c_str(), k.entry, k.compare) == 0) return k.span != 0 ? k.span : m.readSize;
    return kMeasurementBlock;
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
