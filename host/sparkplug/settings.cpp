#include "settings.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <functional>

#include <unistd.h>

#include "face.h"
#include "topics.h"

namespace vxhost::sparkplug {
namespace {

// The connection keys and their checks are those of [mqtt]; written here
// small, as a face includes no other face's folder.  Whole numbers are read
// as every face reads them (settingNumber, face.h).
constexpr long long kMaxBuffer = 10'000'000;
constexpr long long kMaxKeepAlive = 65535;

std::string sparkplugId(std::string_view key, std::string_view value) {
    if (std::string fault = idFault(value); !fault.empty())
        throw std::invalid_argument(std::string(key) + " '" + std::string(value) + "' " + fault +
                                    " (it is a level of the Sparkplug topics)");
    return std::string(value);
}

struct KeyRow {
    std::string_view key;
    std::function<void(SparkplugSettings&, std::string_view)> take;
};

const std::array kKeys {
    KeyRow {"broker", [](SparkplugSettings& s, std::string_view v) { s.broker = v; }},
    KeyRow {"client_id", [](SparkplugSettings& s, std::string_view v) { s.clientId = v; }},
    KeyRow {"user", [](SparkplugSettings& s, std::string_view v) { s.user = v; }},
    KeyRow {"password_file", [](SparkplugSettings& s, std::string_view v) { s.passwordFile = v; }},
    KeyRow {"password_env", [](SparkplugSettings& s, std::string_view v) { s.passwordEnv = v; }},
    KeyRow {"ca_file", [](SparkplugSettings& s, std::string_view v) { s.caFile = v; }},
    KeyRow {"cert_file", [](SparkplugSettings& s, std::string_view v) { s.certFile = v; }},
    KeyRow {"key_file", [](SparkplugSettings& s, std::string_view v) { s.keyFile = v; }},
    KeyRow {"keep_alive",
            [](SparkplugSettings& s, std::string_view v) {
                s.keepAlive = static_cast<int>(settingNumber("keep_alive", v, 1, kMaxKeepAlive));
            }},
    KeyRow {"buffer",
            [](SparkplugSettings& s, std::string_view v) {
                s.buffer = static_cast<std::size_t>(settingNumber("buffer", v, 1, kMaxBuffer));
            }},
    KeyRow {"group_id", [](SparkplugSettings& s, std::string_view v) { s.groupId = sparkplugId("group_id", v); }},
    KeyRow {"edge_node_id",
            [](SparkplugSettings& s, std::string_view v) { s.edgeNodeId = sparkplugId("edge_node_id", v); }},
    KeyRow {"primary_host",
            [](SparkplugSettings& s, std::string_view v) { s.primaryHost = sparkplugId("primary_host", v); }},
};

std::string keyList() {
    std::string list;
    for (const KeyRow& row : kKeys) list += (list.empty() ? "" : ", ") + std::string(row.key);
    return list;
}

// The broker URI as [mqtt] takes it: tcp:// or ssl://, a host (an IPv6
// address in brackets), an optional port 1 to 65535.
void checkBroker(const std::string& broker) {
    const std::string form = "broker '" + broker + "' must be tcp://HOST:PORT or ssl://HOST:PORT";
    if (broker.rfind("tcp://", 0) != 0 && broker.rfind("ssl://", 0) != 0) throw std::invalid_argument(form);
    std::string_view rest = std::string_view(broker).substr(6);
    std::string_view host, port;
    bool hasPort = false;
    if (!rest.empty() && rest.front() == '[') {
        auto close = rest.find(']');
        if (close == std::string_view::npos)
            throw std::invalid_argument("broker '" + broker + "' has no ']' after its IPv6 address");
        host = rest.substr(1, close - 1);
        rest.remove_prefix(close + 1);
        if (!rest.empty() && rest.front() != ':') throw std::invalid_argument(form);
        hasPort = !rest.empty();
        if (hasPort) port = rest.substr(1);
    } else {
        auto colon = rest.rfind(':');
        host = rest.substr(0, colon);
        hasPort = colon != std::string_view::npos;
        if (hasPort) port = rest.substr(colon + 1);
    }
    if (host.empty()) throw std::invalid_argument("broker '" + broker + "' names no host");
    if (host.find_first_of("/?#@ ") != std::string_view::npos) throw std::invalid_argument(form);
    if (hasPort) {
        int p = 0;
        auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
        if (port.empty() || ec != std::errc {} || end != port.data() + port.size() || p < 1 || p > 65535)
            throw std::invalid_argument("the port of broker '" + broker + "' must be a number between 1 and 65535");
    }
}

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
            throw SparkplugSettingsError(l.at, "the password is not written in the port file: name a file holding it "
                                               "with 'password_file' or an environment variable with 'password_env'");
        auto row = std::find_if(kKeys.begin(), kKeys.end(), [&](const KeyRow& r) { return r.key == l.key; });
        if (row == kKeys.end())
            throw SparkplugSettingsError(l.at, "unknown key '" + l.key + "' in [sparkplug] (keys: " + keyList() + ")");
        try {
            row->take(s, l.value);
        } catch (const std::invalid_argument& bad) {
            throw SparkplugSettingsError(l.at, bad.what());
        }
    }
    if (std::none_of(lines.begin(), lines.end(), [](const SettingLine& l) { return l.key == "broker"; }))
        throw SparkplugSettingsError(section, "[sparkplug] has no 'broker' key (e.g. tcp://localhost:1883)");
    auto check = [&](std::string_view key, bool fault, const std::string& reason) {
        if (fault) throw SparkplugSettingsError(place(key), reason);
    };
    try {
        checkBroker(s.broker);
    } catch (const std::invalid_argument& bad) {
        throw SparkplugSettingsError(place("broker"), bad.what());
    }
    bool tls = s.broker.rfind("ssl://", 0) == 0;
    check("client_id", s.clientId.size() > 65535, "client_id is too long");
    check("password_env", !s.passwordFile.empty() && !s.passwordEnv.empty(),
          "give the password either by 'password_file' or by 'password_env', not both");
    check("ca_file", !tls && !s.caFile.empty(), "ca_file needs an ssl:// broker");
    check("cert_file", !tls && !s.certFile.empty(), "cert_file needs an ssl:// broker");
    check("key_file", !s.keyFile.empty() && s.certFile.empty(), "key_file needs cert_file");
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
