// Writes the seed corpus of the jc2302_driver fuzz target: each seed configures a
// port, then polls its methods and writes with the answers the controller
// simulator gives to the requests the plug-in sends.
//   make_jc2302_seeds <folder>
#include <vector>

#include "SeedWriter.h"
#include "SimAnswer.h"
#include "jc2302_controller.h"

namespace {

using vxfuzz::Bytes;
using vxfuzz::SeedWriter;
namespace jc = vxsim::jc2302;

constexpr uint8_t kStation = 1;

// STX, station, FBh, command, N, data, XOR check over bytes 1 .. N + 4, ETX.
Bytes Request(uint8_t command, const Bytes& data) {
    Bytes b {0x02, kStation, 0xFB, command, static_cast<uint8_t>(data.size())};
    for (uint8_t d : data) b.push_back(d);
    // The check leaves out STX and must be taken before ETX is added, or ETX would enter it. For
    // command 21h with the data byte 00h the frame is 02 01 FB 21 01 00, the check DAh, then 03.
    b.push_back(jc::xorCheck(vxsim::ByteView(b).subspan(1)));
    b.push_back(0x03);
    return b;
}

Bytes Answer(vxsim::Model& model, const Bytes& request) { return vxfuzz::ModelAnswer(model, request); }

// kind sets up the method to be polled, while command and data form the request put to the model.
// Nothing here checks that the two describe the same read, so change them as a pair.
struct ReadCase {
    const char* kind;
    uint8_t command;
    Bytes data;
};

void Reads(const std::filesystem::path& dir, const char* name, bool extended, const std::vector<ReadCase>& cases) {
    jc::Controller model(kStation, extended);
    SeedWriter seed(extended ? "1" : "", 2, 2, static_cast<int>(cases.size()));
    for (size_t k = 0; k < cases.size(); ++k)
        seed.Method(0, kStation, cases[k].kind, 0, static_cast<uint16_t>(300 * k), 1);
    // Poll k means the method added as number k above, counted from 0, and its answer is added
    // just before it.
    for (size_t k = 0; k < cases.size(); ++k)
        seed.Answer(Answer(model, Request(cases[k].command, cases[k].data))).Poll(static_cast<int>(k));
    seed.Describe(0);
    seed.Save(dir / name);
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path dir = vxfuzz::SeedFolder(argc, argv);
    if (dir.empty()) return 2;

    Reads(dir, "normal-reads", false,
          {{"RELAY", 0x21, {0}}, {"DIM", 0x22, {1, 0x40}}, {"GROUP", 0x29, {0}}, {"POWER", 0x34, {0}},
           {"VOLT", 0x36, {0}}, {"ENERGY", 0x38, {0}}, {"PHOTO", 0x25, {0}}, {"MOTION", 0x68, {0}}});
    // A command code can belong to another kind in extended mode: 36h reads VOLT in the normal
    // seed but CURR here, where VOLT uses 35h.
    Reads(dir, "extended-reads", true,
          {{"RELAY", 0x21, {0}}, {"SMART", 0x35, {0}}, {"VOLT", 0x35, {0}}, {"CURR", 0x36, {0}},
           {"WATT", 0x37, {0}}});
    {
        jc::Controller model(kStation, false);
        SeedWriter seed("", 2, 2, 1);
        seed.Method(0, kStation, "RELAY", 0, 0, 1);
        seed.Answer(Answer(model, Request(0x41, {0x05, 0xFF}))).WriteWord(kStation, 5, 1, "RELAY");
        // The request carries 50 for the written value 50.7, so the fraction is dropped.
        seed.Answer(Answer(model, Request(0x42, {0x01, 50}))).WriteWord(kStation, 0, 50.7, "DIM");
        seed.Answer(Answer(model, Request(0x54, {0xFF, 0xFF}))).WriteBit(kStation, 0, 1, "POWER");
        Bytes table(64);
        for (size_t k = 0; k < table.size(); ++k) table[k] = static_cast<uint8_t>(k);
        seed.Answer(Answer(model, Request(0x88, table))).WriteBlock(kStation, "MOTION", 64, 1, table);
        // This write is added without an answer. Its address, 300h, would not fit the single byte
        // that carries address 5 in the first request above.
        seed.WriteWord(kStation, 0x300, 1, "RELAY");
        seed.Save(dir / "normal-writes");
    }
    return 0;
}
