// The [sparkplug] section of a port file: the broker connection (the keys of
// [mqtt]'s connection) and the edge node's place in the Sparkplug namespace.
//
//   [sparkplug]
//   broker = tcp://scada-broker:1883      (or ssl://host:8883 with ca_file)
//   client_id = line-3-edge
//   user = vxhost
//   password_file = /etc/vxhost/sparkplug.secret  (or password_env = NAME)
//   keep_alive = 30
//   buffer = 10000
//   group_id = plant-1          (default vxhost)
//   edge_node_id = line-3       (default: the host name)
//   primary_host = scada-1      (births wait for its STATE online)
//
// The password itself is never in the port file.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "mqtt_link.h"

namespace vxhost::sparkplug {

// Where a line of the port file is.
struct SettingPlace {
    std::string file;
    int line = 0;
};

// One "key = value" line of the section.
struct SettingLine {
    std::string key;
    std::string value;
    SettingPlace at;
};

// The connection's keys (broker, TLS files, user, password, keep-alive,
// client id, buffer) are mqtt_link.h's, shared with the MQTT publisher;
// clientId empty: the connection picks one; buffer: data messages kept while
// the node is not born.
struct SparkplugSettings : MqttLinkSettings {
    std::string groupId = "vxhost";
    std::string edgeNodeId;
    std::string primaryHost;  // empty: none
};

// what() is "<file>:<line>: <reason>".
class SparkplugSettingsError : public std::runtime_error {
public:
    SparkplugSettingsError(const SettingPlace& at, const std::string& reason);
};

// The section's settings from its lines; `section` is where the [sparkplug]
// line is, `hostName` the default edge_node_id.  Throws SparkplugSettingsError
// at the line of the fault.
SparkplugSettings sparkplugSettings(const std::vector<SettingLine>& lines, const SettingPlace& section,
                                    std::string_view hostName);

// This machine's host name, the default edge_node_id.
std::string localHostName();

}  // namespace vxhost::sparkplug
