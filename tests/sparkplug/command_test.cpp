// Commands from the broker: what the decoder refuses before and while
// decoding, and the value a command metric may write to each type.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ProtobufWire.h"
#include "command.h"

namespace vxhost::sparkplug {
namespace {

using namespace vxtest::wire;

// A metric (field 2 of the payload) with the given fields.
std::string metric(const std::string& fields) { return field(2, fields); }

std::string refusal(const std::string& bytes) {
    auto r = decodeCommand(bytes);
    return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : "decoded";
}

TEST(CommandDecode, AWellFormedCommandGivesItsMetrics) {
    std::string bytes = number(1, 1760000000000) + number(3, 7) +
                        metric(field(1, "Setpoint") + number(2, 6) + number(10, 0xFFFFFFF6u)) +
                        metric(number(2, 9) + number(4, 12) + field(15, "on") +
                               field(9, field(1, "Quality") + field(2, number(1, 3) + number(3, 192))));
    auto r = decodeCommand(bytes);
    ASSERT_TRUE(std::holds_alternative<Command>(r)) << std::get<std::string>(r);
    const Command& c = std::get<Command>(r);
    EXPECT_EQ(c.seq, 7u);
    ASSERT_EQ(c.metrics.size(), 2u);
    EXPECT_EQ(c.metrics[0].name, "Setpoint");
    EXPECT_EQ(c.metrics[0].alias, 6u);
    EXPECT_EQ(c.metrics[0].field, ValueField::Int);
    EXPECT_EQ(c.metrics[0].integer, 0xFFFFFFF6u);
    EXPECT_FALSE(c.metrics[1].name);
    EXPECT_EQ(c.metrics[1].datatype, 12u);
    EXPECT_EQ(c.metrics[1].field, ValueField::String);
    EXPECT_EQ(c.metrics[1].text, "on");
}

TEST(CommandDecode, HostileOrForeignPayloadsAreRefusedWithTheirReason) {
    const std::string malformed = "the payload is not a Sparkplug B payload (malformed protobuf)";
    std::string many;
    for (std::size_t k = 0; k <= kMaxCommandMetrics; ++k) many += metric(number(2, k));
    std::string properties;
    for (std::size_t k = 0; k <= kMaxCommandProperties; ++k) properties += field(2, number(1, 3));
    // Templates within templates, as deep as the size allows.
    std::string deep = number(2, 1);
    while (deep.size() < kMaxCommandBytes - 16) deep = field(18, field(2, deep));
    std::string deepProperties = number(1, 3);
    while (deepProperties.size() < kMaxCommandBytes - 32) deepProperties = field(2, field(9, deepProperties));
    struct Case {
        std::string name;
        std::string bytes;
        std::string reason;
    };
    const Case cases[] = {
        {"too big", std::string(kMaxCommandBytes + 1, '\0'),
         "the payload has 65537 bytes, more than the 65536 a command may have"},
        {"too many metrics", many, "more than 256 metrics"},
        {"too many properties", metric(field(9, properties)), "more than 1024 property values"},
        {"a data set", metric(field(17, number(1, 2))), "a metric holds a data set, which commands do not take"},
        {"a template", metric(field(18, "")), "a metric holds a template, which commands do not take"},
        {"templates nested deep", metric(deep), "a metric holds a template, which commands do not take"},
        {"a nested property set", metric(field(9, field(2, field(9, "")))),
         "a property holds a property set, which commands do not take"},
        {"property sets nested deep", metric(field(9, deepProperties)),
         "a property holds a property set, which commands do not take"},
        {"a property set list", metric(field(9, field(2, field(10, "")))),
         "a property holds a property set list, which commands do not take"},
        {"a name that is not UTF-8", metric(field(1, "a\xc0\xafz")), "a metric's name or text value is not UTF-8 text"},
        {"a NUL in a text value", metric(field(15, std::string("a\0b", 3))), "a metric's name or text value is not UTF-8 text"},
        {"a length past the end", metric(field(1, "name")).substr(0, 5), malformed},
        {"a varint without end", std::string(11, '\x80'), malformed},
        {"field number 0", std::string("\x00\x01", 2), malformed},
        {"a group", varint(2 << 3 | 3), malformed},
        {"wire type 7", varint(2 << 3 | 7), malformed},
        {"fixed64 cut short", varint(1 << 3 | 1) + "abc", malformed},
        {"a metric field of the wrong wire type", number(2, 5), "the payload is not a Sparkplug B payload"},
        {"JSON", R"({"metrics":[]})", malformed},
    };
    for (const Case& c : cases) EXPECT_EQ(refusal(c.bytes), c.reason) << c.name;
    // What the walk takes as it comes: unknown fields, metadata, bytes, an empty payload.
    EXPECT_EQ(refusal(""), "decoded");
    EXPECT_EQ(refusal(number(40, 1) + field(41, "x") + metric(field(8, field(2, "text/plain")) + field(16, "\x01\x02"))),
              "decoded");
}

TEST(CommandWrite, EachTypeTakesItsOwnFieldWithinItsRange) {
    auto m = [](ValueField f, std::uint64_t i = 0, double r = 0, std::string t = "") {
        CommandMetric c;
        c.alias = 1;
        c.field = f;
        c.integer = i;
        c.real = r;
        c.text = std::move(t);
        return c;
    };
    struct Case {
        MetricType type;
        CommandMetric metric;
        std::variant<Value, std::string> want;
    };
    const Case cases[] = {
        {MetricType::Bool, m(ValueField::Boolean, 1), Value {true}},
        {MetricType::Bool, m(ValueField::Int, 1), std::string("a uint32 value for a Boolean metric")},
        {MetricType::Int16, m(ValueField::Int, 0xFFFF8000u), Value {std::int64_t {-32768}}},
        {MetricType::Int16, m(ValueField::Int, 32768), std::string("the value 32768 is out of the range of Int16")},
        {MetricType::Int16, m(ValueField::Int, 0xFFFF), std::string("the value 65535 is out of the range of Int16")},
        {MetricType::UInt16, m(ValueField::Int, 65535), Value {std::uint64_t {65535}}},
        {MetricType::UInt16, m(ValueField::Int, 65536), std::string("the value 65536 is out of the range of UInt16")},
        {MetricType::Int32, m(ValueField::Int, 0x80000000u), Value {std::int64_t {-2147483648LL}}},
        {MetricType::UInt32, m(ValueField::Int, 0xFFFFFFFFu), Value {std::uint64_t {0xFFFFFFFFu}}},
        {MetricType::UInt32, m(ValueField::Long, 0xFFFFFFFFu), Value {std::uint64_t {0xFFFFFFFFu}}},
        {MetricType::UInt32, m(ValueField::Long, 0x100000000ull), std::string("the value 4294967296 is out of the range of UInt32")},
        {MetricType::Int64, m(ValueField::Long, 0xFFFFFFFFFFFFFFFFull), Value {std::int64_t {-1}}},
        {MetricType::Int64, m(ValueField::Int, 1), std::string("a uint32 value for a Int64 metric")},
        {MetricType::Float32, m(ValueField::Float, 0, 1.5), Value {1.5}},
        {MetricType::Float32, m(ValueField::Double, 0, 1.5), std::string("a double value for a Float metric")},
        {MetricType::Float64, m(ValueField::Double, 0, -2.25), Value {-2.25}},
        {MetricType::String, m(ValueField::String, 0, 0, "on"), Value {std::string("on")}},
        {MetricType::String, m(ValueField::Bytes), std::string("a bytes value for a String metric")},
        {MetricType::String, m(ValueField::None), std::string("no value for a String metric")},
    };
    for (const Case& c : cases) {
        MetricDef def {"m", c.type, "", "", true};
        EXPECT_EQ(writeValue(def, c.metric), c.want) << datatypeName(c.type) << " " << static_cast<int>(c.metric.field);
    }
}

}  // namespace
}  // namespace vxhost::sparkplug
