// The register map of one port: values as last stored, in each function's
// view, and the exceptions for addresses no scan method stores (2) and for
// values that are not fresh (0Bh).
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "FakePort.h"
#include "modbus_image.h"
#include "vx_protocol.h"

namespace vxhost {
namespace {

constexpr auto kNone = ModbusException::None;
constexpr auto kUnmapped = ModbusException::IllegalAddress;
constexpr auto kStale = ModbusException::GatewayTarget;

using test::FakePort;

MethodInfo method(int index, ValueKind buffer, unsigned bufAddress, unsigned readSize) {
    MethodInfo m;
    m.index = index;
    m.buffer = buffer;
    m.bufAddress = bufAddress;
    m.readSize = readSize;
    return m;
}

// WORD 0..3 (method 0), FLOAT 10..11 (1), DWORD 20..21 (2), WORD 100..109 of
// which the device gives only 100..101 (3), STRING 0..3 (4).  The test
// stores and counts as the port's thread does (FakePort).
PortInfo port() {
    return test::portInfo("A", 1,
                          {method(0, ValueKind::Word, 0, 4), method(1, ValueKind::Float, 10, 2),
                           method(2, ValueKind::Dword, 20, 2), method(3, ValueKind::Word, 100, 10),
                           method(4, ValueKind::String, 0, 4)});
}

PollReport poll(int m, int result, std::vector<ValueChange> changes, LineState line = LineState::Open) {
    PollReport r;
    r.port = "A";
    r.method = m;
    r.result = result;
    r.changes = std::move(changes);
    r.line = line;
    return r;
}

struct Read {
    ModbusException e;
    std::vector<std::uint16_t> values;
};
Read holding(const ModbusImage& image, unsigned address, unsigned count) {
    std::vector<std::uint16_t> out(count);
    ModbusException e = image.readHolding(address, count, out.data());
    return {e, e == kNone ? out : std::vector<std::uint16_t> {}};
}
Read input(const ModbusImage& image, unsigned address, unsigned count, WordOrder order = WordOrder::HighFirst) {
    std::vector<std::uint16_t> out(count);
    ModbusException e = image.readInput(address, count, order, out.data());
    return {e, e == kNone ? out : std::vector<std::uint16_t> {}};
}

void pollAll(FakePort& image) {
    image.polled(poll(0, VX_RESULT_DONE,
                         {{ValueKind::Word, 0, std::uint64_t {10}}, {ValueKind::Word, 1, std::uint64_t {0}},
                          {ValueKind::Word, 2, std::uint64_t {65535}}, {ValueKind::Word, 3, std::uint64_t {7}}}));
    image.polled(poll(1, VX_RESULT_DONE, {{ValueKind::Float, 10, 1.5}, {ValueKind::Float, 11, -2.0}}));
    image.polled(poll(2, VX_RESULT_DONE,
                         {{ValueKind::Dword, 20, std::uint64_t {0x12345678}}, {ValueKind::Dword, 21, std::uint64_t {1}}}));
    image.polled(poll(3, VX_RESULT_DONE, {{ValueKind::Word, 100, std::uint64_t {1}}, {ValueKind::Word, 101, std::uint64_t {2}}}));
}

TEST(ModbusImage, ServesTheValuesAsStoredInEachView) {
    FakePort a(port());
    ModbusImage image(a);
    pollAll(a);
    EXPECT_EQ(holding(image, 0, 4).values, (std::vector<std::uint16_t> {10, 0, 65535, 7}));
    std::uint8_t bits[4] {};
    EXPECT_EQ(image.readBits(0, 4, bits), kNone);
    EXPECT_EQ(std::vector<int>(bits, bits + 4), (std::vector<int> {1, 0, 1, 1}));
    // FLOAT 10 = 1.5f = 3FC00000h, 11 = -2.0f = C0000000h; DWORD 20, 21.
    EXPECT_EQ(input(image, 20, 4).values, (std::vector<std::uint16_t> {0x3FC0, 0x0000, 0xC000, 0x0000}));
    EXPECT_EQ(input(image, 20, 2, WordOrder::LowFirst).values, (std::vector<std::uint16_t> {0x0000, 0x3FC0}));
    EXPECT_EQ(input(image, kDwordInputBase + 40, 4).values, (std::vector<std::uint16_t> {0x1234, 0x5678, 0, 1}));
    EXPECT_EQ(input(image, kDwordInputBase + 40, 2, WordOrder::LowFirst).values,
              (std::vector<std::uint16_t> {0x5678, 0x1234}));
    // A later store is what is served.
    a.polled(poll(0, VX_RESULT_DONE, {{ValueKind::Word, 1, std::uint64_t {4242}}}));
    EXPECT_EQ(holding(image, 1, 1).values, (std::vector<std::uint16_t> {4242}));
}

TEST(ModbusImage, AddressesNoScanMethodStoresAreUnmapped) {
    FakePort a(port());
    ModbusImage image(a);
    pollAll(a);
    struct Case {
        unsigned address, count;
        bool inputs;
        ModbusException e;
    };
    const Case cases[] = {
        {4, 1, false, kUnmapped},                     // past method 0
        {3, 2, false, kUnmapped},                     // a range that runs off the end
        {102, 1, false, kUnmapped},                   // configured, but the device gave 100..101 only
        {100, 2, false, kNone},
        {65535, 1, false, kUnmapped},
        {24, 1, true, kUnmapped},                     // FLOAT 12
        {kDwordInputBase + 44, 1, true, kUnmapped},   // DWORD 22
        {0, 1, true, kUnmapped},                      // FLOAT 0: STRING 0 is not served
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ((c.inputs ? input(image, c.address, c.count) : holding(image, c.address, c.count)).e, c.e);
    }
    std::uint8_t bits[1];
    EXPECT_EQ(image.readBits(4, 1, bits), kUnmapped);
}

TEST(ModbusImage, NoValueIsServedFreshWhenItsPollFailedOrTheLineIsLost) {
    FakePort a(port());
    ModbusImage image(a);
    // Before the first poll, what the configuration names is stale, not unmapped.
    EXPECT_EQ(holding(image, 0, 4).e, kStale);
    EXPECT_EQ(holding(image, 109, 1).e, kStale);
    EXPECT_EQ(holding(image, 110, 1).e, kUnmapped);
    // A failing first poll leaves it so.
    a.polled(poll(3, VX_RESULT_TIMEOUT, {}));
    EXPECT_EQ(holding(image, 105, 1).e, kStale);
    pollAll(a);
    EXPECT_EQ(holding(image, 0, 4).e, kNone);

    // Method 0's poll fails: its cells go stale, the others' stay fresh;
    // a range that holds both answers 0Bh; unmapped still wins.
    a.polled(poll(0, VX_RESULT_TIMEOUT, {}));
    EXPECT_EQ(holding(image, 0, 1).e, kStale);
    EXPECT_EQ(holding(image, 100, 2).e, kNone);
    EXPECT_EQ(input(image, 20, 2).e, kNone);
    EXPECT_EQ(holding(image, 3, 2).e, kUnmapped);
    a.polled(poll(0, VX_RESULT_DONE, {}));
    EXPECT_EQ(holding(image, 0, 4).values, (std::vector<std::uint16_t> {10, 0, 65535, 7}));

    // A lost line makes every address stale until a poll ends with it open.
    a.setLine(LineState::Lost);
    EXPECT_EQ(holding(image, 100, 1).e, kStale);
    EXPECT_EQ(input(image, kDwordInputBase + 40, 2).e, kStale);
    a.setLine(LineState::Open);
    EXPECT_EQ(holding(image, 100, 1).e, kNone);
    a.polled(poll(3, VX_RESULT_DONE, {}, LineState::Lost));
    EXPECT_EQ(holding(image, 100, 1).e, kStale);
}

TEST(ModbusImage, AWriteStoresKeepTheirScanMethod) {
    FakePort a(port());
    ModbusImage image(a);
    pollAll(a);
    WriteReport w;
    w.changes = {{ValueKind::Word, 2, std::uint64_t {5}}, {ValueKind::Word, 50, std::uint64_t {9}}};
    a.wrote(w);
    EXPECT_EQ(holding(image, 2, 1).values, (std::vector<std::uint16_t> {5}));
    EXPECT_EQ(holding(image, 50, 1).e, kUnmapped);  // no scan method stores it
}

TEST(ModbusImage, StaleAfterServesTheLastGoodValuesForItsSecondsThen0Bh) {
    FakePort a(port());
    ModbusImage image(a, 60);
    // Before any good poll there is nothing to hold.
    EXPECT_EQ(holding(image, 0, 1).e, kStale);
    PollReport good = poll(0, VX_RESULT_DONE, {{ValueKind::Word, 0, std::uint64_t {10}}});
    good.start = Clock::now();
    a.polled(good);
    // Failed polls and a lost line within the 60 s: still served.
    a.polled(poll(0, VX_RESULT_TIMEOUT, {}));
    EXPECT_EQ(holding(image, 0, 1).values, (std::vector<std::uint16_t> {10}));
    a.setLine(LineState::Lost);
    EXPECT_EQ(holding(image, 0, 1).values, (std::vector<std::uint16_t> {10}));
    a.setLine(LineState::Open);
    // The last good poll 61 s ago: 0Bh.
    good.start = Clock::now() - std::chrono::seconds(61);
    a.polled(good);
    a.polled(poll(0, VX_RESULT_TIMEOUT, {}));
    EXPECT_EQ(holding(image, 0, 1).e, kStale);
    // Without stale_after the first failure is 0Bh.
    ModbusImage strict(a);
    a.polled(poll(0, VX_RESULT_DONE, {}));
    good.start = Clock::now();
    a.polled(good);
    a.polled(poll(0, VX_RESULT_TIMEOUT, {}));
    EXPECT_EQ(holding(strict, 0, 1).e, kStale);
    EXPECT_EQ(holding(image, 0, 1).e, kNone);
}

TEST(ModbusImage, TheStatusBlockFollowsTheLineAndEachScanMethod) {
    FakePort a(port());
    ModbusImage image(a);
    const unsigned m0 = kStatusBase + kStatusMethods, m1 = m0 + kStatusPerMethod;
    // Before any poll: the line lost, 5 methods, no result, never good.
    EXPECT_EQ(holding(image, kStatusBase, 2).values, (std::vector<std::uint16_t> {0, 5}));
    EXPECT_EQ(holding(image, m0, 4).values, (std::vector<std::uint16_t> {0, 65535, 0, 0}));
    PollReport good = poll(0, VX_RESULT_DONE, {{ValueKind::Word, 0, std::uint64_t {10}}});
    good.start = Clock::now() - std::chrono::seconds(30);
    a.polled(good);
    a.polled(poll(1, VX_RESULT_TIMEOUT, {}));
    Read r = holding(image, kStatusBase, kStatusMethods + 2 * kStatusPerMethod);
    EXPECT_EQ(r.e, kUnmapped);  // the reserved registers
    EXPECT_EQ(holding(image, kStatusBase, 1).values, (std::vector<std::uint16_t> {1}));
    r = holding(image, m0, 2 * kStatusPerMethod);
    ASSERT_EQ(r.e, kNone);
    EXPECT_EQ(r.values[0], 1);
    EXPECT_GE(r.values[1], 30);
    EXPECT_LT(r.values[1], 300);
    EXPECT_EQ(r.values[2], 1);
    EXPECT_EQ(r.values[3], 0);
    EXPECT_EQ((std::vector<std::uint16_t>(r.values.begin() + 4, r.values.end())),
              (std::vector<std::uint16_t> {1001, 65535, 0, 1}));
    a.polled(poll(1, VX_RESULT_TIMEOUT, {}, LineState::Lost));
    EXPECT_EQ(holding(image, kStatusBase, 1).values, (std::vector<std::uint16_t> {0}));
    EXPECT_EQ(holding(image, m1 + 3, 1).values, (std::vector<std::uint16_t> {2}));
    // Served while the values are 0Bh; a read past its end or from below it is 2.
    EXPECT_EQ(holding(image, 0, 1).e, kStale);
    EXPECT_EQ(holding(image, m0 + 5 * kStatusPerMethod - 1, 2).e, kUnmapped);
    EXPECT_EQ(holding(image, kStatusBase - 1, 2).e, kUnmapped);
}

}  // namespace
}  // namespace vxhost
