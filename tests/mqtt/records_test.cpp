// Write records from the broker (taken and refused), their results, the
// status record and the topics.
#include <gtest/gtest.h>

#include <regex>

#include "mqtt_records.h"
#include "vx_protocol.h"

namespace vxhost {
namespace {

TEST(MqttRecords, Topics) {
    EXPECT_EQ(gatewayStatusTopic("plant/l3"), "plant/l3/status");
    EXPECT_EQ(pollTopic("plant/l3", "A", 2), "plant/l3/A/2");
    EXPECT_EQ(valueTopic("plant/l3", "A", ValueKind::Float, 120), "plant/l3/A/FLOAT/120");
    EXPECT_EQ(portStatusTopic("vx", "A"), "vx/A/status");
    EXPECT_EQ(writeTopic("vx", "A"), "vx/A/write");
    EXPECT_EQ(writeResultTopic("vx", "A"), "vx/A/write/result");
}

TEST(MqttRecords, WriteRecordsAreTaken) {
    ParsedWrite bit = parseWriteRequest(
        R"({"id":"r-1","write":"bit","station":1,"address":"0x0007","value":true,"kind":"RELAY","mode":2,"trailing":"x"})");
    ASSERT_TRUE(bit.request) << bit.error;
    EXPECT_EQ(bit.id, "\"r-1\"");
    EXPECT_EQ(bit.request->form, MqttWriteForm::Bit);
    EXPECT_EQ(bit.request->station, 1);
    EXPECT_EQ(bit.request->address, 7u);
    EXPECT_EQ(bit.request->bit, 1);
    EXPECT_EQ(bit.request->kind, "RELAY");
    EXPECT_EQ(bit.request->mode, 2);
    EXPECT_EQ(bit.request->trailing, "x");

    ParsedWrite word = parseWriteRequest(R"({"id":5,"write":"word","station":3,"address":100,"value":"-12.5"})");
    ASSERT_TRUE(word.request) << word.error;
    EXPECT_EQ(word.id, "5");
    EXPECT_EQ(word.request->word, -12.5);
    EXPECT_EQ(word.request->kind, "");

    ParsedWrite block = parseWriteRequest(R"({"write":"block","station":1,"address":0,"data":"01 02 ff","type":"ushort"})");
    ASSERT_TRUE(block.request) << block.error;
    EXPECT_EQ(block.id, "null");
    EXPECT_EQ(block.request->data, (std::vector<std::uint8_t> {1, 2, 0xFF}));
    EXPECT_EQ(block.request->size, 3);
    EXPECT_EQ(block.request->blockType, VX_BLOCK_USHORT);
}

TEST(MqttRecords, MalformedRecordsAreRefusedWithTheReason) {
    struct Case {
        std::string record;
        std::string error;
    };
    const Case cases[] = {
        {"", "the record is not a JSON object"},
        {"[1,2]", "the record is not a JSON object"},
        {R"({"write":"word")", "the record is not a JSON object"},
        {R"({"station":1,"address":1,"value":1})", "\"write\" must be \"bit\", \"word\" or \"block\""},
        {R"({"write":"coil","station":1,"address":1,"value":1})", "got \"coil\""},
        {R"({"write":"word","address":1,"value":1})", "the record has no \"station\""},
        {R"({"write":"word","station":1,"value":1})", "the record has no \"address\""},
        {R"({"write":"word","station":1,"address":1})", "the record has no \"value\""},
        {R"({"write":"word","station":70000,"address":1,"value":1})", "station must be between 0 and 65535"},
        {R"({"write":"word","station":-1,"address":1,"value":1})", "station must be a whole number"},
        {R"({"write":"word","station":1,"address":"x1","value":1})", "address 'x1' is not a number"},
        {R"({"write":"word","station":1,"address":1,"value":[1]})", "value must be a number"},
        {R"({"write":"word","station":1,"address":1,"value":"1,5"})", "value '1,5' is not a number"},
        {R"({"write":"bit","station":1,"address":1,"value":2.5})", "value must be a whole number"},
        {R"({"write":"word","station":1,"address":1,"value":1,"kind":7})", "kind must be a text"},
        {R"({"write":"block","station":1,"address":1})", "a block needs \"data\""},
        {R"({"write":"block","station":1,"address":1,"data":"0g"})", "data '0g' is not hexadecimal"},
        {R"({"write":"block","station":1,"address":1,"data":"01","size":40000})", "size must be between 0 and 32767"},
        {R"({"id":9,"write":"block","station":1,"address":1,"data":"01","type":"word"})", "block type 'word' is not a number"},
        {std::string(kMaxWriteRecord + 1, ' '), "the record is longer than"},
        // Ids are scalars or short texts; nothing nests deeper than a record needs.
        {R"({"id":{"n":5},"write":"word","station":1,"address":1,"value":1})", "id must be a number or a text of at most 128 bytes"},
        {R"({"id":[1],"write":"word","station":1,"address":1,"value":1})", "id must be a number or a text"},
        {R"({"id":")" + std::string(129, 'x') + R"(","write":"word","station":1,"address":1,"value":1})", "id must be"},
        {R"({"id":)" + std::string(20000, '[') + std::string(20000, ']') + "}", "the record nests deeper than 8 levels"},
        {R"({"write":"word","x":)" + std::string(8, '[') + std::string(8, ']') + "}", "the record nests deeper than 8 levels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record.substr(0, 80));
        ParsedWrite p = parseWriteRequest(c.record);
        EXPECT_FALSE(p.request);
        EXPECT_NE(p.error.find(c.error), std::string::npos) << p.error;
    }
    EXPECT_EQ(parseWriteRequest(R"({"id":9,"write":"x"})").id, "9");  // the id comes back even so
    EXPECT_EQ(parseWriteRequest(R"({"id":"r","x":)" + std::string(7, '[') + std::string(7, ']') + "}").error,
              "\"write\" must be \"bit\", \"word\" or \"block\"");  // 8 levels are taken
    EXPECT_EQ(parseWriteRequest(R"({"id":)" + std::string(20000, '[') + "}").id, "null");
}

TEST(MqttRecords, ResultsCarryTheId) {
    WriteReport w;
    w.port = "A";
    w.what = "write-word station 1 address 2 value 3 kind \"\" mode 0";
    w.result = VX_RESULT_ERROR;
    w.error = "No answer";
    EXPECT_EQ(writeResultJson("\"r-1\"", w),
              R"({"id":"r-1","port":"A","write":"write-word station 1 address 2 value 3 kind \"\" mode 0","result":2006,)"
              R"("meaning":"failed","error":"No answer"})");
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
    std::string json = portStatusJson(s);
    EXPECT_EQ(json.rfind(R"({"port":"A","status":"offline","time":"2019-12-)", 0), 0u) << json;  // ISO 8601, with offset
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
