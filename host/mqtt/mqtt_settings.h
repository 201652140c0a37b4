// The [mqtt] section of a port file: where vxhost publishes its poll results
// and port status, and which ports take writes from the broker.
//
//   [mqtt]
//   broker = tcp://gateway-broker:1883      (or ssl://host:8883 with ca_file)
//   client_id = line-3-gateway
//   user = vxhost
//   password_file = /etc/vxhost/mqtt.secret  (or password_env = VXHOST_MQTT_PASSWORD; mode 0600)
//   prefix = plant/line3
//   qos = 1
//   keep_alive = 30
//   values = topics
//   records = batch
//   batch_format = array
//   buffer = 10000
//   writes = A B
//
// The password itself is never in the port file and never shown.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "face.h"
#include "mqtt_link.h"

namespace vxhost {

// Where each poll's values go: only in the poll's record, or also one
// retained topic per point (topics), per cell (cells, the topics of
// earlier versions), or both.
enum class MqttValues { Record, Topics, Cells, TopicsAndCells };

// How the poll records go out: gathered per port into one message every
// few milliseconds (a batch on <prefix>/<port>/records), or one message
// per poll on <prefix>/<port>/<method>.
enum class MqttRecords { Batch, Each };

// How a batch of poll records is one payload: a JSON array of the records
// (one JSON document), or JSON lines (the records one a line).
enum class MqttBatchForm { Array, Lines };

// The connection's keys (broker, TLS files, user, password, keep-alive,
// client id, buffer) are mqtt_link.h's, shared with the Sparkplug B face.
struct MqttSettings : MqttLinkSettings {
    // clientId empty: "vxhost-<host name>-<prefix>" (defaultMqttClientId)
    std::string prefix = "vxhost";
    int qos = 1;
    MqttValues values = MqttValues::Record;
    MqttRecords records = MqttRecords::Batch;
    MqttBatchForm batchForm = MqttBatchForm::Array;
    std::vector<std::string> writePorts;  // ports whose writes the broker may ask for

    bool pointTopics() const { return values == MqttValues::Topics || values == MqttValues::TopicsAndCells; }
    bool cellTopics() const { return values == MqttValues::Cells || values == MqttValues::TopicsAndCells; }
    bool writesEnabled(std::string_view port) const;
};

// The [mqtt] section checked against the ports of the file; nullopt when the
// file has none.  A fault is a FaceError at its line.
std::optional<MqttSettings> mqttSettings(const FaceInput& input);

// Checks the settings as a whole (also those given another way, as the demo's
// --mqtt): the broker URI, the prefix (with the ports of `writePorts`), the
// client id, the password source and the TLS files.
void checkMqttSettings(const MqttSettings& settings);

// The longest topic MQTT carries, in bytes of UTF-8.
inline constexpr std::size_t kMaxMqttTopic = 65535;
// The most vxhost puts after "<prefix>/<port>": a value's topic,
// "/STRING/-2147483648" at the longest (the topics: host/mqtt/mqtt_records.h).
// A point's topic that would not fit is not published (said at the start).
inline constexpr std::size_t kMqttTopicTail = 19;
// The longest prefix with which every topic of the port `port` fits in
// kMaxMqttTopic bytes (for a port's name of no length: the gateway's topics).
std::size_t maxMqttPrefix(std::string_view port);

}  // namespace vxhost
