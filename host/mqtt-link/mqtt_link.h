// The connection to an MQTT broker as the faces that speak MQTT set it in
// their sections (the MQTT publisher's [mqtt], the Sparkplug B edge node's
// [sparkplug]): the broker, the TLS files, the user and where the password is,
// the keep-alive, the client id and the buffer.  The keys, their checks and
// texts are these faces' common ones; each face lists them in its own key
// table, in the order its texts name them.
//
//   broker = tcp://gateway-broker:1883      (or ssl://host:8883 with ca_file)
//   client_id = line-3-gateway
//   user = vxhost
//   password_file = /etc/vxhost/mqtt.secret  (or password_env = NAME; mode 0600)
//   keep_alive = 30
//   buffer = 10000
//
// The password itself is never in the port file and never shown.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "face.h"

namespace vxhost {

// Where the broker is: the host (a name or an address, without the brackets
// of an IPv6 one) and the port.
struct BrokerAddress {
    std::string host;
    int port = 0;
};

struct MqttLinkSettings {
    std::string broker;      // tcp://host:port or ssl://host:port
    std::string clientId;    // empty: the face's default
    std::string user;        // empty: no user name
    std::string passwordFile;
    std::string passwordEnv;
    std::string caFile;      // ssl:// only
    std::string certFile;    // client certificate, ssl:// only
    std::string keyFile;     // its private key (default: in the certificate file)
    int keepAlive = 30;      // seconds
    std::size_t buffer = 10000;  // messages waiting while the broker is away

    bool tls() const { return broker.rfind("ssl://", 0) == 0; }
    // The host and port of `broker` (1883, or 8883 for ssl://, when none is
    // given); throws MqttSettingsError when it names none.
    BrokerAddress address() const;
};

// A setting that does not fit, with the key it is about.
class MqttSettingsError : public std::invalid_argument {
public:
    MqttSettingsError(std::string key, const std::string& reason);
    const std::string& key() const { return key_; }

private:
    std::string key_;
};

// How a connection key's value is taken into the settings; throws
// std::invalid_argument with the fault's text.
using MqttLinkTake = void (*)(MqttLinkSettings&, std::string_view);
// The take of the connection key `key`; null for a key that is none.
MqttLinkTake mqttLinkKey(std::string_view key);

// One key of a face's section: its name and how its value is taken into the
// face's settings (which hold the connection's, MqttLinkSettings).
template <typename Settings>
struct MqttKeyRow {
    std::string_view key;
    std::function<void(Settings&, std::string_view)> take;
};

// The row of the connection key `key` in a face's table.
template <typename Settings>
MqttKeyRow<Settings> mqttLinkRow(std::string_view key) {
    MqttLinkTake take = mqttLinkKey(key);
    return {key, [take](Settings& s, std::string_view v) { take(s, v); }};
}

// The keys of a table, as the unknown-key text names them: "broker, user, ...".
template <typename Row, std::size_t N>
std::string mqttKeyList(const std::array<Row, N>& rows) {
    std::string list;
    for (const Row& row : rows) list += (list.empty() ? "" : ", ") + std::string(row.key);
    return list;
}

// What a "password" key in the port file is told.
extern const std::string_view kPasswordNotInFile;

// The broker URI: tcp:// or ssl://, a host (an IPv6 address in brackets), an
// optional port 1 to 65535.
void checkMqttBroker(const MqttLinkSettings& settings);
// The rest of the connection: the client id, the password source (never a
// file of /proc or /sys) and the TLS files.
void checkMqttLink(const MqttLinkSettings& settings);

// Warnings about the connection keys of a section that do not stop it: a
// password file that others than its owner may read.
std::vector<FaceWarning> mqttWarnings(const FaceSection& section);

// The largest password file read.
inline constexpr std::size_t kMaxPasswordFile = 4096;

// The password from its file (first line) or environment variable; empty when
// none is named.  The file must be a regular file of at most
// kMaxPasswordFile bytes, and none of /proc or /sys.  Throws
// std::runtime_error naming the file or variable (never the password) when it
// cannot be read.  `warning`, when given, is set to why the file should be
// kept closer (read by its group or by others), else emptied.
std::string mqttPassword(const MqttLinkSettings& settings, std::string* warning = nullptr);

}  // namespace vxhost
