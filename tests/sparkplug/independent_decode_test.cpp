// The face's payloads decoded by another implementation: the npm package
// sparkplug-payload (decode.mjs).  A session runs through births, data of
// every type, a lost line, a rebirth past seq 255 and a stop; every message
// is written to a file, decoded by node, and compared with what the session
// was given: names, types, units, values, seq, bdSeq.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "recorder.h"

namespace vxhost::sparkplug::test {
namespace {

using nlohmann::json;

constexpr std::uint64_t kT0 = 1'760'000'000'000;

struct Expected {
    const char* name;
    MetricType type;
    const char* typeName;  // as sparkplug-payload names it
    const char* unit;
    Value value;
    json decodedValue;
};

const Expected kMetrics[] = {
    {"Meter/Voltage", MetricType::Float32, "Float", "V", Value {230.5}, 230.5},
    {"Meter/Energy", MetricType::Float64, "Double", "kWh", Value {-1234567.125}, -1234567.125},
    {"Setpoint", MetricType::Int16, "Int16", "", Value {std::int64_t {-32768}}, -32768},
    {"Register", MetricType::UInt16, "UInt16", "", Value {std::uint64_t {65535}}, 65535},
    {"Offset", MetricType::Int32, "Int32", "mm", Value {std::int64_t {-2147483648LL}}, -2147483648LL},
    {"Pulses", MetricType::UInt32, "UInt32", "", Value {std::uint64_t {4294967295u}}, 4294967295u},
    {"Total", MetricType::Int64, "Int64", "", Value {std::int64_t {-9007199254740993LL}}, "-9007199254740993"},
    {"Relay", MetricType::Bool, "Boolean", "", Value {true}, true},
    {"Status/Text", MetricType::String, "String", "", Value {std::string("Ölstand ok")}, "Ölstand ok"},
};

std::string node() { return VXTEST_NODE; }

std::vector<json> decodeAll(const std::vector<std::filesystem::path>& files) {
    std::string command = node() + " " + std::string(VXTEST_SPARKPLUG_DIR) + "/decode.mjs";
    for (const auto& f : files) command += " " + f.string();
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run node");
    std::string text;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) text.append(buf, n);
    int status = ::pclose(pipe);
    if (status != 0)
        throw std::runtime_error("decode.mjs failed (npm ci in tests/sparkplug, as scripts/deps.sh does?): " + text);
    std::vector<json> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
}

TEST(IndependentDecoder, ReadsTheBirthsDataAndDeathsAsTheSessionWasGivenThem) {
    Recorder out;
    SessionConfig c;
    c.groupId = "plant";
    c.edgeNodeId = "edge-1";
    c.nodeMetrics = nodeInfoMetrics("0.1.0", {{"satec", "9.0"}}, 2);
    DeviceDef a {"A", {}};
    for (const Expected& e : kMetrics) a.metrics.push_back(MetricDef {e.name, e.type, e.unit, "", true});
    c.devices.push_back(a);
    c.devices.push_back(DeviceDef {"B", {{"Temp", MetricType::Float64, "°C"}}});
    Session s(c, out);
    Message will = s.nextConnection(kT0);
    out.publish(will.topic, will.payload, will.qos, will.retain);
    s.connected(kT0);
    std::vector<MetricUpdate> all;
    for (std::size_t k = 0; k < std::size(kMetrics); ++k) all.push_back({k, MetricValue {kMetrics[k].value, Quality::Good, kT0 + 1}});
    s.valuesChanged(0, all, kT0 + 2);
    s.valuesChanged(1, {{0, MetricValue {21.5, Quality::Stale, 0}}}, kT0 + 3);
    for (int k = 0; k < 260; ++k) s.valuesChanged(1, {{0, MetricValue {static_cast<double>(k), Quality::Good, 0}}}, kT0 + 4 + k);
    s.lineLost(1, kT0 + 300);
    s.lineBack(1, kT0 + 301);
    s.rebirth(kT0 + 302);
    s.stop(kT0 + 303);

    auto dir = std::filesystem::temp_directory_path() / ("vxsparkplug-decode-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::vector<std::filesystem::path> files;
    for (std::size_t k = 0; k < out.messages.size(); ++k) {
        files.push_back(dir / (std::to_string(k) + ".bin"));
        std::ofstream(files.back(), std::ios::binary) << out.messages[k].payload;
    }
    std::vector<json> d = decodeAll(files);
    std::filesystem::remove_all(dir);
    ASSERT_EQ(d.size(), out.messages.size());

    // seq: 0 at each NBIRTH, one more for every other message, wrapping; none in an NDEATH.
    int seq = -1, wraps = 0;
    for (std::size_t k = 0; k < d.size(); ++k) {
        std::string type = typeOf(out.messages[k].topic);
        if (type == "NDEATH") {
            EXPECT_TRUE(d[k]["seq"].is_null()) << k;
            EXPECT_EQ(d[k]["metrics"][0]["name"], "bdSeq");
            EXPECT_EQ(d[k]["metrics"][0]["type"], "Int64");
            EXPECT_EQ(d[k]["metrics"][0]["value"], 0);
            continue;
        }
        seq = type == "NBIRTH" ? 0 : (seq + 1) % 256;
        wraps += type != "NBIRTH" && seq == 0;
        EXPECT_EQ(d[k]["seq"], seq) << k << " " << out.messages[k].topic;
    }
    EXPECT_EQ(wraps, 1);
    EXPECT_EQ(typeOf(out.messages.front().topic), "NDEATH");
    EXPECT_EQ(typeOf(out.messages.back().topic), "NDEATH");

    // The NBIRTH: bdSeq, the rebirth control, the node metrics.
    json nbirth = d[1];
    EXPECT_EQ(nbirth["metrics"][0], json::parse(R"({"name":"bdSeq","alias":0,"type":"Int64","value":0,"timestamp":1760000000000})"));
    EXPECT_EQ(nbirth["metrics"][1]["name"], "Node Control/Rebirth");
    EXPECT_EQ(nbirth["metrics"][1]["type"], "Boolean");
    EXPECT_EQ(nbirth["metrics"][1]["value"], false);
    EXPECT_EQ(nbirth["metrics"][3]["name"], "Properties/Port count");
    EXPECT_EQ(nbirth["metrics"][3]["value"], 2);

    // The first DBIRTH: every metric by name, type and unit, null; the data: every value.
    json birth = d[2]["metrics"];
    json data = d[4]["metrics"];
    ASSERT_EQ(birth.size(), std::size(kMetrics));
    ASSERT_EQ(data.size(), std::size(kMetrics));
    for (std::size_t k = 0; k < std::size(kMetrics); ++k) {
        const Expected& e = kMetrics[k];
        EXPECT_EQ(birth[k]["name"], e.name);
        EXPECT_EQ(birth[k]["type"], e.typeName) << e.name;
        EXPECT_TRUE(birth[k]["value"].is_null()) << e.name;
        EXPECT_EQ(birth[k]["alias"], 5 + k);
        if (*e.unit) EXPECT_EQ(birth[k]["properties"]["engUnit"], json::parse(std::string(R"({"type":"String","value":")") + e.unit + "\"}"));
        else EXPECT_FALSE(birth[k].contains("properties")) << e.name;
        EXPECT_FALSE(data[k].contains("name"));
        EXPECT_EQ(data[k]["alias"], 5 + k);
        EXPECT_EQ(data[k]["timestamp"], kT0 + 1);
        EXPECT_EQ(data[k]["value"], e.decodedValue) << e.name;
    }
    EXPECT_EQ(d[3]["metrics"][0]["properties"]["engUnit"]["value"], "°C");
    EXPECT_EQ(d[5]["metrics"][0]["properties"]["Quality"], json::parse(R"({"type":"Int32","value":500})"));

    // After the rebirth the births carry the current values.
    std::size_t rebirth = d.size() - 4;
    ASSERT_EQ(typeOf(out.messages[rebirth].topic), "NBIRTH");
    for (std::size_t k = 0; k < std::size(kMetrics); ++k)
        EXPECT_EQ(d[rebirth + 1]["metrics"][k]["value"], kMetrics[k].decodedValue) << kMetrics[k].name;
    EXPECT_EQ(d[rebirth + 2]["metrics"][0]["value"], 259.0);
}

}  // namespace
}  // namespace vxhost::sparkplug::test
