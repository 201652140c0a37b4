// The edge node session: births, data by exception, deaths, seq and bdSeq,
// the primary host, the buffer, rebirth and writes by command.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "payload.h"
#include "recorder.h"
#include "session.h"
#include "sparkplug_b.pb-c.h"

namespace vxhost::sparkplug::test {
namespace {

using nlohmann::json;

constexpr std::uint64_t kT0 = 1'760'000'000'000;

// Device A's metrics, by index.
enum { kVoltage, kSetpoint, kRelay, kLabel, kEnergy, kCounter };

SessionConfig config(std::string primaryHost = "", std::size_t buffer = 100) {
    SessionConfig c;
    c.groupId = "plant";
    c.edgeNodeId = "edge-1";
    c.primaryHost = std::move(primaryHost);
    c.bufferLimit = buffer;
    c.nodeMetrics = nodeInfoMetrics("0.1.0", {{"satec", "9.0"}}, 2);
    c.devices.push_back(DeviceDef {"A",
                                   {
                                       {"Meter/Voltage", MetricType::Float32, "V", "phase voltage", false, 0.5},
                                       {"Setpoint", MetricType::Int16, "", "", true},
                                       {"Relay", MetricType::Bool, "", "", true},
                                       {"Label", MetricType::String, "", "", true},
                                       {"Energy", MetricType::UInt32, "kWh", "", true},
                                       {"Counter", MetricType::Int64},
                                   }});
    c.devices.push_back(DeviceDef {"B", {{"Temp", MetricType::Float64, "°C", ""}}});
    return c;
}

MetricUpdate update(std::size_t metric, Value v, Quality q = Quality::Good, std::uint64_t t = 0) {
    return MetricUpdate {metric, MetricValue {std::move(v), q, t}};
}

struct SessionTest : ::testing::Test {
    Recorder out;

    // A session connected and born, its births taken.
    std::unique_ptr<Session> born(SessionConfig c = config()) {
        auto s = std::make_unique<Session>(std::move(c), out);
        s->nextConnection(kT0);
        s->connected(kT0);
        EXPECT_EQ(s->phase(), Session::Phase::Born);
        out.take();
        return s;
    }
};

// A command payload of the given metrics.
std::string command(const std::vector<std::function<void(Spb__Payload__Metric&)>>& fills) {
    std::vector<Spb__Payload__Metric> metrics(fills.size());
    std::vector<Spb__Payload__Metric*> pointers;
    for (std::size_t k = 0; k < fills.size(); ++k) {
        spb__payload__metric__init(&metrics[k]);
        fills[k](metrics[k]);
        pointers.push_back(&metrics[k]);
    }
    Spb__Payload p;
    spb__payload__init(&p);
    p.has_timestamp = 1;
    p.timestamp = kT0;
    p.n_metrics = pointers.size();
    p.metrics = pointers.data();
    std::string bytes(spb__payload__get_packed_size(&p), '\0');
    spb__payload__pack(&p, reinterpret_cast<std::uint8_t*>(bytes.data()));
    return bytes;
}

auto byAlias(std::uint64_t alias) {
    return [alias](Spb__Payload__Metric& m) {
        m.has_alias = 1;
        m.alias = alias;
    };
}

TEST_F(SessionTest, TheBirthsDescribeTheNodeAndEveryDeviceWithAliasesAndTheWillCarriesTheBdSeq) {
    Session s(config(), out);
    Message will = s.nextConnection(kT0);
    EXPECT_EQ(will.topic, "spBv1.0/plant/NDEATH/edge-1");
    EXPECT_EQ(will.qos, 1);
    EXPECT_FALSE(will.retain);
    json death = decoded(will.payload);
    EXPECT_FALSE(death.contains("seq"));
    ASSERT_EQ(death["metrics"].size(), 1u);
    EXPECT_EQ(death["metrics"][0]["name"], "bdSeq");
    EXPECT_EQ(death["metrics"][0]["datatype"], 4);  // Int64
    EXPECT_EQ(death["metrics"][0]["long"], 0);
    EXPECT_TRUE(out.messages.empty());

    s.connected(kT0 + 5);
    auto sent = out.take();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].topic, "spBv1.0/plant/NBIRTH/edge-1");
    EXPECT_EQ(sent[1].topic, "spBv1.0/plant/DBIRTH/edge-1/A");
    EXPECT_EQ(sent[2].topic, "spBv1.0/plant/DBIRTH/edge-1/B");
    for (const Published& p : sent) {
        EXPECT_EQ(p.qos, 0);
        EXPECT_FALSE(p.retain);
    }
    json nbirth = decoded(sent[0].payload);
    EXPECT_EQ(nbirth["seq"], 0);
    EXPECT_EQ(nbirth["timestamp"], kT0 + 5);
    json n = nbirth["metrics"];
    ASSERT_EQ(n.size(), 5u);
    EXPECT_EQ(n[0], json::parse(R"({"name":"bdSeq","alias":0,"timestamp":1760000000005,"datatype":4,"long":0})"));
    EXPECT_EQ(n[1], json::parse(R"({"name":"Node Control/Rebirth","alias":1,"timestamp":1760000000005,"datatype":11,"bool":false})"));
    EXPECT_EQ(n[2]["name"], "Properties/vxhost version");
    EXPECT_EQ(n[2]["string"], "0.1.0");
    EXPECT_EQ(n[3]["name"], "Properties/Port count");
    EXPECT_EQ(n[3]["datatype"], 7);
    EXPECT_EQ(n[3]["int"], 2);
    EXPECT_EQ(n[4]["name"], "Properties/Plug-ins/satec");
    EXPECT_EQ(n[4]["alias"], 4);

    json a = decoded(sent[1].payload);
    EXPECT_EQ(a["seq"], 1);
    ASSERT_EQ(a["metrics"].size(), 6u);
    EXPECT_EQ(a["metrics"][0], json::parse(R"({"name":"Meter/Voltage","alias":5,"timestamp":1760000000005,"datatype":9,
        "is_null":true,"properties":{"engUnit":{"type":12,"string":"V"},"documentation":{"type":12,"string":"phase voltage"}}})"));
    const int types[] = {9, 2, 11, 12, 7, 4};
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(a["metrics"][k]["alias"], 5 + k);
        EXPECT_EQ(a["metrics"][k]["datatype"], types[k]);
        EXPECT_EQ(a["metrics"][k]["is_null"], true);
    }
    json b = decoded(sent[2].payload);
    EXPECT_EQ(b["seq"], 2);
    EXPECT_EQ(b["metrics"][0]["alias"], 11);
    EXPECT_EQ(b["metrics"][0]["properties"]["engUnit"]["string"], "°C");
    EXPECT_EQ(s.alias(1, 0), 11u);
}

TEST_F(SessionTest, DataGoesByExceptionWithAliasesOnlyAndQualityWhileNotGood) {
    auto s = born();
    s->valuesChanged(0, {update(kVoltage, 230.0, Quality::Good, kT0 + 7), update(kSetpoint, std::int64_t {-5})}, kT0 + 10);
    auto sent = out.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].topic, "spBv1.0/plant/DDATA/edge-1/A");
    json d = decoded(sent[0].payload);
    EXPECT_EQ(d["seq"], 3);
    EXPECT_EQ(d["metrics"], json::parse(R"([{"alias":5,"timestamp":1760000000007,"float":230.0},
                                             {"alias":6,"timestamp":1760000000010,"int":4294967291}])"));

    // Within the deadband, and unchanged: nothing.  Past it: sent.
    s->valuesChanged(0, {update(kVoltage, 230.5), update(kSetpoint, std::int64_t {-5})}, kT0 + 20);
    EXPECT_TRUE(out.take().empty());
    s->valuesChanged(0, {update(kVoltage, 230.75)}, kT0 + 30);
    sent = out.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(decoded(sent[0].payload)["metrics"][0]["float"], 230.75);

    // Stale keeps the value and says so; every stale value says it; good again says 192.
    s->valuesChanged(0, {update(kVoltage, 230.75, Quality::Stale)}, kT0 + 40);
    s->valuesChanged(0, {update(kVoltage, 240.0, Quality::Stale)}, kT0 + 50);
    s->valuesChanged(0, {update(kVoltage, 240.0, Quality::Good)}, kT0 + 60);
    s->valuesChanged(0, {update(kVoltage, 0.0)}, kT0 + 70);
    sent = out.take();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(decoded(sent[0].payload)["metrics"][0]["properties"]["Quality"], json::parse(R"({"type":3,"int":500})"));
    EXPECT_EQ(decoded(sent[1].payload)["metrics"][0]["properties"]["Quality"]["int"], 500);
    EXPECT_EQ(decoded(sent[2].payload)["metrics"][0]["properties"]["Quality"]["int"], 192);
    EXPECT_FALSE(decoded(sent[3].payload)["metrics"][0].contains("properties"));

    // Bad without a value: null with quality 0.
    s->valuesChanged(0, {MetricUpdate {kRelay, MetricValue {std::nullopt, Quality::Bad, 0}}}, kT0 + 80);
    sent = out.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(decoded(sent[0].payload)["metrics"][0],
              json::parse(R"({"alias":7,"timestamp":1760000000080,"is_null":true,"properties":{"Quality":{"type":3,"int":0}}})"));
}

TEST_F(SessionTest, EachTypeIsSentInItsField) {
    auto s = born();
    s->valuesChanged(0,
                     {update(kVoltage, std::int64_t {3}), update(kSetpoint, std::int64_t {-32768}), update(kRelay, true),
                      update(kLabel, std::string("ok")), update(kEnergy, std::uint64_t {4294967295u}),
                      update(kCounter, std::int64_t {-2})},
                     kT0);
    s->valuesChanged(1, {update(0, -0.25)}, kT0);
    auto sent = out.take();
    ASSERT_EQ(sent.size(), 2u);
    json m = decoded(sent[0].payload)["metrics"];
    EXPECT_EQ(m[0]["float"], 3.0);
    EXPECT_EQ(m[1]["int"], 0xFFFF8000u);  // two's complement in 32 bits
    EXPECT_EQ(m[2]["bool"], true);
    EXPECT_EQ(m[3]["string"], "ok");
    EXPECT_EQ(m[4]["int"], 4294967295u);
    EXPECT_EQ(m[5]["long"], 0xFFFFFFFFFFFFFFFEull);
    EXPECT_EQ(decoded(sent[1].payload)["metrics"][0]["double"], -0.25);
}

TEST_F(SessionTest, AValueThatDoesNotFitItsMetricGoesAsNullWithQualityBadLoggedOnce) {
    auto s = born();
    s->valuesChanged(0, {update(kSetpoint, std::int64_t {40000})}, kT0);
    s->valuesChanged(0, {update(kSetpoint, std::int64_t {50000})}, kT0 + 1);
    s->valuesChanged(0, {update(kVoltage, 0.1)}, kT0 + 2);  // no float is 0.1 exactly
    auto sent = out.take();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(decoded(sent[0].payload)["metrics"][0],
              json::parse(R"({"alias":6,"timestamp":1760000000000,"is_null":true,"properties":{"Quality":{"type":3,"int":0}}})"));
    EXPECT_TRUE(decoded(sent[1].payload)["metrics"][0]["is_null"]);
    ASSERT_EQ(out.logs.size(), 2u);
    EXPECT_EQ(out.logs[0], "sparkplug: metric 'Setpoint' of device 'A': the value 40000 is not a Int16: sent as null with quality bad");
}

TEST_F(SessionTest, SeqRunsOverAllMessagesAndWrapsAfter255) {
    auto s = born();  // seq 0, 1, 2 taken by the births
    for (int k = 0; k < 300; ++k) {
        if (k == 100) s->lineLost(1, kT0);
        if (k == 101) s->lineBack(1, kT0);
        s->valuesChanged(0, {update(kCounter, std::int64_t {k})}, kT0 + k);
    }
    auto sent = out.take();
    ASSERT_EQ(sent.size(), 302u);
    for (std::size_t k = 0; k < sent.size(); ++k) EXPECT_EQ(decoded(sent[k].payload)["seq"], (k + 3) % 256) << k;
    EXPECT_EQ(typeOf(sent[100].topic), "DDEATH");
    EXPECT_EQ(typeOf(sent[102].topic), "DBIRTH");
}

TEST_F(SessionTest, ALostLineIsADeviceDeathAndItsReturnABirthWithTheCurrentValues) {
    auto s = born();
    s->valuesChanged(1, {update(0, 20.5)}, kT0);
    out.take();
    s->lineLost(1, kT0 + 1);
    s->lineLost(1, kT0 + 2);                        // once only
    s->valuesChanged(1, {update(0, 21.0)}, kT0 + 3);  // nothing while lost
    auto sent = out.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].topic, "spBv1.0/plant/DDEATH/edge-1/B");
    EXPECT_EQ(decoded(sent[0].payload), json::parse(R"({"timestamp":1760000000001,"seq":4,"metrics":[]})"));
    s->lineBack(1, kT0 + 4);
    sent = out.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].topic, "spBv1.0/plant/DBIRTH/edge-1/B");
    json birth = decoded(sent[0].payload);
    EXPECT_EQ(birth["seq"], 5);
    EXPECT_EQ(birth["metrics"][0]["double"], 21.0);
    EXPECT_EQ(birth["metrics"][0]["name"], "Temp");
}

TEST_F(SessionTest, RebirthByNcmdRepeatsTheBirthsWithTheSameBdSeqAndSeqFromZero) {
    auto s = born();
    s->valuesChanged(0, {update(kRelay, true)}, kT0);
    out.take();
    for (auto fill : {std::function<void(Spb__Payload__Metric&)>([](Spb__Payload__Metric& m) { m.name = const_cast<char*>("Node Control/Rebirth"); }),
                      std::function<void(Spb__Payload__Metric&)>(byAlias(1))}) {
        auto rebirth = [&](Spb__Payload__Metric& m) {
            fill(m);
            m.value_case = SPB__PAYLOAD__METRIC__VALUE_BOOLEAN_VALUE;
            m.boolean_value = 1;
        };
        Inbound in = s->received("spBv1.0/plant/NCMD/edge-1", command({rebirth}), kT0 + 1);
        EXPECT_EQ(in.kind, Inbound::Kind::Rebirth);
        auto sent = out.take();
        ASSERT_EQ(sent.size(), 3u);
        json nbirth = decoded(sent[0].payload);
        EXPECT_EQ(nbirth["seq"], 0);
        EXPECT_EQ(nbirth["metrics"][0]["long"], 0);  // bdSeq unchanged
        EXPECT_EQ(decoded(sent[1].payload)["metrics"][kRelay]["bool"], true);
        EXPECT_EQ(decoded(sent[2].payload)["seq"], 2);
    }
    // Another node's command, a false rebirth, another metric: nothing born.
    auto yes = [](Spb__Payload__Metric& m) {
        byAlias(1)(m);
        m.value_case = SPB__PAYLOAD__METRIC__VALUE_BOOLEAN_VALUE;
        m.boolean_value = 1;
    };
    EXPECT_EQ(s->received("spBv1.0/plant/NCMD/edge-2", command({yes}), kT0).kind, Inbound::Kind::Ignored);
    auto no = [](Spb__Payload__Metric& m) {
        byAlias(1)(m);
        m.value_case = SPB__PAYLOAD__METRIC__VALUE_BOOLEAN_VALUE;
    };
    EXPECT_EQ(s->received("spBv1.0/plant/NCMD/edge-1", command({no}), kT0).kind, Inbound::Kind::Ignored);
    Inbound other = s->received("spBv1.0/plant/NCMD/edge-1", command({byAlias(2)}), kT0);
    EXPECT_EQ(other.kind, Inbound::Kind::Refused);
    ASSERT_EQ(other.refusals.size(), 1u);
    EXPECT_EQ(other.refusals[0], "NCMD metric alias 2 refused: the node takes only 'Node Control/Rebirth'");
    EXPECT_TRUE(out.take().empty());
}

TEST_F(SessionTest, BdSeqGrowsWithEachConnectionWrapsAndIsKeptInTheFileAcrossRuns) {
    auto dir = std::filesystem::temp_directory_path() / ("vxsparkplug-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto file = dir / "bdseq";
    auto bdSeqOf = [](const Message& will) { return decoded(will.payload)["metrics"][0]["long"].get<int>(); };
    {
        SessionConfig c = config();
        c.bdSeqFile = file;
        Session s(c, out);
        ASSERT_EQ(out.logs.size(), 1u);
        EXPECT_EQ(out.logs[0], "sparkplug: no bdSeq file " + file.string() + " yet: the first connection has bdSeq 0");
        EXPECT_EQ(bdSeqOf(s.nextConnection(kT0)), 0);
        s.connected(kT0);
        EXPECT_EQ(decoded(out.take()[0].payload)["metrics"][0]["long"], 0);
        s.connectionLost();
        EXPECT_EQ(bdSeqOf(s.nextConnection(kT0)), 1);
        s.connected(kT0);
        EXPECT_EQ(decoded(out.take()[0].payload)["metrics"][0]["long"], 1);
    }
    {
        SessionConfig c = config();
        c.bdSeqFile = file;
        Session s(c, out);
        EXPECT_EQ(bdSeqOf(s.nextConnection(kT0)), 2);
    }
    std::ofstream(file) << "255\n";
    {
        SessionConfig c = config();
        c.bdSeqFile = file;
        Session s(c, out);
        EXPECT_EQ(bdSeqOf(s.nextConnection(kT0)), 0);
        EXPECT_EQ(bdSeqOf(s.nextConnection(kT0)), 1);
    }
    std::ofstream(file) << "x17";
    out.logs.clear();
    {
        SessionConfig c = config();
        c.bdSeqFile = file;
        Session s(c, out);
        ASSERT_EQ(out.logs.size(), 1u);
        EXPECT_EQ(out.logs[0], "sparkplug: the bdSeq file " + file.string() +
                                   " holds no bdSeq (a number 0 to 255): the first connection has bdSeq 0");
        EXPECT_EQ(bdSeqOf(s.nextConnection(kT0)), 0);
    }
    std::filesystem::remove_all(dir);
}

TEST_F(SessionTest, WithAPrimaryHostTheBirthsWaitForItsStateAndDataWaitsAsHistory) {
    Session s(config("scada"), out);
    std::vector<std::string> subs = s.subscriptions();
    EXPECT_EQ(subs, (std::vector<std::string> {"spBv1.0/plant/NCMD/edge-1", "spBv1.0/plant/DCMD/edge-1/+",
                                                "spBv1.0/STATE/scada"}));
    s.nextConnection(kT0);
    s.connected(kT0);
    EXPECT_EQ(s.phase(), Session::Phase::WaitingForHost);
    s.valuesChanged(0, {update(kCounter, std::int64_t {1}, Quality::Good, kT0 + 1)}, kT0 + 1);
    s.valuesChanged(0, {update(kCounter, std::int64_t {2}, Quality::Good, kT0 + 2)}, kT0 + 2);
    s.valuesChanged(1, {update(0, 5.0, Quality::Stale, kT0 + 3)}, kT0 + 3);
    EXPECT_EQ(s.received("spBv1.0/STATE/other", R"({"online":true,"timestamp":5})", kT0).kind, Inbound::Kind::Ignored);
    Inbound bad = s.received("spBv1.0/STATE/scada", R"({"online":"yes","timestamp":5})", kT0);
    EXPECT_EQ(bad.kind, Inbound::Kind::Refused);
    EXPECT_EQ(bad.refusals.at(0), "STATE of the primary host 'scada' refused: no boolean 'online'");
    EXPECT_EQ(s.received("spBv1.0/STATE/scada", R"({"online":false,"timestamp":5})", kT0).kind, Inbound::Kind::HostState);
    EXPECT_TRUE(out.messages.empty());
    EXPECT_EQ(s.buffered(), 3u);

    // Online: the births, then the kept values in order, historical, with their own times.
    EXPECT_EQ(s.received("spBv1.0/STATE/scada", R"({"online":true,"timestamp":10})", kT0 + 9).kind,
              Inbound::Kind::HostState);
    EXPECT_EQ(s.phase(), Session::Phase::Born);
    auto sent = out.take();
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(typeOf(sent[0].topic), "NBIRTH");
    EXPECT_EQ(decoded(sent[1].payload)["metrics"][kCounter]["long"], 2);  // the current value in the birth
    std::vector<json> history;
    for (int k = 3; k < 6; ++k) {
        EXPECT_EQ(typeOf(sent[k].topic), "DDATA");
        history.push_back(decoded(sent[k].payload));
        EXPECT_EQ(history.back()["seq"], k);
    }
    EXPECT_EQ(history[0]["metrics"], json::parse(R"([{"alias":10,"timestamp":1760000000001,"is_historical":true,"long":1}])"));
    EXPECT_EQ(history[1]["metrics"][0]["long"], 2);
    EXPECT_EQ(sent[5].topic, "spBv1.0/plant/DDATA/edge-1/B");
    EXPECT_EQ(history[2]["metrics"][0]["properties"]["Quality"]["int"], 500);
    EXPECT_EQ(s.buffered(), 0u);

    // An older STATE is not taken; offline: NDEATH, and the connection ends.
    EXPECT_EQ(s.received("spBv1.0/STATE/scada", R"({"online":false,"timestamp":9})", kT0).kind, Inbound::Kind::Ignored);
    EXPECT_EQ(out.disconnects, 0);
    s.received("spBv1.0/STATE/scada", R"({"online":false,"timestamp":11})", kT0 + 20);
    sent = out.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].topic, "spBv1.0/plant/NDEATH/edge-1");
    EXPECT_EQ(sent[0].qos, 1);
    EXPECT_EQ(decoded(sent[0].payload)["metrics"][0]["long"], 0);
    EXPECT_EQ(out.disconnects, 1);
    EXPECT_EQ(s.phase(), Session::Phase::Disconnected);

    // The next connection waits again, with the next bdSeq.
    s.valuesChanged(0, {update(kCounter, std::int64_t {3})}, kT0 + 21);
    s.nextConnection(kT0 + 30);
    s.connected(kT0 + 30);
    EXPECT_TRUE(out.messages.empty());
    s.received("spBv1.0/STATE/scada", R"({"online":true,"timestamp":12})", kT0 + 31);
    sent = out.take();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(decoded(sent[0].payload)["metrics"][0]["long"], 1);
    EXPECT_TRUE(decoded(sent[3].payload)["metrics"][0]["is_historical"]);
}

TEST_F(SessionTest, WhileTheBrokerIsAwayTheBufferKeepsTheNewestValues) {
    auto s = born(config("", 2));
    s->connectionLost();
    EXPECT_EQ(s->phase(), Session::Phase::Disconnected);
    for (int k = 1; k <= 4; ++k) s->valuesChanged(0, {update(kCounter, std::int64_t {k})}, kT0 + k);
    s->lineLost(1, kT0 + 5);
    s->valuesChanged(1, {update(0, 1.0)}, kT0 + 6);  // a lost line keeps nothing
    EXPECT_EQ(s->buffered(), 2u);
    EXPECT_EQ(s->dropped(), 2u);
    ASSERT_FALSE(out.logs.empty());
    EXPECT_EQ(out.logs.back(), "sparkplug: the buffer of 2 messages is full: the oldest values are dropped");
    EXPECT_TRUE(out.messages.empty());
    s->nextConnection(kT0 + 10);
    s->connected(kT0 + 10);
    auto sent = out.take();
    ASSERT_EQ(sent.size(), 4u);  // NBIRTH, DBIRTH A (B's line is lost), two historical
    EXPECT_EQ(decoded(sent[2].payload)["metrics"][0]["long"], 3);
    EXPECT_EQ(decoded(sent[3].payload)["metrics"][0]["long"], 4);
}

TEST_F(SessionTest, ACleanStopPublishesTheNdeath) {
    auto s = born();
    s->stop(kT0 + 50);
    auto sent = out.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].topic, "spBv1.0/plant/NDEATH/edge-1");
    EXPECT_EQ(sent[0].qos, 1);
    EXPECT_EQ(decoded(sent[0].payload),
              json::parse(R"({"timestamp":1760000000050,"metrics":[{"name":"bdSeq","timestamp":1760000000050,"datatype":4,"long":0}]})"));
    s->valuesChanged(0, {update(kCounter, std::int64_t {1})}, kT0);
    EXPECT_TRUE(out.take().empty());
}

TEST_F(SessionTest, DcmdWritesWritableMetricsByAliasOrNameAndRefusesTheRestWithTheirReason) {
    auto s = born();
    auto intValue = [](std::uint32_t v) {
        return [v](Spb__Payload__Metric& m) {
            m.value_case = SPB__PAYLOAD__METRIC__VALUE_INT_VALUE;
            m.int_value = v;
        };
    };
    auto both = [](auto a, auto b) {
        return [a, b](Spb__Payload__Metric& m) {
            a(m);
            b(m);
        };
    };
    auto named = [](const char* name) { return [name](Spb__Payload__Metric& m) { m.name = const_cast<char*>(name); }; };
    std::string payload = command({
        both(byAlias(6), intValue(0xFFFFFFF6u)),         // Setpoint -10
        both(named("Energy"), [](Spb__Payload__Metric& m) {  // UInt32 from the uint64 field
            m.value_case = SPB__PAYLOAD__METRIC__VALUE_LONG_VALUE;
            m.long_value = 70000;
        }),
        both(byAlias(5), intValue(1)),                   // Voltage: not writable
        both(byAlias(11), intValue(1)),                  // B's metric
        both(named("Nope"), intValue(1)),
        both(byAlias(6), intValue(40000)),               // out of Int16
        both(byAlias(7), intValue(1)),                   // Relay wants a boolean
        both(byAlias(6), [](Spb__Payload__Metric& m) {
            m.has_datatype = 1;
            m.datatype = 3;
        }),
        both(byAlias(8), [](Spb__Payload__Metric& m) {
            m.has_is_null = 1;
            m.is_null = 1;
        }),
        both(both(byAlias(9), named("Label")), intValue(1)),  // alias and name disagree
    });
    Inbound in = s->received("spBv1.0/plant/DCMD/edge-1/A", payload, kT0);
    EXPECT_EQ(in.kind, Inbound::Kind::Writes);
    ASSERT_EQ(in.writes.size(), 2u);
    EXPECT_EQ(in.writes[0].device, 0u);
    EXPECT_EQ(in.writes[0].metric, static_cast<std::size_t>(kSetpoint));
    EXPECT_EQ(in.writes[0].value, Value {std::int64_t {-10}});
    EXPECT_EQ(in.writes[1].metric, static_cast<std::size_t>(kEnergy));
    EXPECT_EQ(in.writes[1].value, Value {std::uint64_t {70000}});
    const std::vector<std::string> reasons {
        "DCMD for device 'A': metric alias 5 refused: it is not writable",
        "DCMD for device 'A': metric alias 11 refused: the device has no such metric",
        "DCMD for device 'A': metric 'Nope' refused: the device has no such metric",
        "DCMD for device 'A': metric alias 6 refused: the value 40000 is out of the range of Int16",
        "DCMD for device 'A': metric alias 7 refused: a uint32 value for a Boolean metric",
        "DCMD for device 'A': metric alias 6 refused: datatype 3, but the metric is Int16 (2)",
        "DCMD for device 'A': metric alias 8 refused: a write of null",
        "DCMD for device 'A': metric 'Label' (alias 9) refused: the device has no such metric",
    };
    EXPECT_EQ(in.refusals, reasons);
    EXPECT_EQ(std::vector<std::string>(out.logs.end() - 8, out.logs.end()).front(), "sparkplug: " + reasons.front());

    Inbound unknown = s->received("spBv1.0/plant/DCMD/edge-1/C", payload, kT0);
    EXPECT_EQ(unknown.kind, Inbound::Kind::Refused);
    EXPECT_EQ(unknown.refusals, std::vector<std::string> {"DCMD for device 'C' refused: the node has no such device"});
    Inbound garbage = s->received("spBv1.0/plant/DCMD/edge-1/A", "\xff\xff\xff", kT0);
    EXPECT_EQ(garbage.kind, Inbound::Kind::Refused);
    EXPECT_TRUE(out.take().empty());
}

TEST_F(SessionTest, IdsAndMetricNamesAreCheckedAtTheStart) {
    struct Case {
        std::function<void(SessionConfig&)> change;
        std::string error;
    };
    const Case cases[] = {
        {[](SessionConfig& c) { c.groupId = "a/b"; }, "group_id 'a/b' must not hold '+', '#' or '/'"},
        {[](SessionConfig& c) { c.edgeNodeId = ""; }, "edge_node_id '' must not be empty"},
        {[](SessionConfig& c) { c.primaryHost = "h#"; }, "primary_host 'h#' must not hold '+', '#' or '/'"},
        {[](SessionConfig& c) { c.devices[1].id = "x+"; }, "device_id 'x+' must not hold '+', '#' or '/'"},
        {[](SessionConfig& c) { c.devices[1].id = "A"; }, "device_id 'A' is given twice"},
        {[](SessionConfig& c) { c.devices[1].metrics.push_back({"Temp", MetricType::Bool}); },
         "metric 'Temp' of device 'B' is given twice"},
        {[](SessionConfig& c) { c.nodeMetrics.push_back({{"bdSeq", MetricType::Int64}, Value {std::int64_t {0}}}); },
         "metric 'bdSeq' of the node is given twice"},
        {[](SessionConfig& c) { c.devices[1].metrics.push_back({"bad\xff", MetricType::Bool}); },
         "a metric of device 'B' has no name or one that is not UTF-8 text"},
    };
    for (const Case& c : cases) {
        SessionConfig config1 = config();
        c.change(config1);
        try {
            Session s(config1, out);
            ADD_FAILURE() << "no error, expected: " << c.error;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
    Session s(config(), out);
    EXPECT_THROW(s.connected(kT0), std::logic_error);
}

// A reload changes the devices: one gone dies, one new is born on aliases
// after every alias given so far, one whose metrics changed dies and is born
// anew, a kept one says nothing; the device indices follow the new order.
TEST_F(SessionTest, AReloadsDevicesDieAndAreBornOnAliasesOfTheirOwn) {
    auto s = born();
    DeviceDef b {"B", {{"Temp", MetricType::Float64, "°C", ""}}};
    DeviceDef c {"C", {{"Level", MetricType::UInt16}}};
    s->setDevices({b, c}, kT0 + 1);
    auto sent = out.take();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].topic, "spBv1.0/plant/DDEATH/edge-1/A");
    EXPECT_EQ(sent[1].topic, "spBv1.0/plant/DBIRTH/edge-1/C");
    EXPECT_EQ(decoded(sent[1].payload)["metrics"][0]["alias"], 12);  // after A's and B's
    EXPECT_EQ(s->alias(0, 0), 11u);  // B's, kept

    DeviceDef b2 {"B", {{"Temp", MetricType::Float64, "°C", ""}, {"Pressure", MetricType::Float64}}};
    s->setDevices({c, b2}, kT0 + 2);
    sent = out.take();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].topic, "spBv1.0/plant/DDEATH/edge-1/B");
    EXPECT_EQ(sent[1].topic, "spBv1.0/plant/DBIRTH/edge-1/B");
    json birth = decoded(sent[1].payload);
    ASSERT_EQ(birth["metrics"].size(), 2u);
    EXPECT_EQ(birth["metrics"][0]["alias"], 13);
    EXPECT_EQ(birth["metrics"][1]["alias"], 14);

    // A faulty set changes nothing.
    EXPECT_THROW(s->setDevices({c, c}, kT0 + 3), std::invalid_argument);
    EXPECT_TRUE(out.take().empty());
    s->valuesChanged(1, {update(1, Value {2.5})}, kT0 + 4);
    sent = out.take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].topic, "spBv1.0/plant/DDATA/edge-1/B");
    EXPECT_EQ(decoded(sent[0].payload)["metrics"][0]["alias"], 14);

    // Not born: nothing now; the next births are of the new set.
    s->connectionLost();
    s->setDevices({c}, kT0 + 5);
    EXPECT_TRUE(out.take().empty());
    s->nextConnection(kT0 + 6);
    s->connected(kT0 + 6);
    sent = out.take();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].topic, "spBv1.0/plant/DBIRTH/edge-1/C");
}

}  // namespace
}  // namespace vxhost::sparkplug::test
