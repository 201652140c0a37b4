// The [modbus-tcp] section and --modbus-tcp: what they take, the unit ids
// and write lines checked against the ports, and faults at their line.
#include <gtest/gtest.h>

#include "config.h"
#include "faces.h"
#include "modbus_tcp_settings.h"

namespace vxhost {
namespace {

const std::string kPorts = "[port A]\nplugin = a.so\nline = /dev/null 9600 8N1\nno = 1\n"   // lines 1-4
                           "[port B]\nplugin = a.so\nline = /dev/zero 9600 8N1\nno = 2\n";  // lines 5-8

// The file as the core hands it to the Modbus TCP face's module, with --modbus-tcp when `listen` is given.
FaceInput inputOf(const std::string& text, std::string_view listen = {}) {
    FaceFlags flags;
    if (!listen.empty()) flags.emplace("--modbus-tcp", std::string(listen));
    return faceInput(parseConfig(text, "p.conf"), "poll", *findFaceRow("modbus-tcp"), flags);
}

std::optional<ModbusTcpSettings> settingsOf(const std::string& section, std::string_view listen = {}) {
    return modbusTcpSettings(inputOf(kPorts + "[modbus-tcp]\n" + section, listen));  // line 9
}

TEST(ModbusTcpSettings, AFullSectionIsTaken) {
    auto s = settingsOf("listen = 0.0.0.0:1502\nunit = B 17\nword_order = low_first\nmax_clients = 4\n"
                        "idle_timeout = 5\nframe_timeout = 2\nwrite_timeout = 3\nstale_after = 30\n"
                        "write = A 100-109 station 1 address 0x500 kind \"SET A\" mode 2\n"
                        "write = A 7 station 065535 address 4294967295\n");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->listen.host, "0.0.0.0");
    EXPECT_EQ(s->listen.port, 1502);
    EXPECT_EQ(s->unitOf("A"), 1);  // its no
    EXPECT_EQ(s->unitOf("B"), 17);
    EXPECT_EQ(s->unitOf("C"), -1);
    EXPECT_EQ(s->wordOrder, WordOrder::LowFirst);
    EXPECT_EQ(s->maxClients, 4);
    EXPECT_EQ(s->idleTimeout, 5);
    EXPECT_EQ(s->frameTimeout, 2);
    EXPECT_EQ(s->writeTimeout, 3);
    EXPECT_EQ(s->staleAfter, 30);
    ASSERT_EQ(s->writes.size(), 2u);
    const ModbusWriteMap& w = s->writes[0];
    EXPECT_EQ(w.port, "A");
    EXPECT_EQ(w.first, 100u);
    EXPECT_EQ(w.last, 109u);
    EXPECT_EQ(w.station, 1);
    EXPECT_EQ(w.address, 0x500u);
    EXPECT_EQ(w.kind, "SET A");
    EXPECT_EQ(w.mode, 2);
    EXPECT_EQ(w.line, 18);
    EXPECT_EQ(s->writes[1].first, 7u);
    EXPECT_EQ(s->writes[1].last, 7u);
    EXPECT_EQ(s->writes[1].kind, "");
    EXPECT_EQ(describeModbusTcp(*s), "modbus-tcp at 0.0.0.0:1502: A unit 1, B unit 17; values served 30 s after their last "
                                     "good poll; writes: A 100-109 (station 1 "
                                     "address 1280), A 7 (station 65535 address 4294967295)");
}

TEST(ModbusTcpSettings, DefaultsTheFlagAndNoSection) {
    EXPECT_FALSE(modbusTcpSettings(inputOf(kPorts)));
    auto s = modbusTcpSettings(inputOf(kPorts, "1502"));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->listen.host, "127.0.0.1");
    EXPECT_EQ(s->listen.port, 1502);
    EXPECT_EQ(s->unitOf("B"), 2);
    EXPECT_EQ(s->wordOrder, WordOrder::HighFirst);
    EXPECT_EQ(s->frameTimeout, 5);
    EXPECT_EQ(s->staleAfter, 0);
    EXPECT_TRUE(s->writes.empty());  // no register takes writes unless a line maps it
    auto section = settingsOf("");
    ASSERT_TRUE(section);
    EXPECT_EQ(section->listen.host, "127.0.0.1");
    EXPECT_EQ(section->listen.port, 502);
    // The flag's address takes the place of the section's; the rest stays.
    auto both = settingsOf("listen = 0.0.0.0:1\nunit = A 9\n", "[::1]:0");
    EXPECT_EQ(both->listen.host, "::1");
    EXPECT_EQ(both->listen.port, 0);
    EXPECT_EQ(both->unitOf("A"), 9);
}

TEST(ModbusTcpSettings, FaultsNameTheirLine) {
    struct Case {
        std::string section;
        int line;
        std::string reason;
    };
    const Case cases[] = {
        {"listen = 70000\n", 10, "listen address '70000': give PORT or ADDRESS:PORT"},
        {"listen = host:\n", 10, "give PORT or ADDRESS:PORT"},
        {"listen = 1\nlisten = 2\n", 11, "key 'listen' given twice (first at line 10)"},
        {"lisen = 1\n", 10, "unknown key 'lisen' in [modbus-tcp] (keys: listen, unit, word_order"},
        {"word_order = big\n", 10, "'word_order' must be 'high_first' or 'low_first', got 'big'"},
        {"max_clients = 0\n", 10, "'max_clients' must be a whole number between 1 and 1024, got '0'"},
        {"idle_timeout = x\n", 10, "'idle_timeout' must be a whole number"},
        {"frame_timeout = 601\n", 10, "'frame_timeout' must be a whole number between 1 and 600, got '601'"},
        {"stale_after = 86401\n", 10, "'stale_after' must be a whole number between 0 and 86400, got '86401'"},
        {"unit = A\n", 10, "give unit = PORT ID"},
        {"unit = A 256\n", 10, "'unit' must be a whole number between 0 and 255, got '256'"},
        {"unit = C 3\n", 10, "unit names port 'C', which the file does not have"},
        {"unit = A 3\nunit = A 4\n", 11, "port 'A' already has a unit (line 10)"},
        {"unit = B 1\n", 10, "unit 1 of port 'B' is already the unit of port 'A'"},
        {"write = A 5 station\n", 10, "give write = PORT FIRST[-LAST] station S address A"},
        {"write = A 5 station 1\n", 10, "a write line needs station and address"},
        {"write = A 9-5 station 1 address 0\n", 10, "register range 9-5 ends before it starts"},
        {"write = A 70000 station 1 address 0\n", 10, "register '70000' is not a number between 0 and 65535"},
        {"write = A 0x10 station 1 address 0\n", 10, "register '0x10' is not a number between 0 and 65535"},
        {"write = A 5 station 65536 address 0\n", 10, "station '65536' is not a number between 0 and 65535"},
        {"write = A 5 station 1 address 0 colour red\n", 10, "unknown word 'colour'"},
        {"write = A 5 station +1 address 0\n", 10, "station"},  // the rules of every write: no sign
        {"write = A 5 station 1 address 0 mode 65536\n", 10, "mode"},
        {"write = A 0-1 station 1 address 4294967295\n", 10, "the plug-in addresses run past 4294967295"},
        {"write = C 5 station 1 address 0\n", 10, "write names port 'C', which the file does not have"},
        {"write = A 1-5 station 1 address 0\nwrite = A 5-6 station 1 address 9\n", 11,
         "registers 5-6 of port 'A' are already mapped at line 10"},
        {"write = A 5 station 1 address 0 kind \"open\n", 10, "a '\"' is not closed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section);
        try {
            settingsOf(c.section);
            ADD_FAILURE() << "accepted";
        } catch (const FaceError& e) {
            EXPECT_EQ(e.line(), c.line) << e.what();
            EXPECT_NE(e.reason().find(c.reason), std::string::npos) << e.reason();
        }
    }
}

TEST(ModbusTcpSettings, APortWhoseNumberIsNoUnitNeedsOne) {
    const std::string ports = "[port Big]\nplugin = a.so\nline = /dev/null 9600 8N1\nno = 300\n";
    try {
        modbusTcpSettings(inputOf(ports, "1502"));
        ADD_FAILURE() << "accepted";
    } catch (const FaceError& e) {
        EXPECT_EQ(e.line(), 0);
        EXPECT_EQ(e.reason(), "port 'Big' (no 300) has no Modbus unit id: its no is not 0 .. 255; give it one with "
                              "'unit = Big ID' in [modbus-tcp]");
    }
    auto s = modbusTcpSettings(inputOf(ports + "[modbus-tcp]\nunit = Big 3\n"));
    EXPECT_EQ(s->unitOf("Big"), 3);
    // Only the repeatable keys of [modbus-tcp] may come again.
    EXPECT_THROW(modbusTcpSettings(inputOf(ports + "[modbus-tcp]\nunit = Big 3\nidle_timeout = 1\nidle_timeout = 2\n")),
                 FaceError);
}

}  // namespace
}  // namespace vxhost
