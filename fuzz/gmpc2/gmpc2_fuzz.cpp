// Fuzz target of gmpc2_driver: the link frame and every device module.  The
// plug-in reads the host product's settings under $HOME and report files under
// the project directory, and deletes some: the target runs with a HOME of its own.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Harness.h"

namespace {

constexpr const char* kOptions[] = {""};
constexpr const char* kReadKinds[] = {"uRTU",     "uRTU2",  "GIPAM",   "GIMAC3", "IMC2",  "PAM2000", "WDC3000",
                                      "PAM2200F", "PAM2200T", "GIMAC4", "PAM115N", "PAM115FI", "DPR", "GIMAC2P",
                                      "other"};
constexpr const char* kWriteKinds[] = {"uRTU",     "uRTU2",  "GIPAM",   "GIMAC3", "IMC2",  "PAM2000", "WDC3000",
                                       "PAM2200F", "PAM2200T", "GIMAC4", "PAM115N", "PAM115FI", "DPR", "GIMAC2P",
                                       "other"};
constexpr int kResults[] = {1, 2, 1000, 1001, 2003, 2006, 2007};

// The modules' layouts reach far from the buffer address; only the port and the
// moment of the stores are checked.
int StoreSpan(std::string_view, const vxfuzz::MethodConfig&) { return 0x10000; }

// Length byte (bytes from 4 to the last data byte) and SUM8 of bytes 2 .. n - 2
// of an answer starting with FFh 00h.
void Seal(std::string_view, vxfuzz::Bytes& a) {
    size_t n = a.size();
    if (n < 6 || a[0] != 0xFF || a[1] != 0x00) return;
    if (n - 5 <= 255) a[3] = static_cast<uint8_t>(n - 5);
    uint8_t sum = 0;
    for (size_t k = 2; k + 1 < n; ++k) sum = static_cast<uint8_t>(sum + a[k]);
    a[n - 1] = sum;
}

// Select and execute, and a setting page read before its write.
const vxfuzz::Target kGmpc2 {"gmpc2", kOptions, kReadKinds, kWriteKinds, kResults, 4, false, true, true, StoreSpan, Seal};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static char home[] = "/tmp/vxfuzz-gmpc2-XXXXXX";
    if (mkdtemp(home) == nullptr) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
    });
    setenv("HOME", home, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return vxfuzz::RunInput(kGmpc2, {data, size});
}
