// A point's value from its cell and back, its Modbus registers in each word
// order (written out by hand), the deadband and the quality.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "point_parse.h"
#include "point_quality.h"
#include "point_value.h"

namespace vxhost {
namespace {

PointDef point(PointType type, ValueKind buffer, double scale = 1, double offset = 0, std::optional<int> bit = {}) {
    PointDef p;
    p.name = "p";
    p.type = type;
    p.buffer = buffer;
    p.scale = scale;
    p.divisor = scaleDivisor(scale);  // as the point list sets it
    p.offset = offset;
    p.bit = bit;
    return p;
}

using T = PointType;
using K = ValueKind;

TEST(HostPointValue, ConvertsEveryTypeFromItsCell) {
    struct Case {
        const char* what;
        PointDef point;
        Value cell;
        PointValue expected;
    };
    const Case cases[] {
        {"bool, bit 3 set", point(T::Bool, K::Word, 1, 0, 3), std::uint64_t {0x0008}, true},
        {"bool, bit 3 clear", point(T::Bool, K::Word, 1, 0, 3), std::uint64_t {0xFFF7}, false},
        {"bool, bit 15", point(T::Bool, K::Word, 1, 0, 15), std::uint64_t {0x8000}, true},
        {"bool, a word not 0", point(T::Bool, K::Word), std::uint64_t {2}, true},
        {"bool, a word 0", point(T::Bool, K::Word), std::uint64_t {0}, false},
        {"bool, a float not 0", point(T::Bool, K::Float), 0.5, true},
        {"bool, an int64 0", point(T::Bool, K::Int64), std::int64_t {0}, false},
        {"int16 of FFFFh", point(T::Int16, K::Word), std::uint64_t {0xFFFF}, std::int64_t {-1}},
        {"int16 of 8000h", point(T::Int16, K::Word), std::uint64_t {0x8000}, std::int64_t {-32768}},
        {"uint16 of FFFFh", point(T::Uint16, K::Word), std::uint64_t {0xFFFF}, std::int64_t {65535}},
        {"int32 of FFFFFFFEh", point(T::Int32, K::Dword), std::uint64_t {0xFFFFFFFE}, std::int64_t {-2}},
        {"uint32 of FFFFFFFFh", point(T::Uint32, K::Dword), std::uint64_t {0xFFFFFFFF}, std::int64_t {4294967295}},
        {"int64 past 2^53, exact", point(T::Int64, K::Int64), std::int64_t {-9007199254740993}, std::int64_t {-9007199254740993}},
        // A float32 is the double of its shortest decimal: the same float, in the digits a reader expects.
        {"float32 of a FLOAT cell", point(T::Float32, K::Float), 230.3000030517578125, 230.3},
        {"float64 of a DOUBLE cell", point(T::Float64, K::Double), 230.3, 230.3},
        {"float32 of a DOUBLE cell", point(T::Float32, K::Double), 0.1, 0.1},
        {"float32 of 13.124 as a float", point(T::Float32, K::Float), double {13.124f}, 13.124},
        {"float32 x 2 keeps the float's value", point(T::Float32, K::Float, 2), double {0.1f}, 2 * double {0.1f}},
        {"float32 of a DWORD past 2^24", point(T::Float32, K::Dword), std::uint64_t {16777217}, 16777216.0},
        {"float64 of a WORD", point(T::Float64, K::Word), std::uint64_t {65535}, 65535.0},
        {"float64 of an INT64", point(T::Float64, K::Int64), std::int64_t {-7}, -7.0},
        {"uint16 x 0.5 - 40", point(T::Uint16, K::Word, 0.5, -40), std::uint64_t {650}, 285.0},
        {"int16 x 2 + 1", point(T::Int16, K::Word, 2, 1), std::uint64_t {0xFFFE}, -3.0},
        {"float32 x 0.25 + 1 of a WORD", point(T::Float32, K::Word, 0.25, 1), std::uint64_t {2303}, 576.75},
        {"float64 x -1", point(T::Float64, K::Double, -1), 2.5, -2.5},
        // A decimal scale gives the decimal a reader expects, not 1304 x 0.01.
        {"uint16 x 0.01", point(T::Uint16, K::Word, 0.01), std::uint64_t {1304}, 13.04},
        {"int16 x 0.1", point(T::Int16, K::Word, 0.1), std::uint64_t {2301}, 230.1},
        {"float64 x 0.001", point(T::Float64, K::Double, 0.001), 2668.0, 2.668},
        {"uint16 x 0.3, no divisor", point(T::Uint16, K::Word, 0.3), std::uint64_t {10}, 10 * 0.3},
        {"string", point(T::String, K::String), std::string("Mag910 v2"), std::string("Mag910 v2")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<PointValue> v = pointValue(c.point, c.cell);
        ASSERT_TRUE(v);
        EXPECT_EQ(*v, c.expected) << pointValueText(*v);
    }
    // In place, as the port resolves its points after each poll: a new float
    // replaces the last, the same one leaves it, a NaN is a NaN.
    const PointDef f = point(T::Float32, K::Float);
    PointValue v {230.3};
    for (auto [cell, expected] : {std::pair {230.4, 230.4}, {double {230.4f}, 230.4}, {1e-45, 1e-45}, {-0.0, -0.0}}) {
        ASSERT_TRUE(pointValueInto(f, cell, v));
        EXPECT_EQ(std::get<double>(v), expected) << cell;
    }
    // -0 after +0, and a float whose shortest digits, read as a double, would
    // round to its neighbour: the same float each time.
    ASSERT_TRUE(pointValueInto(f, 0.0, v));
    ASSERT_TRUE(pointValueInto(f, -0.0, v));
    EXPECT_TRUE(std::signbit(std::get<double>(v)));
    for (std::uint32_t bits : {0x15ae43fdu, 0x95ae43fdu}) {
        const float awkward = std::bit_cast<float>(bits);
        ASSERT_TRUE(pointValueInto(f, double {awkward}, v));
        EXPECT_EQ(std::bit_cast<std::uint32_t>(static_cast<float>(std::get<double>(v))), bits);
    }
    ASSERT_TRUE(pointValueInto(f, std::nan(""), v));
    EXPECT_TRUE(std::isnan(std::get<double>(v)));
    // A cell of another kind than the point's buffer gives is no value.
    EXPECT_FALSE(pointValue(point(T::Uint16, K::Word), 1.0));
    EXPECT_FALSE(pointValue(point(T::String, K::String), std::uint64_t {1}));
    EXPECT_FALSE(pointValue(point(T::Float32, K::Float), std::string("x")));
}

TEST(HostPointValue, AScaleDividesWhenItsInverseIsWhole) {
    const std::pair<double, double> cases[] {{0.1, 10}, {0.01, 100}, {0.001, 1000}, {0.5, 2}, {0.25, 4},
                                             {0.3, 0},  {2, 0},     {1, 0},        {-0.1, 0}, {1e-16, 0}};
    for (auto [scale, divisor] : cases) EXPECT_EQ(scaleDivisor(scale), divisor) << scale;
}

TEST(HostPointValue, AWriteSendsTheRawValueWhenItFits) {
    struct Case {
        const char* what;
        PointDef point;
        double value;
        std::optional<double> raw;  // none: refused
        const char* reason;
    };
    const Case cases[] {
        {"uint16 x 0.1", point(T::Uint16, K::Word, 0.1), 230.4, 2304, ""},
        {"uint16 x 0.1, the top", point(T::Uint16, K::Word, 0.1), 6553.5, 65535, ""},
        {"uint16 x 0.1, past the top", point(T::Uint16, K::Word, 0.1), 6553.6, {},
         "value 6553.6 is raw 65536 ((value - offset) / scale), which does not fit uint16 (0 .. 65535)"},
        {"uint16 below 0", point(T::Uint16, K::Word), -1, {}, "value -1 does not fit uint16 (0 .. 65535)"},
        {"uint16, a half rounds away from 0", point(T::Uint16, K::Word), 2.5, 3, ""},
        {"int16, a half rounds away from 0", point(T::Int16, K::Word), -2.5, -3, ""},
        {"int16, the bottom", point(T::Int16, K::Word), -32768, -32768, ""},
        {"int16, past the top", point(T::Int16, K::Word), 32768, {}, "does not fit int16 (-32768 .. 32767)"},
        {"uint32 - 100", point(T::Uint32, K::Dword, 1, -100), -100, 0, ""},
        {"uint32 - 100, below", point(T::Uint32, K::Dword, 1, -100), -101, {}, "does not fit uint32 (0 .. 4294967295)"},
        {"int32", point(T::Int32, K::Dword), -2147483648.0, -2147483648.0, ""},
        {"int64 at 2^53", point(T::Int64, K::Int64), 9007199254740992.0, 9007199254740992.0, ""},
        {"int64 past 2^53", point(T::Int64, K::Int64), 9007199254740994.0, {}, "does not fit int64"},
        {"bool 1", point(T::Bool, K::Word, 1, 0, 4), 1, 1, ""},
        {"bool 2", point(T::Bool, K::Word), 2, {}, "value 2 is not 0 or 1 (a bool point)"},
        {"float32 x 2", point(T::Float32, K::Float, 2), 10, 5, ""},
        {"float32 too large", point(T::Float32, K::Float), 1e39, {}, "does not fit a float32"},
        {"float32 on a WORD x 0.01", point(T::Float32, K::Word, 0.01), 12.5, 1250, ""},
        {"float32 on a WORD, past it", point(T::Float32, K::Word, 0.01), 700, {},
         "value 700 is raw 70000 ((value - offset) / scale), which does not fit uint16 (the WORD cell) (0 .. 65535)"},
        {"float64 on a DWORD, a fraction rounds", point(T::Float64, K::Dword), 7.4, 7, ""},
        {"float64", point(T::Float64, K::Double), 1e300, 1e300, ""},
        {"string", point(T::String, K::String), 1, {}, "a string point cannot be written"},
        {"not finite", point(T::Float64, K::Double), std::numeric_limits<double>::infinity(), {}, "is not a finite number"},
        {"not a number", point(T::Uint16, K::Word), std::nan(""), {}, "is not a finite number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.raw) {
            EXPECT_EQ(rawWriteValue(c.point, c.value), *c.raw);
            continue;
        }
        try {
            rawWriteValue(c.point, c.value);
            ADD_FAILURE() << "accepted";
        } catch (const WriteRefused& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
}

TEST(HostPointValue, APointsWriteIsItsWriteWithTheRawValue) {
    PointDef p = point(T::Uint16, K::Word, 0.1);
    p.write = parsePointWrite("word station=1 address=0x0010 kind=SETUP mode=2");
    WriteRequest r = pointWriteRequest(p, 230.4, WriteTarget {"SATEC RPT091"});
    EXPECT_EQ(r.operation, WriteOperation::Word);
    EXPECT_EQ(r.station, 1);
    EXPECT_EQ(r.address, 0x10u);
    EXPECT_EQ(r.value, 2304);
    EXPECT_EQ(r.kind, "SETUP");
    EXPECT_EQ(r.mode, 2);
    // How the plug-in reads the address is its own rule, asked through the
    // target (the write faces' test runs it with the real plug-ins).

    PointDef relay = point(T::Bool, K::Word, 1, 0, 7);
    relay.write = parsePointWrite("bit station=1 address=0x0007 kind=RELAY");
    EXPECT_EQ(pointWriteRequest(relay, 1, WriteTarget {}).value, 1);
    EXPECT_THROW(pointWriteRequest(relay, 2, WriteTarget {}), WriteRefused);
    EXPECT_THROW(pointWriteRequest(point(T::Uint16, K::Word), 1, WriteTarget {}), WriteRefused);  // read-only
}

TEST(HostPointValue, RegistersHoldTheValueInTheTypeAndWordOrder) {
    using O = RegisterOrder;
    using W = std::vector<std::uint16_t>;
    struct Case {
        const char* what;
        PointType type;
        O order;
        PointValue value;
        W words;
    };
    const Case cases[] {
        {"bool on", T::Bool, O::Abcd, true, {0x0001}},
        {"bool off", T::Bool, O::Abcd, false, {0x0000}},
        {"int16 -2", T::Int16, O::Abcd, std::int64_t {-2}, {0xFFFE}},
        {"int16 held at its top", T::Int16, O::Abcd, 40000.0, {0x7FFF}},
        {"uint16 held at 0", T::Uint16, O::Abcd, -5.0, {0x0000}},
        {"uint16 rounded", T::Uint16, O::Abcd, 12.6, {0x000D}},
        {"int32 -2 abcd", T::Int32, O::Abcd, std::int64_t {-2}, {0xFFFF, 0xFFFE}},
        {"int32 -2 cdab", T::Int32, O::Cdab, std::int64_t {-2}, {0xFFFE, 0xFFFF}},
        {"uint32 12345678h abcd", T::Uint32, O::Abcd, std::int64_t {0x12345678}, {0x1234, 0x5678}},
        {"uint32 12345678h cdab", T::Uint32, O::Cdab, std::int64_t {0x12345678}, {0x5678, 0x1234}},
        {"uint32 12345678h badc", T::Uint32, O::Badc, std::int64_t {0x12345678}, {0x3412, 0x7856}},
        {"uint32 12345678h dcba", T::Uint32, O::Dcba, std::int64_t {0x12345678}, {0x7856, 0x3412}},
        {"int64 0102030405060708h abcd", T::Int64, O::Abcd, std::int64_t {0x0102030405060708}, {0x0102, 0x0304, 0x0506, 0x0708}},
        {"int64 0102030405060708h cdab", T::Int64, O::Cdab, std::int64_t {0x0102030405060708}, {0x0708, 0x0506, 0x0304, 0x0102}},
        {"int64 0102030405060708h badc", T::Int64, O::Badc, std::int64_t {0x0102030405060708}, {0x0201, 0x0403, 0x0605, 0x0807}},
        {"int64 0102030405060708h dcba", T::Int64, O::Dcba, std::int64_t {0x0102030405060708}, {0x0807, 0x0605, 0x0403, 0x0201}},
        {"float32 123.456 abcd", T::Float32, O::Abcd, 123.456, {0x42F6, 0xE979}},
        {"float32 123.456 cdab", T::Float32, O::Cdab, 123.456, {0xE979, 0x42F6}},
        {"float32 123.456 badc", T::Float32, O::Badc, 123.456, {0xF642, 0x79E9}},
        {"float32 123.456 dcba", T::Float32, O::Dcba, 123.456, {0x79E9, 0xF642}},
        {"float32 of a whole value", T::Float32, O::Abcd, std::int64_t {-1}, {0xBF80, 0x0000}},
        {"float64 123.456 abcd", T::Float64, O::Abcd, 123.456, {0x405E, 0xDD2F, 0x1A9F, 0xBE77}},
        {"float64 123.456 cdab", T::Float64, O::Cdab, 123.456, {0xBE77, 0x1A9F, 0xDD2F, 0x405E}},
        {"float64 123.456 badc", T::Float64, O::Badc, 123.456, {0x5E40, 0x2FDD, 0x9F1A, 0x77BE}},
        {"float64 123.456 dcba", T::Float64, O::Dcba, 123.456, {0x77BE, 0x9F1A, 0x2FDD, 0x5E40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PointDef p = point(c.type, K::Double);
        p.modbus = ModbusPlace {ModbusTable::HoldingRegister, 0, c.order};
        RegisterImage image = modbusRegisters(p, c.value);
        EXPECT_EQ(W(image.words.begin(), image.words.begin() + image.count), c.words);
        EXPECT_EQ(image.count, registerCount(c.type));
    }
    EXPECT_EQ(modbusRegisters(point(T::String, K::String), std::string("x")).count, 0);
}

TEST(HostPointValue, RegistersWrittenReadAsTheValue) {
    using O = RegisterOrder;
    struct Case {
        PointType type;
        O order;
        std::vector<std::uint16_t> words;
        double value;
    };
    const Case cases[] {
        {T::Bool, O::Abcd, {0x0002}, 1},
        {T::Int16, O::Abcd, {0xFFFE}, -2},
        {T::Uint16, O::Abcd, {0xFFFE}, 65534},
        {T::Int32, O::Cdab, {0xFFFE, 0xFFFF}, -2},
        {T::Uint32, O::Badc, {0x3412, 0x7856}, 0x12345678},
        {T::Int64, O::Dcba, {0x0807, 0x0605, 0x0403, 0x0201}, static_cast<double>(0x0102030405060708)},
        {T::Float32, O::Dcba, {0x79E9, 0xF642}, static_cast<double>(123.456f)},
        {T::Float64, O::Cdab, {0xBE77, 0x1A9F, 0xDD2F, 0x405E}, 123.456},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(pointTypeName(c.type));
        PointDef p = point(c.type, K::Double);
        p.modbus = ModbusPlace {ModbusTable::HoldingRegister, 0, c.order};
        EXPECT_EQ(registersValue(p, c.words), c.value);
    }
}

TEST(HostPointValue, TheDeadbandSaysWhatIsANewValue) {
    struct Case {
        const char* what;
        double deadband;
        PointValue last;
        PointValue now;
        bool changed;
    };
    const double nan = std::nan("");
    const Case cases[] {
        {"the same number", 0, 1.0, 1.0, false},
        {"any change at 0", 0, 1.0, 1.0000001, true},
        {"a change of the deadband itself", 0.5, 10.0, 10.5, false},
        {"more than the deadband up", 0.5, 10.0, 10.51, true},
        {"more than the deadband down", 0.5, 10.0, 9.4, true},
        {"not a number twice", 0, nan, nan, false},
        {"not a number, then one", 1, nan, 1.0, true},
        {"a whole number the same", 0, std::int64_t {5}, std::int64_t {5}, false},
        {"a whole number by 1", 0, std::int64_t {5}, std::int64_t {6}, true},
        {"a whole number within 2", 2, std::int64_t {5}, std::int64_t {7}, false},
        {"a whole number past 2", 2, std::int64_t {5}, std::int64_t {8}, true},
        {"a bool", 0, true, false, true},
        {"the same text", 0, std::string("a"), std::string("a"), false},
        {"another text", 0, std::string("a"), std::string("b"), true},
        {"another kind of value", 0, std::int64_t {5}, 5.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PointDef p = point(T::Float64, K::Double);
        p.deadband = c.deadband;
        EXPECT_EQ(changedEnough(p, c.last, c.now), c.changed);
    }
}

TEST(HostPointQuality, GoodStaleAndBadFollowThePolls) {
    PointDef p = point(T::Float64, K::Double);
    p.deadband = 1;
    using Clock = PointState::Clock;
    const Clock::time_point t1 = Clock::time_point(std::chrono::seconds(1000));
    const Clock::time_point t2 = t1 + std::chrono::seconds(1);
    const Clock::time_point t3 = t2 + std::chrono::seconds(1);

    PointState s;
    EXPECT_EQ(s.quality(), PointQuality::Bad);
    EXPECT_FALSE(s.value());
    EXPECT_FALSE(s.pollFailed("1001 time-out"));  // never good: stays bad
    EXPECT_EQ(s.quality(), PointQuality::Bad);
    EXPECT_EQ(s.reason(), "1001 time-out");

    EXPECT_TRUE(s.good(p, 10.0, t1));  // the first good value
    EXPECT_EQ(s.quality(), PointQuality::Good);
    EXPECT_EQ(*s.value(), PointValue {10.0});
    EXPECT_EQ(s.goodTime(), t1);
    EXPECT_EQ(s.reason(), "");
    EXPECT_FALSE(s.good(p, 10.6, t2));  // within the deadband of 10: kept, not reported
    EXPECT_EQ(*s.value(), PointValue {10.6});
    EXPECT_EQ(s.goodTime(), t2);
    EXPECT_TRUE(s.good(p, 11.2, t2));  // 1.2 from the value last reported, not 0.6 from the last

    EXPECT_TRUE(s.pollFailed("2006 CRC Code Error"));
    EXPECT_EQ(s.quality(), PointQuality::Stale);
    EXPECT_EQ(*s.value(), PointValue {11.2});  // the last good value and its time stay
    EXPECT_EQ(s.goodTime(), t2);
    EXPECT_EQ(s.reason(), "2006 CRC Code Error");
    EXPECT_FALSE(s.lineLost("/dev/ttyUSB0: the device is gone"));
    EXPECT_EQ(s.quality(), PointQuality::Stale);
    EXPECT_EQ(s.reason(), "line lost: /dev/ttyUSB0: the device is gone");

    EXPECT_TRUE(s.good(p, 11.2, t3));  // good again: reported, though the value is the same
    EXPECT_EQ(s.quality(), PointQuality::Good);
    EXPECT_EQ(pointQualityName(s.quality()), "good");
    EXPECT_EQ(pointQualityName(PointQuality::Stale), "stale");
    EXPECT_EQ(pointQualityName(PointQuality::Bad), "bad");
}

TEST(HostPointQuality, ResolvingAPointConvertsItsCell) {
    PointDef p = point(T::Uint16, K::Word, 0.1);
    PointState s;
    const auto now = PointState::Clock::now();
    EXPECT_TRUE(resolvePoint(p, s, std::uint64_t {2303}, now));
    ASSERT_TRUE(s.value());
    EXPECT_DOUBLE_EQ(std::get<double>(*s.value()), 230.3);
    EXPECT_FALSE(resolvePoint(p, s, std::uint64_t {2303}, now));
    EXPECT_FALSE(resolvePoint(p, s, std::string("x"), now));  // not a WORD's value
    EXPECT_EQ(s.quality(), PointQuality::Stale);
    EXPECT_EQ(s.reason(), "the WORD cell does not hold a uint16");
}

}  // namespace
}  // namespace vxhost
