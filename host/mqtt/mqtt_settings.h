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

// Where the broker is: the host (a name or an address, without the brackets
// of an IPv6 one) and the port.
struct BrokerAddress {
    std::string host;
    int port = 0;
};

struct MqttSettings {
    std::string broker;      // tcp://host:port or ssl://host:port
    std::string clientId;    // empty: "vxhost-<host name>-<prefix>" (defaultMqttClientId)
    std::string user;        // empty: no user name
    std::string passwordFile;
    std::string passwordEnv;
    std::string caFile;      // ssl:// only
    std::string certFile;    // client certificate, ssl:// only
    std::string keyFile;     // its private key (default: in the certificate file)
    std::string prefix = "vxhost";
    int qos = 1;
    int keepAlive = 30;      // seconds
    MqttValues values = MqttValues::Record;
    MqttRecords records = MqttRecords::Batch;
    MqttBatchForm batchForm = MqttBatchForm::Array;
    std::size_t buffer = 10000;  // records waiting while the broker is away
    std::vector<std::string> writePorts;  // ports whose writes the broker may ask for

    bool tls() const { return broker.rfind("ssl://", 0) == 0; }
    bool pointTopics() const { return values == MqttValues::Topics || values == MqttValues::TopicsAndCells; }
    bool cellTopics() const { return values == MqttValues::Cells || values == MqttValues::TopicsAndCells; }
    // The host and port of `broker` (1883, or 8883 for ssl://, when none is
    // given); throws MqttSettingsError when it names none.
    BrokerAddress address() const;
    bool writesEnabled(std::string_view port) const;
};

// The [mqtt] section checked against the ports of the file; nullopt when the
// file has none.  A fault is a FaceError at its line.
std::optional<MqttSettings> mqttSettings(const FaceInput& input);

// A setting that does not fit, with the key it is about.
class MqttSettingsError : public std::invalid_argument {
public:
    MqttSettingsError(std::string key, const std::string& reason);
    const std::string& key() const { return key_; }

private:
    std::string key_;
};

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

// Warnings about the settings of a file that do not stop it: a password file
// that others than its owner may read.
std::vector<FaceWarning> mqttWarnings(const FaceSection& section);

// The largest password file read.
inline constexpr std::size_t kMaxPasswordFile = 4096;

// The password from its file (first line) or environment variable; empty when
// none is named.  The file must be a regular file of at most
// kMaxPasswordFile bytes, and none of /proc or /sys.  Throws
// std::runtime_error naming the file or variable (never the password) when it
// cannot be read.  `warning`, when given, is set to why the file should be
// kept closer (read by its group or by others), else emptied.
std::string mqttPassword(const MqttSettings& settings, std::string* warning = nullptr);

}  // namespace vxhost
