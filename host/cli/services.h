// The services a run may add beside polling: the web view (--http),
// publishing to an MQTT broker ([mqtt], demo --mqtt) and the Modbus TCP server
// ([modbus-tcp], --modbus-tcp).  They need big libraries
// (an HTTP server, an MQTT client, TLS and compression under them), so each
// lives in a module of its own that vxhost loads only for a run that uses it;
// every other run starts without those libraries.
//
// The modules sit in <exe_dir>/../lib/vantorix/vxhost (the build's tree and
// the installed one alike) and are never looked for anywhere else.  They are
// built with this vxhost and use its code: each exports one entry point.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modbus_tcp_settings.h"
#include "mqtt_settings.h"
#include "output.h"
#include "port.h"
#include "run_status.h"
#include "web_settings.h"

namespace vxhost {

// A started service; finish() ends it after the run (the MQTT publisher sends
// what is waiting), the destructor at the latest.
class RunService {
public:
    virtual ~RunService() = default;
    virtual void finish() {}
    // After finish(): false when the service did nothing of what it is for
    // (the MQTT publisher delivered nothing); the run then ends with exit
    // status 1.
    virtual bool succeeded() const { return true; }
    // A reload changed the ports: from now on these are the run's (a port
    // not among them is about to go, and must no longer be used).  Called
    // on the run's main thread while the ports in the list poll on.
    virtual void portsChanged(const std::vector<Port*>& /*ports*/) {}
    // The MQTT publisher's message counts; none from another service.
    virtual std::optional<PublisherCounts> publisherCounts() const { return std::nullopt; }
};

// The modules' entry points, by these names and of these types.
inline constexpr char kWebViewEntry[] = "vxhost_start_web_view";
inline constexpr char kMqttEntry[] = "vxhost_start_mqtt";
inline constexpr char kMetricsEntry[] = "vxhost_start_metrics";
inline constexpr char kModbusTcpEntry[] = "vxhost_start_modbus_tcp";
using WebViewEntry = std::unique_ptr<RunService> (*)(const WebOptions& options, const std::vector<Port*>& ports,
                                                     Output& output);
using MqttEntry = std::unique_ptr<RunService> (*)(const MqttSettings& settings, const std::vector<Port*>& ports,
                                                  Output& output);
using MetricsEntry = std::unique_ptr<RunService> (*)(const WebOptions& options, Output& output);
using ModbusTcpEntry = std::unique_ptr<RunService> (*)(const ModbusTcpSettings& settings,
                                                       const std::vector<Port*>& ports, Output& output);

// <exe_dir>/../lib/vantorix/vxhost
std::filesystem::path moduleDir();

// The web view of the ports at [ADDRESS:]PORT, by the names given, serving until it is destroyed.
// Start it before the lines open and the ports run.  A module that does not
// load, or an address that is not one, is a std::runtime_error.
std::unique_ptr<RunService> startWebView(const WebOptions& options, const std::vector<Port*>& ports, Output& output);

// The MQTT publisher of a configuration with an [mqtt] section (or the demo's
// settings), started; null without settings.
std::unique_ptr<RunService> startMqtt(const std::optional<MqttSettings>& settings, const std::vector<Port*>& ports,
                                      Output& output);

// `--metrics ADDR:PORT` (options.address): the metrics of the run
// (RunStatus::current()) in the Prometheus text format at
// http://ADDR:PORT/metrics, without the web view; the Host header may also
// name options.hostNames ([web] hosts).
std::unique_ptr<RunService> startMetrics(const WebOptions& options, Output& output);
// The Modbus TCP server of a run with [modbus-tcp] or --modbus-tcp, serving
// until it is destroyed; null without settings.  Start it before the lines
// open and the ports run.  An address that cannot be bound is a
// std::runtime_error.
std::unique_ptr<RunService> startModbusTcp(const std::optional<ModbusTcpSettings>& settings,
                                           const std::vector<Port*>& ports, Output& output);

}  // namespace vxhost
