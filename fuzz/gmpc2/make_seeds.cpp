// Writes the seed corpus of the gmpc2_driver fuzz target: a port with a method of
// every device kind, each polled once with an answer frame of its station, and a
// bit and a word write of a few kinds.  The answers are marked to be sealed, so
// the fuzzer's changes keep a valid length byte and checksum.
//   make_gmpc2_seeds <folder>
#include <string>
#include <vector>

#include "SeedWriter.h"

namespace {

using vxfuzz::Bytes;
using vxfuzz::SeedWriter;

constexpr uint8_t kStation = 1;
const std::vector<std::string> kKinds = {"uRTU",     "uRTU2",    "GIPAM",  "GIMAC3",  "IMC2",     "PAM2000", "WDC3000",
                                         "PAM2200F", "PAM2200T", "GIMAC4", "PAM115N", "PAM115FI", "DPR",     "GIMAC2P"};

// FFh 00h, station, length, command, data, checksum (filled in when sealed).
Bytes Frame(uint8_t command, size_t dataBytes) {
    Bytes b {0xFF, 0x00, kStation, 0, command};
    for (size_t k = 0; k < dataBytes; ++k) b.push_back(static_cast<uint8_t>(k));
    b.push_back(0);
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path dir = vxfuzz::SeedFolder(argc, argv);
    if (dir.empty()) return 2;
    for (size_t half = 0; half < 2; ++half) {
        SeedWriter seed("", 2, 2, 7);
        for (size_t k = 0; k < 7; ++k) seed.Method(0, kStation, kKinds[7 * half + k], 0, static_cast<uint16_t>(100 * k), 8);
        for (size_t k = 0; k < 7; ++k) seed.Answer(Frame(0x10, 40)).Poll(static_cast<int>(k));
        seed.Describe(0);
        seed.Save(dir / ("kinds-" + std::to_string(half)));
    }
    {
        SeedWriter seed("", 1, 1, 1);
        seed.Method(0, kStation, "GIPAM", 0, 0, 8);
        seed.Answer(Frame(0x20, 2)).Answer(Frame(0x21, 2)).WriteBit(kStation, 1, 1, "GIPAM");
        seed.Answer(Frame(0x30, 2)).Answer(Frame(0x31, 2)).WriteWord(kStation, 1, 5, "GIMAC4");
        seed.Save(dir / "writes");
    }
    return 0;
}
