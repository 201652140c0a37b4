// Fuzz target of the Sparkplug B face's input from the broker: the command
// decoder, and the session taking an NCMD, a DCMD or a primary host's STATE
// in any of its phases.  Input: one byte for the topic, one for the phase,
// then the payload.  What it checks, beyond the sanitizers:
//   - a decoded command has at most kMaxCommandMetrics metrics;
//   - every write returned is to a writable metric of the device, with a
//     value of its type's form (valueAs gives it back unchanged);
//   - a message refused or ignored writes nothing, and every refusal is logged;
//   - whatever the session publishes decodes as a Sparkplug B payload.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "command.h"
#include "session.h"
#include "sparkplug_b.pb-c.h"

namespace {

using namespace vxhost::sparkplug;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

class Output : public SessionOutput {
public:
    void publish(const std::string&, const std::string& payload, int, bool) override {
        Spb__Payload* p = spb__payload__unpack(nullptr, payload.size(), reinterpret_cast<const std::uint8_t*>(payload.data()));
        if (!p) Fail("a published payload does not decode");
        spb__payload__free_unpacked(p, nullptr);
    }
    void disconnect() override {}
    void log(const std::string&) override { ++logs; }
    int logs = 0;
};

SessionConfig Config(bool primaryHost) {
    SessionConfig c;
    c.groupId = "g";
    c.edgeNodeId = "n";
    if (primaryHost) c.primaryHost = "scada";
    c.nodeMetrics = nodeInfoMetrics("1", {{"p", "9.0"}}, 1);
    c.devices.push_back(DeviceDef {"A",
                                   {{"b", MetricType::Bool, "", "", true},
                                    {"i16", MetricType::Int16, "", "", true},
                                    {"u16", MetricType::UInt16, "", "", true},
                                    {"i32", MetricType::Int32, "", "", true},
                                    {"u32", MetricType::UInt32, "", "", true},
                                    {"i64", MetricType::Int64, "", "", true},
                                    {"f", MetricType::Float32, "", "", true},
                                    {"d", MetricType::Float64, "", "", true},
                                    {"s", MetricType::String, "", "", true},
                                    {"ro", MetricType::Float64}}});
    return c;
}

constexpr const char* kTopics[] = {"spBv1.0/g/NCMD/n", "spBv1.0/g/DCMD/n/A", "spBv1.0/STATE/scada",
                                   "spBv1.0/g/DCMD/n/Z", "spBv1.0/g/NCMD/other"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    std::string_view topic = kTopics[data[0] % std::size(kTopics)];
    int phase = data[1] % 3;  // 0 born, 1 waiting for the primary host, 2 not connected
    std::string_view payload(reinterpret_cast<const char*>(data + 2), size - 2);

    auto decoded = decodeCommand(payload);
    if (const auto* c = std::get_if<Command>(&decoded); c && c->metrics.size() > kMaxCommandMetrics)
        Fail("more metrics than the limit decoded");

    Output out;
    SessionConfig config = Config(phase == 1);
    Session session(config, out);
    if (phase != 2) {
        session.nextConnection(1);
        session.connected(2);
    }
    int logsBefore = out.logs;
    Inbound in = session.received(topic, payload, 3);
    if (in.kind != Inbound::Kind::Writes && !in.writes.empty()) Fail("writes from a message not taken as writes");
    if (static_cast<int>(in.refusals.size()) > out.logs - logsBefore) Fail("a refusal not logged");
    for (const Write& w : in.writes) {
        if (w.device != 0 || w.metric >= config.devices[0].metrics.size()) Fail("a write to a metric the device lacks");
        const MetricDef& def = config.devices[0].metrics[w.metric];
        if (!def.writable) Fail("a write to a metric that is not writable");
        auto again = valueAs(def.type, w.value);
        if (!again || !(*again == w.value || (std::holds_alternative<double>(w.value) && std::get<double>(w.value) != std::get<double>(w.value))))
            Fail("a write whose value is not of its metric's type");
    }
    // The session goes on: data and a rebirth still publish payloads that decode.
    session.valuesChanged(0, {{1, MetricValue {std::int64_t {-1}, Quality::Good, 4}}}, 4);
    session.rebirth(5);
    return 0;
}
