// Writes the seed corpus of the mag910_driver fuzz target: each seed configures a
// port, then polls its methods and writes with the answers the flow-meter
// simulator gives to the requests the plug-in sends.
//   make_mag910_seeds <folder>
#include <string>
#include <vector>

#include "SeedWriter.h"
#include "SimAnswer.h"
#include "mag910_meter.h"

namespace {

using vxfuzz::Bytes;
using vxfuzz::SeedWriter;

constexpr int kStation = 1;

Bytes Line(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Answer(vxsim::Model& model, const std::string& request) { return vxfuzz::ModelAnswer(model, Line(request)); }

// One seed of reads: the commands as methods, then a poll of each.
void Reads(const std::filesystem::path& dir, const char* name, bool noStation, const std::vector<std::string>& kinds) {
    vxsim::mag910::Meter model(kStation, noStation, true);
    SeedWriter seed(noStation ? "1" : "", 2, 2, static_cast<int>(kinds.size()));
    for (size_t k = 0; k < kinds.size(); ++k)
        seed.Method(0, kStation, kinds[k], 0, static_cast<uint16_t>(20 * k), 1);
    for (size_t k = 0; k < kinds.size(); ++k) {
        seed.Answer(Answer(model, std::string(noStation ? "#" : "#01") + kinds[k] + "?\r"));
        seed.Poll(static_cast<int>(k));
    }
    seed.Describe(0);
    seed.Save(dir / name);
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path dir = vxfuzz::SeedFolder(argc, argv);
    if (dir.empty()) return 2;

    Reads(dir, "station-values", false, {"IDN", "SCM", "SCO", "RFL", "RVO", "FFU", "IT"});
    Reads(dir, "station-layouts", false, {"FTM", "FDT", "RMX", "RMN", "ISR"});
    Reads(dir, "no-station", true, {"RFL", "FDT", "RMX", "ISR", "DST"});
    {
        vxsim::mag910::Meter model(kStation, false, true);
        SeedWriter seed("", 2, 2, 1);
        seed.Method(0, kStation, "RFL", 0, 0, 1);
        seed.Answer(Answer(model, "#01SCO1.500000\r")).WriteWord(kStation, 0, 1.5, "SCO");
        seed.Answer(Answer(model, "#01SCM2\r")).WriteWord(kStation, 0, 2.9, "SCM");
        seed.Answer(Answer(model, "#01FFUm3/h\r")).WriteWord(kStation, 0, 0, "FFU.m3/h");
        seed.Answer(Answer(model, "#01CLRAV\r")).WriteBit(kStation, 0, 1, "CLRAV");
        seed.Answer(Answer(model, "#01DST5\r")).WriteBit(kStation, 0, 5, "DST");
        seed.WriteWord(kStation, 0, 1, "XYZ");
        seed.Save(dir / "station-writes");
    }
    return 0;
}
