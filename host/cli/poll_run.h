// The run of `poll` and `demo`: the services (web view, Modbus TCP, metrics,
// MQTT), the
// lines opened, one polling thread per port until the count is reached or a
// stop comes, the service manager told how it goes, and the summary.  For
// `poll FILE`, SIGHUP reloads the file: unchanged ports poll on, changed ones
// start again with their new settings, removed ones stop, added ones start; a
// file with a fault is refused and the running set kept.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config.h"
#include "modbus_tcp_settings.h"
#include "mqtt_settings.h"
#include "output.h"
#include "poller.h"
#include "session.h"
#include "web_settings.h"

namespace vxhost {

struct RunSetup {
    PollOptions options;
    WebOptions http;      // --http; an empty address: no web view
    std::string metrics;  // --metrics; empty: none
    std::optional<MqttSettings> mqtt;
    std::optional<ModbusTcpSettings> modbusTcp;
    // The configuration as it now reads (throws ConfigError); empty: no reload.
    std::function<HostConfig()> reread;
    HostConfig config;              // as the run started, for what a reload changes
    std::vector<std::string> only;  // the ports selected (--port)
};

// Returns the exit status: 1 when any poll of the run failed.
int runPolls(Session& session, Output& output, RunSetup setup);

}  // namespace vxhost
