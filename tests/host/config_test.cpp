// The port configuration file: what it accepts and how it refuses.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "config.h"
#include "host_names.h"

namespace vxhost {
namespace {

constexpr const char* kPort =
    "[port A]\n"
    "plugin = p.so\n"
    "line = /dev/null 9600 8N1\n"
    "no = 1\n";
constexpr const char* kMethod = "scanMethod = 0,0,Meter,1,0,DATA,0,0,0,10,0,0,0\n";

TEST(HostConfig, ParsesPortsKeysAndScanMethods) {
    std::string text = std::string("# two ports\n") + kPort +
                       "MAX_TIME_OUT_READ = 3\n"
                       "sScanProtocolOption = \"  1,2 \"\n"
                       "nBufSizeWORD = 16\n" +
                       kMethod +
                       "scanMethod = 1,3, Label with spaces,65535,-1,STATUS,4294967295,1,100,8,7,9,-128\n"
                       "\n[port B.2]\nplugin=/abs/q.so\nline=/dev/ttyS1 19200 7e2\nno=-5\nsScanProtocolOption =\n";
    HostConfig c = parseConfig(text, "f.conf");
    ASSERT_EQ(c.ports.size(), 2u);
    const PortConfig& a = c.ports[0];
    EXPECT_EQ(a.name, "A");
    EXPECT_EQ(a.number, 1);
    EXPECT_EQ(a.readTimeout, 3);
    EXPECT_EQ(a.bufferSizes[ValueKind::Word], 16);
    EXPECT_EQ(a.bufferSizes[ValueKind::Dword], kDefaultBufferSize);
    using Members = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(a.members, (Members {{"no", "1"}, {"MAX_TIME_OUT_READ", "3"}, {"sScanProtocolOption", "  1,2 "},
                                   {"nBufSizeWORD", "16"}}));
    ASSERT_EQ(a.methods.size(), 2u);
    EXPECT_EQ(a.methods[1].record, "1,3, Label with spaces,65535,-1,STATUS,4294967295,1,100,8,7,9,-128");
    EXPECT_EQ(a.methods[1].stationName, "Label with spaces");
    EXPECT_EQ(a.methods[1].station, 65535u);
    EXPECT_EQ(a.methods[1].dataType, "STATUS");
    EXPECT_EQ(a.methods[1].bufAddress, 100u);
    EXPECT_EQ(a.methods[1].sourceLine, 10);

    const PortConfig& b = c.ports[1];
    EXPECT_EQ(b.name, "B.2");
    EXPECT_EQ(b.number, -5);
    EXPECT_EQ(b.line.device, "/dev/ttyS1");
    EXPECT_EQ(b.line.baud, 19200u);
    EXPECT_EQ(b.line.dataBits, 7);
    EXPECT_EQ(b.line.parity, 'E');
    EXPECT_EQ(b.line.stopBits, 2);
    EXPECT_EQ(b.members.back(), (std::pair<std::string, std::string> {"sScanProtocolOption", ""}));
    EXPECT_TRUE(b.methods.empty());
}

// A line on a terminal server: raw, or RFC 2217 with what it gives of the
// settings (the rest is the server's).
TEST(HostConfig, ParsesNetworkLines) {
    struct Row {
        std::string line;
        LineKind kind;
        std::string host, service;
        bool baudGiven, formatGiven;
        std::string framing;
    };
    const Row rows[] = {
        {"tcp://ts1.plant:4001", LineKind::Tcp, "ts1.plant", "4001", true, true, "raw"},
        {"TCP://10.0.0.5:0950", LineKind::Tcp, "10.0.0.5", "950", true, true, "raw"},
        {"tcp://[fd00::5]:4001", LineKind::Tcp, "fd00::5", "4001", true, true, "raw"},
        {"rfc2217://ts1:4001 19200 7E2", LineKind::Rfc2217, "ts1", "4001", true, true, "19200 7E2"},
        {"rfc2217://ts1:4001", LineKind::Rfc2217, "ts1", "4001", false, false, "server's settings"},
        {"rfc2217://ts1:4001 300", LineKind::Rfc2217, "ts1", "4001", true, false, "300, server's format"},
        {"rfc2217://ts1:4001 8o1", LineKind::Rfc2217, "ts1", "4001", false, true, "server's baud, 8O1"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        HostConfig c = parseConfig("[port A]\nplugin = p.so\nline = " + r.line + "\nno = 1\nconnect_timeout = 7\n", "f");
        const LineSettings& l = c.ports[0].line;
        EXPECT_EQ(l.device, r.line.substr(0, r.line.find(' ')));
        EXPECT_EQ(l.kind, r.kind);
        EXPECT_EQ(l.host, r.host);
        EXPECT_EQ(l.service, r.service);
        EXPECT_EQ(l.connectTimeout, std::chrono::seconds(7));
        if (r.kind == LineKind::Rfc2217) {
            EXPECT_EQ(l.baudGiven, r.baudGiven);
            EXPECT_EQ(l.formatGiven, r.formatGiven);
        }
        EXPECT_EQ(describeFraming(l), r.framing);
        EXPECT_NO_THROW(checkLines(c));
    }
}

// RS-485 and retries, off and 0 unless the port says; the keys are the
// host's, not handed to the plug-in.
TEST(HostConfig, ParsesRs485AndRetries) {
    struct Row {
        std::string keys;
        Rs485Settings rs485;
        int retries;
    };
    const Row rows[] = {
        {"", {false, 0, 0}, 0},
        {"rs485 = no\nretries = 0\n", {false, 0, 0}, 0},
        {"rs485_delay_after = 100\nrs485 = yes\nretries = 10\n", {true, 0, 100}, 10},
        {"rs485 = yes\nrs485_delay_before = 2\nrs485_delay_after = 1\nretries = 3\n", {true, 2, 1}, 3},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.keys);
        HostConfig c = parseConfig(std::string(kPort) + r.keys, "f");
        EXPECT_EQ(c.ports[0].line.rs485, r.rs485);
        EXPECT_EQ(c.ports[0].retries, r.retries);
        EXPECT_EQ(c.ports[0].members.size(), 1u);  // "no" only
    }
    HostConfig net = parseConfig("[port A]\nplugin = p.so\nline = tcp://ts1:4001\nno = 1\nrs485 = no\nretries = 2\n", "f");
    EXPECT_FALSE(net.ports[0].line.rs485.enabled);
    EXPECT_EQ(net.ports[0].retries, 2);
}

struct BadCase {
    std::string text;
    int line;
    const char* reason;  // a part of the reason
};

TEST(HostConfig, RefusesMalformedFilesWithLineAndReason) {
    const std::string p = kPort;  // lines 1-4
    const BadCase cases[] = {
        {"", 0, "no [port ...] section"},
        {"no = 1\n", 1, "outside a [port NAME] section"},
        {"[port A]\njust words\n", 2, "expected 'key = value'"},
        {"[prt A]\n", 1, "section must be [port NAME]"},
        {"[port A\n", 1, "must end with ']'"},
        {"[port]\n", 1, "needs a name"},
        {"[port A B]\n", 1, "may hold only"},
        {"[port A]\nline = /dev/null 9600 8N1\nno = 1\n", 1, "has no 'plugin' key"},
        {"[port A]\nplugin = p.so\nno = 1\n", 1, "has no 'line' key"},
        {"[port A]\nplugin = p.so\nline = /dev/null 9600 8N1\n", 1, "has no 'no' key"},
        {(p + "[port A]\n"), 5, "already defined at line 1"},
        {(p + "[port B]\nplugin = p.so\nline = /dev/null 9600 8N1\nno = 1\n"), 8,
         "port number 1 already used by port 'A'"},
        {(p + "no = 2\n"), 5, "given twice (first at line 4)"},
        {"[port A]\nline = /dev/x 9600\n", 2, "must be '<device> <baud> <format>'"},
        {"[port A]\nline = /dev/x 9601 8N1\n", 2, "unsupported baud rate '9601'"},
        {"[port A]\nline = /dev/x 9600 9N1\n", 2, "data bits must be 7 or 8"},
        {"[port A]\nline = /dev/x 9600 8X1\n", 2, "parity must be N, E or O"},
        {"[port A]\nline = /dev/x 9600 8N3\n", 2, "stop bits must be 1 or 2"},
        {(p + "Frequency = 3\n"), 5, "unknown key 'Frequency'"},
        {(p + "max_time_out_read = 3\n"), 5, "did you mean 'MAX_TIME_OUT_READ'"},
        {(p + "nScanMethodHap = 2\n"), 5, "sent by the host itself"},
        {(p + "simulator =\n"), 5, "empty simulator command"},
        {(p + "[port B]\nplugin = p.so\nno = 2\nline = /dev/./null 9600 8N1\n"), 8,
         "line /dev/./null of port 'B' is already the line of port 'A' (line 3)"},
        // Buffer ranges: the end is checked against the buffer of the value type, with the sizes given.
        {(p + "scanMethod = 0,0,Meter,1,0,DATA,0,0,65530,100,0,0,0\n"), 5,
         "buffer addresses 65530 .. 65629 run past the end of the WORD buffer (65536 cells)"},
        {(p + "nBufSizeDWORD = 10\nscanMethod = 0,2,Meter,1,0,DATA,0,0,5,6,0,0,0\n"), 6,
         "buffer addresses 5 .. 10 run past the end of the DWORD buffer (10 cells)"},
        {(p + "scanMethod = 0,5,Meter,1,0,DATA,0,0,0,2,0,0,0\nnBufSizeINT64 = 1\n"), 5, "the INT64 buffer (1 cells)"},
        {(p + "MAX_TIME_OUT_READ = 2s\n"), 5, "must be a decimal integer, got '2s'"},
        {"[port A]\nno = 40000\n", 2, "between -32768 and 32767"},
        {(p + "nBufSizeWORD = 70000\n"), 5, "between 0 and 65536"},
        {(p + "sScanProtocolOption = " + std::string(80, 'x') + "\n"), 5, "longer than 79"},
        {(p + "scanMethod = 0,0,Meter,1,0,DATA,0,0,0,10,0,0\n"), 5, "needs 13 comma-separated fields, got 12"},
        {(p + "scanMethod = 1,0,Meter,1,0,DATA,0,0,0,10,0,0,0\n"), 5, "field 1 (index) is 1, expected 0"},
        {p + kMethod + kMethod, 6, "is 0, expected 1"},
        {(p + "scanMethod = 0,6,Meter,1,0,DATA,0,0,0,10,0,0,0\n"), 5, "field 2 (value type) must be between 0 and 5"},
        {(p + "scanMethod = 0,0," + std::string(20, 'n') + ",1,0,DATA,0,0,0,10,0,0,0\n"), 5,
         "field 3 (station name) is longer than 19"},
        {(p + "scanMethod = 0,0,Meter,1,0,DATA,0,0,0,1O,0,0,0\n"), 5,
         "field 10 (read size) must be a decimal integer, got '1O'"},
        {(p + "scanMethod = 0,0,Meter,70000,0,DATA,0,0,0,10,0,0,0\n"), 5, "field 4 (station) must be between"},
        // Network lines.
        {"[port A]\nline = tcp://ts1:4001 9600 8N1\n", 2, "a tcp:// line takes no baud rate or format"},
        {"[port A]\nline = udp://ts1:4001\n", 2, "line udp://ts1:4001: unknown kind of line (tcp:// or rfc2217://)"},
        {"[port A]\nline = tcp://ts1\n", 2, "line tcp://ts1: no :PORT after the host"},
        {"[port A]\nline = tcp://:4001\n", 2, "no host before :PORT"},
        {"[port A]\nline = tcp://ts1:0\n", 2, "the TCP port must be a number from 1 to 65535, got '0'"},
        {"[port A]\nline = tcp://ts1:65536\n", 2, "the TCP port must be a number from 1 to 65535, got '65536'"},
        {"[port A]\nline = tcp://ts1:http\n", 2, "got 'http'"},
        {"[port A]\nline = tcp://ts1:4001/x\n", 2, "got '4001/x'"},
        {"[port A]\nline = tcp://ts;rm:4001\n", 2, "host 'ts;rm' may hold only letters, digits"},
        {"[port A]\nline = tcp://[::1:4001\n", 2, "an IPv6 address must end with ']'"},
        {"[port A]\nline = tcp://[fe80::1%eth0]:4001\n", 2, "'fe80::1%eth0' is not an IPv6 address"},
        {"[port A]\nline = rfc2217://ts1:4001 9601\n", 2, "unsupported baud rate '9601'"},
        {"[port A]\nline = rfc2217://ts1:4001 8N1 9600\n", 2, "line must be"},
        {"[port A]\nline = rfc2217://ts1:4001 9600 8N1 x\n", 2, "line must be"},
        {"[port A]\nline = rfc2217://ts1:4001 9600 8X1\n", 2, "parity must be N, E or O"},
        {(p + "connect_timeout = 5\n"), 5, "'connect_timeout' is for tcp:// and rfc2217:// lines only"},
        {"[port A]\nline = tcp://ts1:4001\nconnect_timeout = 0\n", 3, "whole seconds from 1 to 600, got '0'"},
        // RS-485 and retries.
        {(p + "rs485 = on\n"), 5, "value of 'rs485' must be yes or no, got 'on'"},
        {(p + "rs485 = yes\nrs485_delay_before = 101\n"), 6,
         "value of 'rs485_delay_before' must be a whole number from 0 to 100, got '101'"},
        {(p + "rs485 = yes\nrs485_delay_after = -1\n"), 6, "from 0 to 100, got '-1'"},
        {(p + "rs485_delay_after = 2\n"), 5, "'rs485_delay_after' needs rs485 = yes"},
        {(p + "rs485 = no\nrs485_delay_before = 2\n"), 6, "'rs485_delay_before' needs rs485 = yes"},
        {"[port A]\nplugin = p.so\nline = rfc2217://ts1:4001\nno = 1\nrs485 = yes\n", 5, "'rs485' is for a local tty"},
        {(p + "RS485 = yes\n"), 5, "did you mean 'rs485'"},
        {(p + "retries = 11\n"), 5, "value of 'retries' must be a whole number from 0 to 10, got '11'"},
        {(p + "retries = 1.5\n"), 5, "got '1.5'"},
        {(p + "retries = 1\nretries = 2\n"), 6, "given twice (first at line 5)"},
        {(p + "[port B]\nplugin = p.so\nno = 2\nline = tcp://ts1:4001\n[port C]\nplugin = p.so\nno = 3\n"
              "line = rfc2217://TS1:4001\n"),
         12, "line rfc2217://TS1:4001 of port 'C' is already the line of port 'B' (line 8)"},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            parseConfig(c.text, "ports.conf");
            ADD_FAILURE() << "accepted";
        } catch (const ConfigError& e) {
            EXPECT_EQ(e.file(), "ports.conf");
            EXPECT_EQ(e.line(), c.line);
            EXPECT_NE(e.reason().find(c.reason), std::string::npos) << e.reason();
            std::string where = c.line > 0 ? "ports.conf:" + std::to_string(c.line) + ": " : "ports.conf: ";
            EXPECT_EQ(std::string(e.what()).rfind(where, 0), 0u) << e.what();
        }
    }
}

// Two names of one device (a link the user made) are one line.
TEST(HostConfig, ALinkToAnotherPortsLineIsThatLine) {
    namespace fs = std::filesystem;
    fs::path link = fs::temp_directory_path() / ("vxhost-config-link-" + std::to_string(::getpid()));
    fs::remove(link);
    fs::create_symlink("/dev/null", link);
    std::string text = "[port A]\nplugin = p.so\nline = /dev/null 9600 8N1\nno = 1\n"
                       "[port B]\nplugin = p.so\nline = " + link.string() + " 9600 8N1\nno = 2\n";
    try {
        parseConfig(text, "ports.conf");
        ADD_FAILURE() << "accepted";
    } catch (const ConfigError& e) {
        EXPECT_EQ(e.line(), 7);
        EXPECT_EQ(e.reason(), "line " + link.string() + " of port 'B' is already the line of port 'A' (line 3)");
    }
    fs::remove(link);
}

TEST(HostConfig, InlineCommentsFollowABlankOutsideQuotes) {
    HostConfig c = parseConfig(std::string(kPort) +
                                   "MAX_TIME_OUT_READ = 2   # seconds\n"
                                   "sScanProtocolOption = \"a #b\" # the option\n"
                                   "scanMethod = 0,0,Meter#1,1,0,DATA,0,0,0,10,0,0,0\t# first\n",
                               "f.conf");
    const PortConfig& a = c.ports[0];
    EXPECT_EQ(a.readTimeout, 2);
    EXPECT_EQ(a.members.back(), (std::pair<std::string, std::string> {"sScanProtocolOption", "a #b"}));
    EXPECT_EQ(a.methods[0].stationName, "Meter#1");
    EXPECT_EQ(a.methods[0].record, "0,0,Meter#1,1,0,DATA,0,0,0,10,0,0,0");
}

TEST(HostConfig, WarnsAboutTimeOutsThatCannotWork) {
    struct Row {
        std::string keys;
        std::vector<std::pair<int, std::string>> warnings;  // line, a part of the text
    };
    const Row rows[] = {
        {"MAX_TIME_OUT_READ = 2\n", {}},
        {"", {{1, "no MAX_TIME_OUT_READ"}}},
        {"MAX_TIME_OUT_READ = 0\n", {{5, "MAX_TIME_OUT_READ is 0"}}},
        {"TIMEOUT_MILLI_WRITE = 5\nMAX_TIME_OUT_READ = 1\nTIMEOUT_MILLI_READ = 5\n",
         {{5, "TIMEOUT_MILLI_WRITE is handed over but no plug-in uses it"}, {7, "TIMEOUT_MILLI_READ is handed over"}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.keys);
        std::vector<ConfigWarning> got = configWarnings(parseConfig(std::string(kPort) + r.keys, "f"));
        ASSERT_EQ(got.size(), r.warnings.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].line, r.warnings[i].first);
            EXPECT_NE(got[i].text.find("port 'A': " + r.warnings[i].second), std::string::npos) << got[i].text;
        }
    }
}

TEST(HostConfig, ABufferRangeUpToTheEndIsAccepted) {
    HostConfig c = parseConfig(std::string(kPort) + "nBufSizeWORD = 10\nscanMethod = 0,0,M,1,0,DATA,0,0,5,5,0,0,0\n", "f");
    EXPECT_EQ(c.ports[0].methods.size(), 1u);
}

TEST(HostConfig, TheSimulatorKeyIsTheHostsAndNotHandedToThePlugin) {
    HostConfig c = parseConfig(std::string(kPort) + "simulator =  satec --form ascii \n", "f.conf");
    EXPECT_EQ(c.ports[0].simulator, "satec --form ascii");
    for (const auto& [key, value] : c.ports[0].members) EXPECT_NE(key, "simulator");
}

class HostPluginLookup : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() / ("vxhost-config-" + std::to_string(::getpid()));
        std::filesystem::create_directories(root_ / "conf");
        std::filesystem::create_directories(root_ / "plugins");
        std::ofstream(root_ / "plugins" / "p.so") << "x";
    }
    void TearDown() override { std::filesystem::remove_all(root_); }
    HostConfig load(const std::string& text) {
        std::ofstream(root_ / "conf" / "ports.conf") << text;
        return loadConfigFile(root_ / "conf" / "ports.conf");
    }
    std::filesystem::path root_;
};

TEST_F(HostPluginLookup, LooksBesideTheFileThenInThePluginsFolder) {
    HostConfig c = load(kPort);
    resolvePlugins(c, root_ / "plugins");
    EXPECT_EQ(c.ports[0].pluginPath, root_ / "plugins" / "p.so");

    std::ofstream(root_ / "conf" / "p.so") << "y";
    resolvePlugins(c, root_ / "plugins");
    EXPECT_EQ(c.ports[0].pluginPath, root_ / "conf" / "p.so");
}

TEST_F(HostPluginLookup, AMissingPluginNamesItsLineAndWhereItLooked) {
    HostConfig c = load("[port A]\nline = /dev/null 9600 8N1\nno = 1\nplugin = nothere.so\n");
    try {
        resolvePlugins(c, root_ / "plugins");
        FAIL() << "accepted";
    } catch (const ConfigError& e) {
        EXPECT_EQ(e.line(), 4);
        EXPECT_NE(e.reason().find("plug-in 'nothere.so' not found"), std::string::npos);
        EXPECT_NE(e.reason().find((root_ / "plugins" / "nothere.so").string()), std::string::npos);
    }
}

// [web] hosts: the names a browser may reach the web view by, as the faces
// that serve HTTP read the section they are handed.
TEST(HostConfig, WebHostNames) {
    auto names = [](const std::string& section) {
        HostConfig config = parseConfig(std::string(kPort) + section, "f.conf");
        const ConfigSection* web = config.findSection("web");
        std::vector<HostsLine> lines;
        if (web)
            for (const ConfigEntry& e : web->entries) lines.push_back(HostsLine {e.key, e.value, e.line});
        return webHostNames(lines, web ? web->sourceLine : 0);
    };
    EXPECT_TRUE(names("").empty());
    EXPECT_EQ(names("[web]\nhosts = scada-gw.example, gw:8443 [fe80::1]:80\t10.0.4.17\n"),
              (std::vector<std::string> {"scada-gw.example", "gw:8443", "[fe80::1]:80", "10.0.4.17"}));
    struct Bad {
        std::string section;
        int line;
        std::string what;
    };
    const Bad bad[] {
        {"[web]\nhosts = gw/evil\n", 6, "host name 'gw/evil' may hold only"},
        {"[web]\nhosts = gw:99999\n", 6, "host name 'gw:99999'"},
        {"[web]\nhosts = gw:\n", 6, "host name 'gw:'"},
        {"[web]\nnames = gw\n", 6, "unknown key 'names' in [web] (keys: hosts)"},
        {"[web]\nhosts = ,\n", 5, "[web] names no hosts"},
        {"[web]\nhosts = a\nhosts = b\n", 7, "key 'hosts' given twice (first at line 6)"},
    };
    for (const Bad& b : bad) {
        try {
            names(b.section);
            ADD_FAILURE() << b.section;
        } catch (const HostsError& e) {
            EXPECT_EQ(e.line(), b.line) << e.what();
            EXPECT_EQ(std::string(e.what()).rfind(b.what, 0), 0u) << e.what();
        }
    }
}

TEST(HostConfig, AFileThatCannotBeReadNamesTheReasonWithoutALine) {
    struct Row {
        const char* path;
        const char* what;
    };
    const Row rows[] = {
        {"/nonexistent/ports.conf", "/nonexistent/ports.conf: cannot read the configuration file: No such file or directory"},
        {"/", "/: cannot read the configuration file: it is a folder"},
        {"/dev/zero", "/dev/zero: cannot read the configuration file: larger than 1 MiB"},
    };
    for (const Row& r : rows) {
        try {
            loadConfigFile(r.path);
            ADD_FAILURE() << r.path << " accepted";
        } catch (const ConfigError& e) {
            EXPECT_EQ(e.line(), 0);
            EXPECT_STREQ(e.what(), r.what);
        }
    }
}

}  // namespace
}  // namespace vxhost
