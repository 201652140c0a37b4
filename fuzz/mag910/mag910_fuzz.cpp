// Fuzz target of mag910_driver: station mode and no-station mode, chosen by the option text.
#include "Harness.h"

namespace {

constexpr const char* kOptions[] = {"", "0", "1", "2", "0,1", " 1", "65536", "x"};
constexpr const char* kReadKinds[] = {
    "IDN", "SCM", "SFM", "SPM", "SSM", "SIM", "SCO", "SFO", "SPO", "SIO", "SPT", "SFC", "SFF", "SF1",
    "SF2", "SHY", "FFS", "FVS", "FFR", "FVR", "FFU", "FVU", "FFC", "FVC", "FFD", "FLF", "FTC", "FIS",
    "FCE", "FTM", "FDT", "RFL", "RVO", "RVP", "RVN", "RVA", "RMX", "RMN", "RDN", "RQN", "RCE", "DST",
    "DNR", "DPC", "DRT", "IT",  "ISR", "ITX", "ccc", "rmx"};
constexpr const char* kWriteKinds[] = {
    "CLRAV", "CLRMM", "DCLR", "SCM", "SFM", "SPM", "SSM", "SIM", "SCO", "SFO", "SPO", "SIO", "SPT", "SFC",
    "SFF", "SF1", "SF2", "SHY", "FFS", "FVS", "FFR", "FVR", "FFU", "FVU", "FFC", "FVC", "FFD", "FLF",
    "FTC", "FIS", "FCE", "FTM", "FDT", "DST", "WEP", "FFU.m3/h", "FVU.GALLONS", "FFU.", "XYZ"};
// 2006: the frame's refusal of a scan-method index outside the table.
constexpr int kResults[] = {1, 2, 1001, 2003, 2006, 2007};

// One value, a time, a date, a value with its time stamp (six), or a list of ten.
int StoreSpan(std::string_view, const vxfuzz::MethodConfig&) { return 10; }

const vxfuzz::Target kMag910 {"mag910", kOptions, kReadKinds, kWriteKinds, kResults, 1, false, false, false, StoreSpan, nullptr};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return vxfuzz::RunInput(kMag910, {data, size});
}
