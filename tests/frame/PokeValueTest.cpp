// Method-typed stores: the value type of the scan method chooses buffer and conversion.
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "FrameFixture.h"

namespace vxtest {
namespace {

class PokeValueTest : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        UseHost();
        port_.Set("no", "4");
    }
    // The last store as "<kind>:<value>", or "" when nothing was stored.
    std::string Stored() {
        std::vector<Store> stores = Stores();
        return stores.empty() ? "" : std::string(1, stores.back().kind) + ":" + stores.back().value;
    }
    SCAN_METHOD_STRUCT Method(int8_t type) const {
        SCAN_METHOD_STRUCT m {};
        m.cValueType = type;
        return m;
    }
    Port port_;
};

using Value = std::variant<double, int64_t, const char*>;

struct PokeCase {
    int8_t type;
    Value value;
    const char* stored;  // "<kind>:<value>", or "" when nothing is stored
};

constexpr int8_t WORD = 0, FLOAT = 1, DWORD = 2, STRING = 3, DOUBLE = 4, INT64 = 5;

const PokeCase kCases[] = {
    // value given as double
    {WORD, -1.5, "W:65535"},
    {WORD, 70000.9, "W:4464"},
    {WORD, std::nan(""), "W:0"},
    {FLOAT, 0.1, "F:0.10000000149011612"},
    {DWORD, -1.5, "D:4294967295"},
    {DWORD, 4294967303.0, "D:7"},
    {STRING, 16777217.0, "S:16777217.000000"},
    {STRING, -0.5, "S:-0.500000"},
    {DOUBLE, 0.1, "d:0.10000000000000001"},
    {INT64, -2.9, "I:-2"},
    {INT64, 1e30, "I:9223372036854775807"},
    // value given as integer
    {WORD, int64_t {65537}, "W:1"},
    {WORD, int64_t {-1}, "W:65535"},
    {FLOAT, int64_t {16777217}, "F:16777216"},
    {DWORD, int64_t {0x100000005LL}, "D:5"},
    {STRING, int64_t {16777217}, "S:16777216.000000"},
    {DOUBLE, int64_t {9007199254740993LL}, "d:9007199254740992"},
    {INT64, int64_t {-5}, "I:-5"},
    // value types above 5, negative ones included, are WORD
    {6, 3.0, "W:3"},
    {-1, int64_t {7}, "W:7"},
    {-128, 8.0, "W:8"},
    // text: only a STRING method stores it
    {STRING, "abc", "S:abc"},
    {WORD, "abc", ""},
    {FLOAT, "abc", ""},
    {DWORD, "abc", ""},
    {DOUBLE, "abc", ""},
    {INT64, "abc", ""},
    {9, "abc", ""},
};

TEST_F(PokeValueTest, EachValueTypeStoresByItsRule) {
    for (const PokeCase& c : kCases) {
        host.ClearRecords();
        const SCAN_METHOD_STRUCT m = Method(c.type);
        std::visit([&](auto v) { PokeValue(port_.rec(), &m, 321, v); }, c.value);
        ASSERT_LE(Stores().size(), 1u);
        EXPECT_EQ(Stored(), c.stored) << "type " << int(c.type) << ", value index " << c.value.index();
        if (!Stores().empty()) {
            EXPECT_EQ(Stores()[0].port, 4);
            EXPECT_EQ(Stores()[0].address, 321);
        }
    }
}

TEST_F(PokeValueTest, IntegerOverloadsWidenBySignednessOfTheirType) {
    struct Case {
        std::function<void(const SCAN_METHOD_STRUCT&)> poke;
        const char* stored;
    };
    LOCAL_PORT_STRUCT* p = port_.rec();
    const Case cases[] = {
        {[&](const SCAN_METHOD_STRUCT& m) { PokeValue(p, &m, 0, uint8_t {200}); }, "I:200"},
        {[&](const SCAN_METHOD_STRUCT& m) { PokeValue(p, &m, 0, uint16_t {65535}); }, "I:65535"},
        {[&](const SCAN_METHOD_STRUCT& m) { PokeValue(p, &m, 0, int32_t {-1}); }, "I:-1"},
        {[&](const SCAN_METHOD_STRUCT& m) { PokeValue(p, &m, 0, uint32_t {0xFFFFFFFFu}); }, "I:4294967295"},
        {[&](const SCAN_METHOD_STRUCT& m) { PokeValue(p, &m, 0, int64_t {-7}); }, "I:-7"},
        {[&](const SCAN_METHOD_STRUCT& m) { PokeValue(p, &m, 0, std::numeric_limits<uint64_t>::max()); }, "I:-1"},
    };
    const SCAN_METHOD_STRUCT m = Method(INT64);
    for (const Case& c : cases) {
        host.ClearRecords();
        c.poke(m);
        EXPECT_EQ(Stored(), c.stored);
    }
}

}  // namespace
}  // namespace vxtest
