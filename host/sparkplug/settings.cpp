#include "settings.h"

#include <algorithm>
#include <array>
#include <functional>

#include <unistd.h>

#include "face.h"
#include "topics.h"

namespace vxhost::sparkplug {
namespace {

std::string sparkplugId(std::string_view key, std::string_view value) {
    if (std::string fault = idFault(value); !fault.empty())
        throw std::invalid_argument(std::string(key) + " '" + std::string(value) + "' " + fault +
                                    " (it is a level of the Sparkplug topics)");
    return std::string(value);
}

using KeyRow = MqttKeyRow<SparkplugSettings>;
// A connection key: taken as mqtt_link.h takes it.
constexpr auto link = &mqttLinkRow<SparkplugSettings>;

const std::array kKeys {
    link("broker"),
    link("client_id"),
    link("user"),
    link("password_file"),
    link("password_env"),
    link("ca_file"),
    link("cert_file"),
    link("key_file"),
    link("keep_alive"),
    link("buffer"),
    KeyRow {"group_id", [](SparkplugSettings& s, std::string_view v) { s.groupId = sparkplugId("group_id", v); }},
    KeyRow {"edge_node_id",
            [](SparkplugSettings& s, std::string_view v) { s.edgeNodeId = sparkplugId("edge_node_id", v); }},
    KeyRow {"primary_host",
            [](SparkplugSettings& s, std::string_view v) { s.primaryHost = sparkplugId("primary_host", v); }},
};

}  // namespace

SparkplugSettingsError::SparkplugSettingsError(const SettingPlace& at, const std::string& reason)
    : std::runtime_error(at.file + ":" + std::to_string(at.line) + ": " + reason) {}

SparkplugSettings sparkplugSettings(const std::vector<SettingLine>& lines, const SettingPlace& section,
                                    std::string_view hostName) {
    SparkplugSettings s;
    auto place = [&](std::string_view key) {
        auto line = std::find_if(lines.rbegin(), lines.rend(), [&](const SettingLine& l) { return l.key == key; });
        return line == lines.rend() ? section : line->at;
    };
    for (const SettingLine& l : lines) {
        if (l.key == "password")
            throw SparkplugSettingsError(l.at, std::string(kPasswordNotInFile));
        auto row = std::find_if(kKeys.begin(), kKeys.end(), [&](const KeyRow& r) { return r.key == l.key; });
        if (row == kKeys.end())
            throw SparkplugSettingsError(l.at, "unknown key '" + l.key + "' in [sparkplug] (keys: " + mqttKeyList(kKeys) + ")");
        try {
            row->take(s, l.value);
        } catch (const std::invalid_argument& bad) {
            throw SparkplugSettingsError(l.at, bad.what());
        }
    }
    if (std::none_of(lines.begin(), lines.end(), [](const SettingLine& l) { return l.key == "broker"; }))
        throw SparkplugSettingsError(section, "[sparkplug] has no 'broker' key (e.g. tcp://localhost:1883)");
    try {
        checkMqttBroker(s);
        checkMqttLink(s);
    } catch (const MqttSettingsError& bad) {
        throw SparkplugSettingsError(place(bad.key()), bad.what());
    }
    if (s.edgeNodeId.empty()) {
        if (std::string fault = idFault(hostName); !fault.empty())
            throw SparkplugSettingsError(section, "the host name '" + std::string(hostName) + "', the default edge_node_id, " +
                                                      fault + ": set edge_node_id");
        s.edgeNodeId = hostName;
    }
    return s;
}

std::string localHostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

}  // namespace vxhost::sparkplug
