// The [sparkplug] section: its keys, their checks and defaults, and the
// file:line of each fault.
#include <gtest/gtest.h>

#include "settings.h"

namespace vxhost::sparkplug {
namespace {

const SettingPlace kSection {"ports.conf", 20};

std::vector<SettingLine> lines(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::vector<SettingLine> out;
    int line = kSection.line;
    for (const auto& [key, value] : pairs) out.push_back(SettingLine {key, value, {"ports.conf", ++line}});
    return out;
}

TEST(SparkplugSettings, EveryKeyIsTakenAndTheIdsHaveTheirDefaults) {
    SparkplugSettings s = sparkplugSettings(lines({{"broker", "ssl://[::1]:8883"},
                                                   {"client_id", "edge"},
                                                   {"user", "vx"},
                                                   {"password_env", "PW"},
                                                   {"ca_file", "/ca"},
                                                   {"cert_file", "/c"},
                                                   {"key_file", "/k"},
                                                   {"keep_alive", "15"},
                                                   {"buffer", "50"},
                                                   {"group_id", "plant 1"},
                                                   {"edge_node_id", "line-3"},
                                                   {"primary_host", "scada"}}),
                                            kSection, "host");
    EXPECT_EQ(s.broker, "ssl://[::1]:8883");
    EXPECT_EQ(s.clientId, "edge");
    EXPECT_EQ(s.user, "vx");
    EXPECT_EQ(s.passwordEnv, "PW");
    EXPECT_EQ(s.caFile, "/ca");
    EXPECT_EQ(s.certFile, "/c");
    EXPECT_EQ(s.keyFile, "/k");
    EXPECT_EQ(s.keepAlive, 15);
    EXPECT_EQ(s.buffer, 50u);
    EXPECT_EQ(s.groupId, "plant 1");
    EXPECT_EQ(s.edgeNodeId, "line-3");
    EXPECT_EQ(s.primaryHost, "scada");

    SparkplugSettings d = sparkplugSettings(lines({{"broker", "tcp://localhost"}}), kSection, "gateway.local");
    EXPECT_EQ(d.groupId, "vxhost");
    EXPECT_EQ(d.edgeNodeId, "gateway.local");
    EXPECT_EQ(d.primaryHost, "");
    EXPECT_EQ(d.keepAlive, 30);
    EXPECT_EQ(d.buffer, 10000u);
    EXPECT_FALSE(localHostName().empty());
}

TEST(SparkplugSettings, AFaultNamesItsLine) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> pairs;
        std::string host;
        std::string error;
    };
    const std::string broker = "tcp://b:1883";
    const Case cases[] = {
        {{}, "h", "ports.conf:20: [sparkplug] has no 'broker' key (e.g. tcp://localhost:1883)"},
        {{{"broker", broker}, {"password", "x"}}, "h",
         "ports.conf:22: the password is not written in the port file: name a file holding it with 'password_file' "
         "or an environment variable with 'password_env'"},
        {{{"broker", broker}, {"prefix", "x"}}, "h",
         "ports.conf:22: unknown key 'prefix' in [sparkplug] (keys: broker, client_id, user, password_file, "
         "password_env, ca_file, cert_file, key_file, keep_alive, buffer, group_id, edge_node_id, primary_host)"},
        {{{"broker", "mqtt://b"}}, "h", "ports.conf:21: broker 'mqtt://b' must be tcp://HOST:PORT or ssl://HOST:PORT"},
        {{{"broker", "tcp://"}}, "h", "ports.conf:21: broker 'tcp://' names no host"},
        {{{"broker", "tcp://b:0"}}, "h", "ports.conf:21: the port of broker 'tcp://b:0' must be a number between 1 and 65535"},
        {{{"broker", "tcp://[::1"}}, "h", "ports.conf:21: broker 'tcp://[::1' has no ']' after its IPv6 address"},
        {{{"broker", broker}, {"keep_alive", "0"}}, "h",
         "ports.conf:22: value of 'keep_alive' must be a whole number between 1 and 65535, got '0'"},
        {{{"broker", broker}, {"buffer", "many"}}, "h",
         "ports.conf:22: value of 'buffer' must be a whole number between 1 and 10000000, got 'many'"},
        {{{"password_file", "/p"}, {"broker", broker}, {"password_env", "P"}}, "h",
         "ports.conf:23: give the password either by 'password_file' or by 'password_env', not both"},
        {{{"broker", broker}, {"password_file", "/proc/version"}}, "h",
         "ports.conf:22: password_file '/proc/version' is under /proc, where the system keeps its own files: name a "
         "file that holds only the password"},
        {{{"broker", broker}, {"client_id", std::string(65536, 'c')}}, "h", "ports.conf:22: client_id is too long"},
        {{{"broker", broker}, {"ca_file", "/ca"}}, "h", "ports.conf:22: ca_file needs an ssl:// broker"},
        {{{"broker", broker}, {"cert_file", "/c"}}, "h", "ports.conf:22: cert_file needs an ssl:// broker"},
        {{{"broker", "ssl://b"}, {"key_file", "/k"}}, "h", "ports.conf:22: key_file needs cert_file"},
        {{{"broker", broker}, {"group_id", "a/b"}}, "h",
         "ports.conf:22: group_id 'a/b' must not hold '+', '#' or '/' (it is a level of the Sparkplug topics)"},
        {{{"broker", broker}, {"edge_node_id", "n+"}}, "h",
         "ports.conf:22: edge_node_id 'n+' must not hold '+', '#' or '/' (it is a level of the Sparkplug topics)"},
        {{{"broker", broker}, {"primary_host", ""}}, "h",
         "ports.conf:22: primary_host '' must not be empty (it is a level of the Sparkplug topics)"},
        {{{"broker", broker}}, "", "ports.conf:20: the host name '', the default edge_node_id, must not be empty: set edge_node_id"},
    };
    for (const Case& c : cases) {
        try {
            sparkplugSettings(lines(c.pairs), kSection, c.host);
            ADD_FAILURE() << "no error, expected: " << c.error;
        } catch (const SparkplugSettingsError& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
}

}  // namespace
}  // namespace vxhost::sparkplug
