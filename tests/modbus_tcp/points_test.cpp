// The point register map of one port: points served where their places say,
// in their type and word order; reads and writes that cut a point or take in
// an address no point has refused; values that are not fresh 0Bh; writes
// made by the port's rules and read back until a poll brings a new value.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "FakePort.h"
#include "modbus_points.h"

namespace vxhost {
namespace {

constexpr auto kNone = ModbusException::None;
constexpr auto kAddress = ModbusException::IllegalAddress;
constexpr auto kValue = ModbusException::IllegalValue;
constexpr auto kStale = ModbusException::GatewayTarget;

using test::FakePort;
using Words = std::vector<std::uint16_t>;

PointInfo point(std::string name, PointType type, ModbusTable table, unsigned address,
                RegisterOrder order = RegisterOrder::Abcd, bool writable = false) {
    PointInfo p;
    p.name = std::move(name);
    p.type = type;
    p.buffer = ValueKind::Float;
    p.writable = writable;
    p.modbus = ModbusPlace {table, address, order};
    return p;
}

constexpr auto HR = ModbusTable::HoldingRegister;
constexpr auto IR = ModbusTable::InputRegister;

// 0 .. 7: hr 0 float32 abcd, hr 2 cdab, hr 4 badc, hr 6 dcba; hr 10 int16,
// hr 11 uint16 (writable), hr 12 bool, hr 20 float64 (writable), ir 0
// int32, coil 3 bool (writable), di 0 bool; a point without a place.
std::vector<PointInfo> points() {
    return {
        point("f/abcd", PointType::Float32, HR, 0, RegisterOrder::Abcd, true),
        point("f/cdab", PointType::Float32, HR, 2, RegisterOrder::Cdab),
        point("f/badc", PointType::Float32, HR, 4, RegisterOrder::Badc),
        point("f/dcba", PointType::Float32, HR, 6, RegisterOrder::Dcba),
        point("i16", PointType::Int16, HR, 10),
        point("u16", PointType::Uint16, HR, 11, RegisterOrder::Abcd, true),
        point("flag", PointType::Bool, HR, 12, RegisterOrder::Abcd, true),
        point("f64", PointType::Float64, HR, 20, RegisterOrder::Abcd, true),
        point("i32", PointType::Int32, IR, 0),
        point("coil", PointType::Bool, ModbusTable::Coil, 3, RegisterOrder::Abcd, true),
        point("di", PointType::Bool, ModbusTable::DiscreteInput, 0),
        [] {
            PointInfo p;
            p.name = "unplaced";
            return p;
        }(),
    };
}

// The port's rules, as far as these tests need them: a value above 1000 is refused.
WriteRequest makeWrite(std::size_t index, double value) {
    if (value > 1000) throw WriteRefused("too big");
    WriteRequest r;
    r.address = static_cast<unsigned>(index);
    r.value = value;
    return r;
}

PointReading good(PointValue v, Clock::time_point when) {
    PointReading r;
    r.quality = PointQuality::Good;
    r.value = std::move(v);
    r.goodTime = when;
    r.time = when;
    r.cycle = 1;
    return r;
}

class ModbusPointsTest : public ::testing::Test {
protected:
    ModbusPointsTest() : port_(test::portInfo("A", 1, {}), plainWrites(), points(), makeWrite) {
        port_.setLine(LineState::Open);
    }

    void publish(std::size_t index, PointReading r) {
        std::pair<std::size_t, PointReading> one {index, std::move(r)};
        port_.pointsResolved(std::span(&one, 1));
    }
    void pollAll(Clock::time_point when = Clock::now()) {
        const PointValue values[] = {1.5, -2.0, 1.5, 1.5, std::int64_t {40000}, std::int64_t {1234}, true, 0.1,
                                     std::int64_t {-2}, true, false};
        for (std::size_t i = 0; i < std::size(values); ++i) publish(i, good(values[i], when));
    }

    struct Read {
        ModbusException e;
        Words words;
    };
    Read read(const ModbusPoints& map, ModbusTable table, unsigned address, unsigned count) {
        Words out(count);
        ModbusException e = map.readRegisters(table, address, count, out.data());
        return {e, e == kNone ? out : Words {}};
    }

    FakePort port_;
};

TEST_F(ModbusPointsTest, ServesEachPointInItsTypeAndWordOrder) {
    ModbusPoints map(port_);
    ASSERT_TRUE(map.served());
    pollAll();
    // 1.5f = 3FC00000h, -2.0f = C0000000h, in abcd, cdab, badc, dcba.
    EXPECT_EQ(read(map, HR, 0, 8).words, (Words {0x3FC0, 0x0000, 0x0000, 0xC000, 0xC03F, 0x0000, 0x0000, 0xC03F}));
    // int16 40000 held to 32767; uint16; bool 1.
    EXPECT_EQ(read(map, HR, 10, 3).words, (Words {32767, 1234, 1}));
    // float64 0.1 = 3FB999999999999Ah.
    EXPECT_EQ(read(map, HR, 20, 4).words, (Words {0x3FB9, 0x9999, 0x9999, 0x999A}));
    EXPECT_EQ(read(map, IR, 0, 2).words, (Words {0xFFFF, 0xFFFE}));
    std::uint8_t bits[1] {};
    EXPECT_EQ(map.readBits(ModbusTable::Coil, 3, 1, bits), kNone);
    EXPECT_EQ(bits[0], 1);
    EXPECT_EQ(map.readBits(ModbusTable::DiscreteInput, 0, 1, bits), kNone);
    EXPECT_EQ(bits[0], 0);
    // A later value is what is served; a scaled whole type rounds.
    publish(4, good(-12.5, Clock::now()));
    EXPECT_EQ(read(map, HR, 10, 1).words, (Words {static_cast<std::uint16_t>(-13)}));
}

TEST_F(ModbusPointsTest, AReadMustCoverWholePointsAndNoGap) {
    ModbusPoints map(port_);
    pollAll();
    struct Case {
        ModbusTable table;
        unsigned address, count;
        ModbusException e;
    };
    const Case cases[] = {
        {HR, 0, 2, kNone},    {HR, 0, 12, kAddress},  // 8 .. 9 no point's
        {HR, 1, 2, kAddress},                         // starts in f/abcd
        {HR, 0, 3, kAddress},                         // ends in f/cdab
        {HR, 21, 3, kAddress}, {HR, 20, 3, kAddress}, {HR, 20, 4, kNone},
        {HR, 24, 1, kAddress},                        // past the last
        {HR, 13, 1, kAddress}, {IR, 1, 1, kAddress},  {IR, 0, 2, kNone},
        {IR, 10, 1, kAddress}, {HR, 65535, 1, kAddress},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.table) << ":" << c.address << "+" << c.count);
        EXPECT_EQ(read(map, c.table, c.address, c.count).e, c.e);
    }
    std::uint8_t bits[2] {};
    EXPECT_EQ(map.readBits(ModbusTable::Coil, 3, 2, bits), kAddress);
    EXPECT_EQ(map.readBits(ModbusTable::Coil, 0, 1, bits), kAddress);
}

TEST_F(ModbusPointsTest, OnlyFreshValuesAreServedUnlessStaleAfterHoldsThem) {
    ModbusPoints map(port_);
    ModbusPoints held(port_, 30);
    // Never polled good: 0Bh, even with stale_after; an address no point has still wins.
    EXPECT_EQ(read(map, HR, 0, 2).e, kStale);
    EXPECT_EQ(read(held, HR, 0, 2).e, kStale);
    EXPECT_EQ(read(map, HR, 0, 3).e, kAddress);
    pollAll();
    PointReading stale = good(1.5, Clock::now());
    stale.quality = PointQuality::Stale;
    publish(0, stale);
    EXPECT_EQ(read(map, HR, 0, 4).e, kStale);  // one stale point fails the read
    EXPECT_EQ(read(held, HR, 0, 2).words, (Words {0x3FC0, 0}));
    // Its last good poll longer ago than stale_after.
    stale.goodTime = Clock::now() - std::chrono::seconds(31);
    publish(0, stale);
    EXPECT_EQ(read(held, HR, 0, 2).e, kStale);
    // The line lost: a good point is not fresh either.
    EXPECT_EQ(read(map, HR, 2, 2).e, kNone);
    port_.setLine(LineState::Lost);
    EXPECT_EQ(read(map, HR, 2, 2).e, kStale);
    EXPECT_EQ(read(held, HR, 2, 2).e, kNone);
}

TEST_F(ModbusPointsTest, WritesCoverWholeWritablePointsAndGoThroughThePortsRules) {
    ModbusPoints map(port_);
    pollAll();
    ModbusPointWrite w;
    // f64 = 2.5 (4004000000000000h), f/abcd = 3.0f (40400000h): two writes, in the registers' order.
    const Words f64 {0x4004, 0, 0, 0};
    ASSERT_EQ(map.writeRegisters(20, f64, w), kNone);
    ASSERT_EQ(w.requests.size(), 1u);
    EXPECT_EQ(w.requests[0].value, 2.5);
    EXPECT_EQ(w.requests[0].address, 7u);
    ASSERT_EQ(map.writeRegisters(10, Words {5, 77, 1}, w), kAddress);  // i16 is read-only
    ASSERT_EQ(map.writeRegisters(11, Words {77, 1}, w), kNone);
    ASSERT_EQ(w.requests.size(), 2u);
    EXPECT_EQ(w.requests[0].value, 77);
    EXPECT_EQ(w.requests[1].value, 1);
    struct Case {
        unsigned address;
        Words values;
        ModbusException e;
    };
    const Case cases[] = {
        {0, {0x4040}, kAddress},         // half of f/abcd
        {1, {0, 0}, kAddress},           // its second half and f/cdab's first
        {2, {0x4040, 0}, kAddress},      // f/cdab is read-only
        {12, {2}, kValue},               // a bool register takes 0 or 1
        {0, {0x447A, 0x4000}, kValue},   // 1002.0f: the rules refuse it
        {13, {1}, kAddress},             // no point's
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        ModbusPointWrite refused;
        EXPECT_EQ(map.writeRegisters(c.address, c.values, refused), c.e);
        EXPECT_TRUE(refused.requests.empty());
    }
    ASSERT_EQ(map.writeCoils(3, std::vector<std::uint8_t> {0}, w), kNone);
    ASSERT_EQ(w.requests.size(), 1u);
    EXPECT_EQ(w.requests[0].value, 0);
    EXPECT_EQ(map.writeCoils(2, std::vector<std::uint8_t> {0, 1}, w), kAddress);
}

TEST_F(ModbusPointsTest, AWrittenPointReadsBackWhatWasWrittenUntilAPollBringsANewValue) {
    ModbusPoints map(port_);
    const Clock::time_point before = Clock::now() - std::chrono::seconds(5);
    pollAll(before);
    ModbusPointWrite w;
    ASSERT_EQ(map.writeRegisters(0, Words {0x4040, 0, 0x4080, 0}, w), kAddress);  // f/cdab read-only
    ASSERT_EQ(map.writeRegisters(11, Words {600, 0}, w), kNone);
    // The first write ran, the second failed.
    WriteAnswer answer;
    answer.outcome = WriteAnswer::Outcome::Done;
    answer.reports.resize(2);
    answer.reports[0].result = 1;
    answer.reports[1].result = 1001;
    w.ran(answer);
    EXPECT_EQ(read(map, HR, 11, 2).words, (Words {600, 1}));
    // A job that did not run leaves the polled value.
    ModbusPointWrite late;
    ASSERT_EQ(map.writeRegisters(0, Words {0x4040, 0}, late), kNone);
    WriteAnswer notRun;
    notRun.outcome = WriteAnswer::Outcome::Late;
    late.ran(notRun);
    EXPECT_EQ(read(map, HR, 0, 2).words, (Words {0x3FC0, 0}));
    // The next poll of the point brings the device's value.
    publish(5, good(std::int64_t {599}, Clock::now()));
    EXPECT_EQ(read(map, HR, 11, 1).words, (Words {599}));
    // A failed poll after a write brings no new value: what was written is
    // served while stale_after holds the point.
    ModbusPoints held(port_, 30);
    const Clock::time_point goodPoll = Clock::now() - std::chrono::seconds(1);
    publish(5, good(std::int64_t {599}, goodPoll));
    ASSERT_EQ(held.writeRegisters(11, Words {700}, w), kNone);
    answer.reports.resize(1);
    w.ran(answer);
    EXPECT_EQ(read(held, HR, 11, 1).words, (Words {700}));
    PointReading stale = good(std::int64_t {599}, goodPoll);
    stale.quality = PointQuality::Stale;
    stale.time = Clock::now();
    publish(5, stale);
    EXPECT_EQ(read(held, HR, 11, 1).words, (Words {700}));
    EXPECT_EQ(read(map, HR, 11, 1).e, kStale);
}

TEST(ModbusPointsWithoutPlaces, LeaveTheCellMap) {
    PointInfo p;
    p.name = "WORD_0";
    p.generated = true;
    FakePort a(test::portInfo("A", 1, {}), plainWrites(), {p});
    ModbusPoints map(a);
    EXPECT_FALSE(map.served());
    EXPECT_FALSE(map.writable());
}

}  // namespace
}  // namespace vxhost
