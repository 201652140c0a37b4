// The MQTT publisher's module (vxhost_mqtt.so): the face of a run with an
// [mqtt] section, or the demo's --mqtt BROKER.
#include <optional>
#include <string>

#include "face.h"
#include "mqtt_bridge.h"
#include "mqtt_settings.h"

namespace {

using namespace vxhost;

class MqttFace final : public Face {
public:
    MqttFace(const MqttSettings& settings, FaceRun& run, const WriteChecker& plain) {
        std::string exposed;
        std::string password = mqttPassword(settings, &exposed);
        if (!exposed.empty()) run.log().notice("mqtt: " + exposed, LogLevel::Warning);
        bridge_ = std::make_unique<MqttBridge>(settings, std::move(password), run, plain);
        bridge_->start();
    }
    bool finish() override { return bridge_->finish(); }
    void portsChanged(std::span<PortHandle* const> ports) override { bridge_->portsChanged(ports); }
    std::vector<Measure> measures() const override {
        MqttCounts c = bridge_->counts();
        return {
            {"vxhost_mqtt_delivered_total", "counter",
             "MQTT messages acknowledged by the broker (QoS 1) or handed to the connection (QoS 0).",
             {{"", static_cast<double>(c.delivered)}}},
            {"vxhost_mqtt_waiting", "gauge", "MQTT messages waiting to be sent or acknowledged.",
             {{"", static_cast<double>(c.waiting)}}},
            {"vxhost_mqtt_dropped_total", "counter",
             "MQTT messages dropped: pushed out of the full buffer, or QoS 0 while offline.",
             {{"reason=\"buffer full\"", static_cast<double>(c.dropped)}, {"reason=\"offline\"", static_cast<double>(c.unsent)}}},
        };
    }

private:
    std::unique_ptr<MqttBridge> bridge_;
};

class MqttSetup final : public FaceSetup {
public:
    MqttSetup(std::optional<MqttSettings> settings, std::vector<FaceWarning> warnings, FaceNeeds needs,
              const WriteChecker& plain)
        : settings_(std::move(settings)), warnings_(std::move(warnings)), needs_(std::move(needs)), plain_(plain) {}
    bool wanted() const override { return settings_.has_value(); }
    std::vector<FaceWarning> warnings() const override { return warnings_; }
    FaceNeeds needs() const override { return needs_; }
    std::unique_ptr<Face> start(FaceRun& run) override { return std::make_unique<MqttFace>(*settings_, run, plain_); }

private:
    std::optional<MqttSettings> settings_;
    std::vector<FaceWarning> warnings_;
    FaceNeeds needs_;
    const WriteChecker& plain_;
};

// The keys that name a file the publisher reads.
constexpr const char* kFileKeys[] = {"password_file", "ca_file", "cert_file", "key_file"};

FaceNeeds needsOf(const FaceSection& section) {
    FaceNeeds needs;
    for (const char* key : kFileKeys)
        if (const SectionLine* e = section.find(key); e && !e->value.empty())
            needs.files.push_back(FaceFile {e->line, key, e->value});
    return needs;
}

// The demo publishes to the broker given with --mqtt, with the default
// prefix and QoS; its simulated devices take writes from the broker.
MqttSettings demoSettings(const FaceInput& input) {
    MqttSettings s;
    s.broker = *input.flag;
    for (const ConfiguredPort& p : input.ports) s.writePorts.push_back(p.name);
    try {
        checkMqttSettings(s);
    } catch (const MqttSettingsError& e) {
        throw FaceUsageError(std::string("--mqtt: ") + e.what());
    }
    return s;
}

class MqttModule final : public FaceModule {
public:
    std::unique_ptr<FaceSetup> setup(const FaceInput& input) const override {
        if (input.flag)
            return std::make_unique<MqttSetup>(demoSettings(input), std::vector<FaceWarning> {}, FaceNeeds {}, *input.writes);
        return std::make_unique<MqttSetup>(mqttSettings(input), mqttWarnings(input.section), needsOf(input.section),
                                           *input.writes);
    }
};

}  // namespace

VXHOST_FACE_ENTRY(vxhost_face_mqtt) {
    static const MqttModule module;
    return module;
}
