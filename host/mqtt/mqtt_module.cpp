// The MQTT publisher's module (vxhost_mqtt.so): the entry point through which
// vxhost starts the bridge for a run with an [mqtt] section or demo --mqtt.
#include <string>
#include <type_traits>

#include "mqtt_bridge.h"
#include "services.h"

namespace {

class MqttService final : public vxhost::RunService {
public:
    explicit MqttService(std::unique_ptr<vxhost::MqttBridge> bridge) : bridge_(std::move(bridge)) {}
    void finish() override { succeeded_ = bridge_->finish(); }
    bool succeeded() const override { return succeeded_; }
    void portsChanged(const std::vector<vxhost::Port*>& ports) override { bridge_->portsChanged(ports); }
    std::optional<vxhost::PublisherCounts> publisherCounts() const override {
        vxhost::MqttCounts c = bridge_->counts();
        return vxhost::PublisherCounts {c.delivered, c.waiting, c.dropped, c.unsent};
    }

private:
    std::unique_ptr<vxhost::MqttBridge> bridge_;
    bool succeeded_ = true;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) std::unique_ptr<vxhost::RunService> vxhost_start_mqtt(
    const vxhost::MqttSettings& settings, const std::vector<vxhost::Port*>& ports, vxhost::Output& output) {
    std::string exposed;
    std::string password = vxhost::mqttPassword(settings, &exposed);
    if (!exposed.empty()) output.notice("mqtt: " + exposed, vxhost::LogLevel::Warning);
    auto bridge = std::make_unique<vxhost::MqttBridge>(settings, std::move(password), ports, output);
    bridge->start();
    return std::make_unique<MqttService>(std::move(bridge));
}

static_assert(std::is_same_v<decltype(&vxhost_start_mqtt), vxhost::MqttEntry>);
