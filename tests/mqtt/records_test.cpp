// Write records from the broker (taken and refused), their results, the
// status record and the topics.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <limits>
#include <regex>

#include <nlohmann/json.hpp>

#include "forms.h"
#include "mqtt_records.h"
#include "vx_protocol.h"
#include "write_checker.h"

namespace vxhost {
namespace {

TEST(MqttRecords, Topics) {
    EXPECT_EQ(gatewayStatusTopic("plant/l3"), "plant/l3/status");
    EXPECT_EQ(pollTopic("plant/l3", "A", 2), "plant/l3/A/2");
    EXPECT_EQ(valueTopic("plant/l3", "A", ValueKind::Float, 120), "plant/l3/A/FLOAT/120");
    EXPECT_EQ(portStatusTopic("vx", "A"), "vx/A/status");
    EXPECT_EQ(writeTopic("vx", "A"), "vx/A/write");
    EXPECT_EQ(writeResultTopic("vx", "A"), "vx/A/write/result");
    EXPECT_EQ(pointTopic("vx", "A", "voltage/L1"), "vx/A/voltage/L1");  // the folders as levels
}

// The gateway's status names its session (the will too) and, while it runs
// or as it ends, its ports.
TEST(MqttRecords, GatewayStatusNamesItsSessionAndPorts) {
    std::vector<std::string> ports {"A", "line \"2\""};
    EXPECT_EQ(gatewayStatusJson(true, "S1", &ports), R"({"status":"online","session":"S1","ports":["A","line \"2\""]})");
    EXPECT_EQ(gatewayStatusJson(false, "S1", nullptr), R"({"status":"offline","session":"S1"})");
    std::vector<std::string> none;
    EXPECT_EQ(gatewayStatusJson(false, "S1", &none), R"({"status":"offline","session":"S1","ports":[]})");
}

// A point named as one of the port's own topics has none of its own.
TEST(MqttRecords, PointNamesThatAreThePortsOwnTopics) {
    for (const char* name : {"status", "records", "write", "write/result", "0", "17", "WORD/2", "STRING/0", "INT64/99"})
        EXPECT_FALSE(pointTopicClash(name).empty()) << name;
    for (const char* name : {"Status", "status/x", "write/x", "0x", "WORD", "WORD/x", "word/2", "a/WORD/2", "flow/total"})
        EXPECT_EQ(pointTopicClash(name), "") << name;
}

// A point's topic: value, unit, quality and time as the records give them.
TEST(MqttRecords, PointPayloads) {
    using namespace std::chrono;
    const auto at = Clock::time_point {} + hours(24 * 365 * 50);
    PointInfo p;
    p.name = "voltage/L1";
    p.unit = "V";
    PointReading r;
    r.quality = PointQuality::Good;
    r.value = 230.0;
    r.goodTime = at;
    r.time = at + seconds(5);
    struct Case {
        PointQuality quality;
        std::optional<PointValue> value;
        std::string reason;
        std::string expected;  // after {"value":
    };
    const std::vector<Case> cases {
        {PointQuality::Good, 230.0, "", R"(230.0,"unit":"V","quality":"good","time":"2019-12-)"},
        {PointQuality::Good, 0.1, "", R"(0.1,"unit":"V","quality":"good","time":"2019-12-)"},
        {PointQuality::Good, std::numeric_limits<double>::infinity(), "", R"(null,"unit":"V","quality":"good",)"},
        {PointQuality::Good, std::int64_t {-7}, "", R"(-7,"unit":"V","quality":"good",)"},
        {PointQuality::Good, true, "", R"(true,"unit":"V","quality":"good",)"},
        {PointQuality::Good, std::string("on \"x\""), "", R"("on \"x\"","unit":"V","quality":"good",)"},
        {PointQuality::Stale, 230.0, "1001 time-out", R"(230.0,"unit":"V","quality":"stale","time":"2019-12-)"},
        {PointQuality::Bad, std::nullopt, "1001 time-out", R"(null,"unit":"V","quality":"bad","time":"2019-12-)"},
    };
    for (const Case& c : cases) {
        r.quality = c.quality;
        r.value = c.value;
        r.reason = c.reason;
        std::string json = pointPayload(p, r);
        EXPECT_EQ(json.rfind(R"({"value":)" + c.expected, 0), 0u) << json;
        auto j = nlohmann::json::parse(json);
        EXPECT_EQ(j.contains("reason"), !c.reason.empty()) << json;
        if (!c.reason.empty()) {
            EXPECT_EQ(j.at("reason"), c.reason);
        }
    }
    // The time is the value's (the good poll's), while bad the poll's; none before any poll.
    r.quality = PointQuality::Stale;
    r.value = 1.0;
    EXPECT_EQ(nlohmann::json::parse(pointPayload(p, r)).at("time"), formatIsoTime(at));
    r.quality = PointQuality::Bad;
    EXPECT_EQ(nlohmann::json::parse(pointPayload(p, r)).at("time"), formatIsoTime(at + seconds(5)));
    r.time = {};
    EXPECT_TRUE(nlohmann::json::parse(pointPayload(p, r)).at("time").is_null());
}

// The rules of the fields and their refusals are every face's
// (tests/host/write_faces_test.cpp); here what a record adds: the id, echoed
// even when the record is refused, and the record's length.
TEST(MqttRecords, WriteRecordsAreTaken) {
    const TargetWriteChecker plain(WriteTarget {"Test Driver A"});
    ParsedWrite bit = parseWriteRequest(
        R"({"id":"r-1","write":"bit","station":1,"address":"0x0007","value":true,"kind":"RELAY","mode":2,"trailing":"x"})",
        plain);
    ASSERT_TRUE(bit.request) << bit.error;
    EXPECT_EQ(bit.id, "\"r-1\"");
    EXPECT_EQ(bit.request->operation, WriteOperation::Bit);
    EXPECT_EQ(bit.request->station, 1);
    EXPECT_EQ(bit.request->address, 7u);
    EXPECT_EQ(bit.request->value, 1);
    EXPECT_EQ(bit.request->kind, "RELAY");
    EXPECT_EQ(bit.request->mode, 2);
    EXPECT_EQ(bit.request->trailing, "x");

    ParsedWrite word = parseWriteRequest(R"({"id":5,"write":"word","station":3,"address":100,"value":"-12.5"})", plain);
    ASSERT_TRUE(word.request) << word.error;
    EXPECT_EQ(word.id, "5");
    EXPECT_EQ(word.request->value, -12.5);
    EXPECT_EQ(word.request->kind, "");

    ParsedWrite block = parseWriteRequest(R"({"write":"block","station":1,"address":0,"data":"01 02 ff 00","type":"ushort"})", plain);
    ASSERT_TRUE(block.request) << block.error;
    EXPECT_EQ(block.id, "null");
    EXPECT_EQ(block.request->data, (std::vector<std::uint8_t> {1, 2, 0xFF, 0}));
    EXPECT_EQ(block.request->size, 2);
    EXPECT_EQ(block.request->blockType, VX_BLOCK_USHORT);
}

TEST(MqttRecords, RefusedRecordsKeepTheirIdAndLongOnesAreNotRead) {
    const TargetWriteChecker plain(WriteTarget {"Test Driver A"});
    ParsedWrite p = parseWriteRequest(R"({"id":9,"write":"x"})", plain);
    EXPECT_FALSE(p.request);
    EXPECT_EQ(p.id, "9");
    EXPECT_EQ(p.error, "write must be \"bit\", \"word\" or \"block\", not \"x\"");
    EXPECT_EQ(parseWriteRequest(R"({"id":"dup","write":"bit","write":"word"})", plain).id, "\"dup\"");
    p = parseWriteRequest(std::string(kMaxWriteRecord + 1, ' '), plain);
    EXPECT_FALSE(p.request);
    EXPECT_EQ(p.error, "the record is longer than 65536 bytes");
}

// Ids are scalars or short texts; nothing nests deeper than a record needs
// (a deep value is refused before it is parsed).
TEST(MqttRecords, IdsAndNestingAreBounded) {
    const TargetWriteChecker plain(WriteTarget {"Test Driver A"});
    struct Case {
        std::string record;
        std::string error;
    };
    const std::string idError = "id must be a number or a text of at most 128 bytes";
    const Case cases[] = {
        {R"({"id":{"n":5},"write":"word","station":1,"address":1,"value":1})", idError},
        {R"({"id":[1],"write":"word","station":1,"address":1,"value":1})", idError},
        {R"({"id":")" + std::string(129, 'x') + R"(","write":"word","station":1,"address":1,"value":1})", idError},
        {R"({"id":)" + std::string(20000, '[') + std::string(20000, ']') + "}", "the write nests deeper than 8 levels"},
        {R"({"id":)" + std::string(20000, '['), "the write nests deeper than 8 levels"},
        {R"({"write":"word","x":)" + std::string(8, '[') + std::string(8, ']') + "}", "the write nests deeper than 8 levels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record.substr(0, 80));
        ParsedWrite p = parseWriteRequest(c.record, plain);
        EXPECT_FALSE(p.request);
        EXPECT_EQ(p.id, "null");
        EXPECT_EQ(p.error, c.error);
    }
    // Eight levels are taken, brackets inside texts are no nesting, and a text of 128 bytes is an id.
    EXPECT_EQ(parseWriteRequest(R"({"id":"r","x":)" + std::string(7, '[') + std::string(7, ']') + "}", plain).error,
              "write must be \"bit\", \"word\" or \"block\"");
    ParsedWrite quoted = parseWriteRequest(
        R"({"id":")" + std::string(120, '[') + R"(\"","write":"word","station":1,"address":1,"value":1})", plain);
    EXPECT_TRUE(quoted.request) << quoted.error;
    ParsedWrite longest = parseWriteRequest(
        R"({"id":")" + std::string(128, 'x') + R"(","write":"word","station":1,"address":1,"value":1})", plain);
    EXPECT_TRUE(longest.request) << longest.error;
}

// An id comes back as it was sent, a number with all its digits; one out of
// range or longer than an id may be is refused.  A record refused for another
// field's number out of range still echoes its id.
TEST(MqttRecords, IdsComeBackAsTheyWereSent) {
    const TargetWriteChecker plain(WriteTarget {"Test Driver A"});
    const std::string rest = R"("write":"word","station":1,"address":1,"value":1})";
    for (const std::string& id : std::vector<std::string> {"123456789012345678901234567890", "1.50", "-0", "1E2", "-98765432109876543210.125e-3", "17",
                           R"("\u00e9\/")", "true", "null", "1" + std::string(127, '0')}) {
        SCOPED_TRACE(id);
        ParsedWrite p = parseWriteRequest("{ \"id\" : " + id + " ," + rest, plain);
        EXPECT_TRUE(p.request) << p.error;
        EXPECT_EQ(p.id, id);
        EXPECT_EQ(nlohmann::json::parse(writeRefusalJson(p.id, "A", "x")).at("id"), nlohmann::json::parse(id));
    }
    EXPECT_EQ(parseWriteRequest(R"({"\u0069d":42,)" + rest, plain).id, "42");
    EXPECT_EQ(parseWriteRequest(R"({"x":{"id":5},"y":"{\"id\":4,","id":6,)" + rest, plain).id, "6");
    EXPECT_EQ(parseWriteRequest("{" + rest, plain).id, "null");

    ParsedWrite longer = parseWriteRequest("{\"id\":1" + std::string(128, '0') + "," + rest, plain);
    EXPECT_FALSE(longer.request);
    EXPECT_EQ(longer.id, "null");
    EXPECT_EQ(longer.error, "id must be a number or a text of at most 128 bytes");

    ParsedWrite huge = parseWriteRequest(R"({"id":1e400,)" + rest, plain);
    EXPECT_FALSE(huge.request);
    EXPECT_EQ(huge.id, "null");
    EXPECT_EQ(huge.error, "id 1e400 is out of range (beyond a double's 1.8e308)");
    ParsedWrite value = parseWriteRequest(R"({"id":123456789012345678901234567890,"write":"word","station":1,"address":1,"value":-1e400})", plain);
    EXPECT_FALSE(value.request);
    EXPECT_EQ(value.id, "123456789012345678901234567890");
    EXPECT_EQ(value.error, "value -1e400 is out of range (beyond a double's 1.8e308)");
}

// A record's "time": ISO 8601 with its offset, read to the nanosecond; a
// time without an offset, or not a time, is refused.
TEST(MqttRecords, WriteTimesAreIsoTimesWithTheirOffset) {
    using namespace std::chrono;
    const Clock::time_point base = sys_days {year {2026} / March / 15} + hours {13} + minutes {3} + seconds {22};
    struct Case {
        std::string text;
        std::optional<Clock::duration> after;  // from base; nullopt: refused
    };
    const Case cases[] = {
        {"2026-03-15T13:03:22Z", Clock::duration {0}},
        {"2026-03-15T14:03:22.517+01:00", milliseconds {517}},
        {"2026-03-15T08:33:22.5-0430", milliseconds {500}},
        {"2026-03-15T15:03:22+02", Clock::duration {0}},
        {"2026-03-15t13:03:22.123456789123z", nanoseconds {123456789}},
        {"2026-03-15T13:03:22", std::nullopt},
        {"2026-03-15 13:03:22Z", std::nullopt},
        {"2026-02-30T13:03:22Z", std::nullopt},
        {"2026-03-15T24:03:22Z", std::nullopt},
        {"2026-03-15T13:03:22.Z", std::nullopt},
        {"2026-03-15T13:03:22+1", std::nullopt},
        {"2026-03-15T13:03:22Z ", std::nullopt},
        {"yesterday", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::optional<Clock::time_point> t = parseIsoTime(c.text);
        ASSERT_EQ(t.has_value(), c.after.has_value());
        if (t) {
            EXPECT_EQ(*t - base, *c.after);
        }
    }

    const TargetWriteChecker plain(WriteTarget {"Test Driver A"});
    const std::string rest = R"("write":"word","station":1,"address":1,"value":1)";
    ParsedWrite timed = parseWriteRequest(R"({"id":1,"time":"2026-03-15T13:03:22Z",)" + rest + "}", plain);
    ASSERT_TRUE(timed.request) << timed.error;
    EXPECT_EQ(timed.sent, base);
    EXPECT_FALSE(parseWriteRequest("{" + rest + R"(,"time":null})", plain).sent);
    for (std::string time : {R"("2026-03-15T13:03:22")", "1773579802"}) {
        ParsedWrite p = parseWriteRequest(R"({"id":2,"time":)" + time + "," + rest + "}", plain);
        EXPECT_FALSE(p.request);
        EXPECT_EQ(p.id, "2");
        EXPECT_EQ(p.error, "time must be a text of an ISO 8601 time with its offset (\"2026-03-15T14:03:22.517+01:00\" "
                           "or \"2026-03-15T13:03:22.517Z\")");
    }
}

// The client id vxhost takes by itself is the same at every start (no
// process number) and as plain as a broker may ask.
TEST(MqttRecords, TheDefaultClientIdIsStable) {
    EXPECT_EQ(defaultMqttClientId("gw1", "vxhost"), "vxhost-gw1-vxhost");
    EXPECT_EQ(defaultMqttClientId("gw1", "plant/line 3/\u00e9"), "vxhost-gw1-plant-line-3---");
    EXPECT_EQ(defaultMqttClientId("", "a.b_c-d"), "vxhost-host-a.b_c-d");
    EXPECT_EQ(defaultMqttClientId("gw1", std::string(500, 'p')).size(), kMaxMqttClientId);
}

// The end of a run counts the poll records apart from the statuses, values
// and write results, each kind adding up.
TEST(MqttRecords, TheSummaryCountsEachKindApart) {
    MqttCounts c;
    auto& polls = c.kinds[static_cast<std::size_t>(MqttKind::Poll)];
    polls = MqttKindCounts {.made = 174, .delivered = 170, .messages = 12, .dropped = 3, .unsent = 0, .refused = 0, .waiting = 1};
    c.kinds[static_cast<std::size_t>(MqttKind::Status)] = MqttKindCounts {.made = 38, .delivered = 38, .messages = 38};
    c.kinds[static_cast<std::size_t>(MqttKind::WriteResult)] =
        MqttKindCounts {.made = 4, .delivered = 3, .messages = 3, .dropped = 1};
    EXPECT_EQ(mqttSummary(c, 10000),
              "174 poll record(s): 170 delivered in 12 message(s), 3 dropped (buffer of 10000 full), 0 not sent while "
              "offline (QoS 0), 1 left unsent; 38 port status(es) delivered; 4 write result(s): 3 delivered, 1 dropped");
    polls.refused = 2;
    c.kinds[static_cast<std::size_t>(MqttKind::Value)] = MqttKindCounts {.made = 9, .delivered = 9, .messages = 9};
    EXPECT_EQ(mqttSummary(c, 20),
              "174 poll record(s): 170 delivered in 12 message(s), 3 dropped (buffer of 20 full), 0 not sent while "
              "offline (QoS 0), 1 left unsent, 2 refused by the connection; 38 port status(es) delivered; 9 value(s) "
              "delivered; 4 write result(s): 3 delivered, 1 dropped");
}

// With the longest prefix the settings take, every topic vxhost makes fits
// in MQTT's limit, to the byte.
TEST(MqttRecords, EveryTopicOfTheLongestPrefixFits) {
    const std::string port = "line-3";
    const std::string prefix(maxMqttPrefix(port), 'p');
    std::vector<std::string> topics {gatewayStatusTopic(prefix), pollTopic(prefix, port, INT_MIN),
                                     recordsTopic(prefix, port),  portStatusTopic(prefix, port),
                                     writeTopic(prefix, port),    writeResultTopic(prefix, port)};
    for (std::size_t k = 0; k < kValueKindCount; ++k) topics.push_back(valueTopic(prefix, port, static_cast<ValueKind>(k), INT_MIN));
    std::size_t longest = 0;
    for (const std::string& t : topics) longest = std::max(longest, t.size());
    EXPECT_EQ(longest, kMaxMqttTopic);
    EXPECT_LE(gatewayStatusTopic(std::string(maxMqttPrefix(""), 'p')).size(), kMaxMqttTopic);
}

TEST(MqttRecords, ResultsCarryTheId) {
    WriteReport w;
    w.port = "A";
    w.what = "write-word station 1 address 2 value 3 kind \"\" mode 0";
    w.result = VX_RESULT_ERROR;
    w.error = "No answer";
    EXPECT_EQ(writeResultJson("\"r-1\"", w),
              R"({"id":"r-1","port":"A","write":"write-word station 1 address 2 value 3 kind \"\" mode 0","result":2006,)"
              R"("meaning":"failed","error":"No answer","warning":null})");
    EXPECT_EQ(writeRefusalJson("null", "B", "writes from the broker are not enabled for port B"),
              R"({"id":null,"port":"B","write":null,"result":null,"meaning":"refused",)"
              R"("error":"writes from the broker are not enabled for port B"})");
}

TEST(MqttRecords, StatusAndValues) {
    PortStatus s;
    s.port = "A";
    s.online = false;
    s.time = Clock::time_point {} + std::chrono::hours(24 * 365 * 50);
    s.lineOpen = false;
    s.lastResult = VX_RESULT_TIMEOUT;
    s.polls = 10;
    s.failed = 4;
    s.messages.delivered = 7;
    s.messages.dropped = 2;
    s.session = "2027-01-04T02:30:00.000+00:00";
    std::string json = portStatusJson(s);
    EXPECT_EQ(json.rfind(R"({"port":"A","status":"offline","session":"2027-01-04T02:30:00.000+00:00","time":"2019-12-)", 0), 0u)
        << json;  // ISO 8601, with offset
    EXPECT_TRUE(std::regex_search(json, std::regex(R"("time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d")"))) << json;
    EXPECT_NE(json.find(R"("line":"closed","result":1001,"meaning":"time-out","error":null,"polls":10,"failed":4,)"
                        R"("messages":{"delivered":7,"waiting":0,"dropped":2,"unsent":0}})"),
              std::string::npos)
        << json;
    EXPECT_NE(portStatusJson(PortStatus {}).find(R"("result":null,"meaning":null)"), std::string::npos);

    EXPECT_EQ(valuePayload(ValueKind::Word, Value {std::uint64_t {2300}}), "2300");
    EXPECT_EQ(valuePayload(ValueKind::Float, Value {0.1f + 0.0}), "0.1");
    EXPECT_EQ(valuePayload(ValueKind::Double, Value {std::numeric_limits<double>::quiet_NaN()}), "null");
    EXPECT_EQ(valuePayload(ValueKind::String, Value {std::string("a\"b")}), R"("a\"b")");
}

}  // namespace
}  // namespace vxhost
