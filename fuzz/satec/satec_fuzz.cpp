// Fuzz target of satec_driver: both protocol forms, chosen by the option text.
#include <cstdio>

#include "Harness.h"

namespace {

constexpr const char* kOptions[] = {"", "1", "0", "2", "1,0", " 1", "65537", "x"};
constexpr const char* kReadKinds[] = {"DATA", "SETUP", "STATUS", "VER", "DIRECT", "AO", "ACH", "DI", "PULSE",
                                      "RTC", "VARIABLE", "RELAY", "DEFINE", "MAP", "ALARM", "COMM", "OPTION",
                                      "ESR", "ASR", "RESET", "alarms", "xyz"};
constexpr const char* kWriteKinds[] = {"SETUP", "CLEAR", "RESET", "DIRECT", "RELAY", "DI", "PULSE", "RTC",
                                       "VARIABLE", "DEFINE", "MAP", "ALARM", "COMM", "OPTION", "ASR", "ESR"};
constexpr int kResults[] = {1, 2, 1000, 1001, 2003, 2006};

// A read stores at most the items it asked for, and the measurement block's 47 fields.
int StoreSpan(std::string_view, const vxfuzz::MethodConfig& m) { return m.readSize > 47 ? m.readSize : 47; }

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

const vxfuzz::Target kSatec {"satec", kOptions, kReadKinds, kWriteKinds, kResults, 1, false, StoreSpan, Seal};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return vxfuzz::RunInput(kSatec, {data, size});
}
