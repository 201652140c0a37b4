// Writes the seed corpus of the Sparkplug B face's fuzz target: commands as
// host applications send them, STATE messages, and commands with what is
// refused (a template, a data set, nested properties).
//   make_sparkplug_seeds <folder>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "ProtobufWire.h"
#include "payload.h"

namespace {

using namespace vxhost::sparkplug;

// Topic selectors of sparkplug_fuzz.cpp.
constexpr char kNcmd = 0, kDcmd = 1, kState = 2;

using namespace vxtest::wire;

std::string write(std::uint64_t alias, MetricType type, const Value& value) {
    PayloadOut p;
    p.timestamp = 1760000000000;
    p.seq = 0;
    MetricOut m;
    m.alias = alias;
    m.type = type;
    m.withDatatype = true;
    m.value = &value;
    p.metrics.push_back(m);
    return encodePayload(p);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sparkplug_seeds <folder>\n");
        return 2;
    }
    std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    auto seed = [&](const std::string& name, char topic, const std::string& payload) {
        std::ofstream(dir / name, std::ios::binary) << topic << '\0' << payload;
    };
    Value yes {true};
    PayloadOut rebirth;
    rebirth.timestamp = 1760000000000;
    MetricOut r;
    r.name = "Node Control/Rebirth";
    r.type = MetricType::Bool;
    r.value = &yes;
    rebirth.metrics.push_back(r);
    seed("ncmd-rebirth", kNcmd, encodePayload(rebirth));
    seed("ncmd-rebirth-alias", kNcmd, write(1, MetricType::Bool, yes));
    // Device A's aliases start at 5 (bdSeq, the rebirth control, three node metrics).
    seed("dcmd-bool", kDcmd, write(5, MetricType::Bool, Value {false}));
    seed("dcmd-int16", kDcmd, write(6, MetricType::Int16, Value {std::int64_t {-300}}));
    seed("dcmd-uint32", kDcmd, write(9, MetricType::UInt32, Value {std::uint64_t {4000000000u}}));
    seed("dcmd-int64", kDcmd, write(10, MetricType::Int64, Value {std::int64_t {-5}}));
    seed("dcmd-float", kDcmd, write(11, MetricType::Float32, Value {2.5}));
    seed("dcmd-double", kDcmd, write(12, MetricType::Float64, Value {-0.125}));
    seed("dcmd-string", kDcmd, write(13, MetricType::String, Value {std::string("on")}));
    seed("dcmd-by-name", kDcmd, field(2, field(1, "u16") + number(10, 65535)));
    seed("dcmd-properties", kDcmd,
         field(2, number(2, 7) + number(10, 1) + field(9, field(1, "Quality") + field(2, number(1, 3) + number(3, 192)))));
    seed("dcmd-template", kDcmd, field(2, number(2, 7) + field(18, field(2, number(2, 1)))));
    seed("dcmd-dataset", kDcmd, field(2, number(2, 7) + field(17, number(1, 1))));
    seed("dcmd-nested-properties", kDcmd, field(2, field(9, field(2, field(9, field(1, "k"))))));
    std::ofstream(dir / "state-online", std::ios::binary) << kState << '\1' << R"({"online":true,"timestamp":10})";
    std::ofstream(dir / "state-offline", std::ios::binary) << kState << '\0' << R"({"online":false,"timestamp":20})";
    return 0;
}
