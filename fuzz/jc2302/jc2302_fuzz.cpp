// Fuzz target of jc2302_driver: normal and extended mode, chosen by the option text;
// the driver's own block write of the MOTION table.
#include "Harness.h"

namespace {

constexpr const char* kOptions[] = {"", "1", "0", "2", "1,0", " 1", "65537", "x"};
constexpr const char* kReadKinds[] = {"RELAY", "DIM",  "GROUP", "PATTERN", "SCENE", "EVENT", "POWER", "SMART",
                                      "VOLT",  "CURR", "ENERGY", "PHOTO",  "WATT",  "MOTION", "LAMP", "relays"};
constexpr const char* kWriteKinds[] = {"RELAY", "DIM", "GROUP", "PATTERN", "SCENE", "POWER", "SMART", "MOTION", "LAMP"};
constexpr int kResults[] = {1, 2, 1000, 1001, 2003, 2006, 2007};

// Reads carry no count: a reply stores as many values as its data bytes give,
// at most ten bits each from a reply that fills the 3000-byte receive buffer.
int StoreSpan(std::string_view, const vxfuzz::MethodConfig&) { return 2400; }

// Data length (byte 4) and XOR block check of an answer starting with STX.
void Seal(std::string_view, vxfuzz::Bytes& a) {
    size_t n = a.size();
    if (n < 7 || a[0] != 0x02) return;
    if (n - 7 <= 255) a[4] = static_cast<uint8_t>(n - 7);
    uint8_t bcc = 0;
    for (size_t k = 1; k + 2 < n; ++k) bcc ^= a[k];
    a[n - 2] = bcc;
}

const vxfuzz::Target kJc2302 {"jc2302", kOptions, kReadKinds, kWriteKinds, kResults, 1, false, false, false, StoreSpan, Seal};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return vxfuzz::RunInput(kJc2302, {data, size});
}
