// Frame checks against their published check values, hex characters and bit masks.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "Checksum.h"
#include "Garray.h"
#include "HexBuf.h"

namespace {

using Crc16 = uint16_t (*)(const uint8_t*, int);

const std::string kDigits = "123456789";
const std::vector<uint8_t> kModbusRequest = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A};

// One row per CRC function, so the same loop can run each variant over the same inputs. The name
// only labels a failure.
struct CrcCase {
    const char* name;
    Crc16 fn;
    uint16_t check;      // over the nine ASCII digits 1 to 9
    uint16_t modbus;     // over the request 01 03 00 00 00 0A
    uint16_t noBytes;    // the initial value
};

// The first two rows are the bit method and the last two the table method. Their check values are
// the same numbers with the bytes exchanged, as 4B37h against 374Bh. A 0 in the modbus column
// means the row carries no value for the request.
const CrcCase kCrcs[] = {
    {"GetCRC_16_15_13_1", GetCRC_16_15_13_1, 0x4B37, 0xCDC5, 0xFFFF},
    {"GetCRC_16_15_13_1_0000", GetCRC_16_15_13_1_0000, 0xBB3D, 0x0000, 0x0000},
    {"GetCRC_16_15_2_1", GetCRC_16_15_2_1, 0x374B, 0xC5CD, 0xFFFF},
    {"GetCRC_16_15_2_1_0000", GetCRC_16_15_2_1_0000, 0x3DBB, 0x0000, 0x0000},
};

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST(Crc16Test, PublishedCheckValuesAndNoBytes) {
    for (const CrcCase& c : kCrcs) {
        EXPECT_EQ(c.fn(Bytes(kDigits), 9), c.check) << c.name;
        EXPECT_EQ(c.fn(Bytes(kDigits), 0), c.noBytes) << c.name;
        // A negative length must act like 0: the loop never runs and the initial value comes back.
        EXPECT_EQ(c.fn(Bytes(kDigits), -4), c.noBytes) << c.name;
        // Skips the two variants that start from 0000h, which have no expected value for the
        // request.
        if (c.modbus != 0) {
            EXPECT_EQ(c.fn(kModbusRequest.data(), 6), c.modbus) << c.name;
        }
    }
}

TEST(Crc16Test, TableMethodIsTheBitMethodWithItsBytesExchanged) {
    // The fixed seed gives the same bytes on each run, so a failing length can be reproduced.
    std::mt19937 random(12345);
    for (int len = 1; len <= 64; ++len) {
        std::vector<uint8_t> data(static_cast<size_t>(len));
        for (uint8_t& b : data) b = static_cast<uint8_t>(random());
        auto swapped = [](uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); };
        ASSERT_EQ(GetCRC_16_15_2_1(data.data(), len), swapped(GetCRC_16_15_13_1(data.data(), len))) << len;
        ASSERT_EQ(GetCRC_16_15_2_1_0000(data.data(), len), swapped(GetCRC_16_15_13_1_0000(data.data(), len))) << len;
    }
}

// Checks the first eight entries and the last of each table. For index 1 the step value is C0C1h,
// so its low byte C1h stands in the Hi table and its high byte C0h in the Lo table.
TEST(Crc16Test, TablesMatchThePublishedModbusTables) {
    const uint8_t hiHead[] = {0x00, 0xC1, 0x81, 0x40, 0x01, 0xC0, 0x80, 0x41};
    const uint8_t loHead[] = {0x00, 0xC0, 0xC1, 0x01, 0xC3, 0x03, 0x02, 0xC2};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(auchCRCHi[static_cast<size_t>(i)], hiHead[i]) << i;
        EXPECT_EQ(auchCRCLo[static_cast<size_t>(i)], loHead[i]) << i;
    }
    EXPECT_EQ(auchCRCHi[255], 0x40);
    EXPECT_EQ(auchCRCLo[255], 0x40);
}

TEST(Sum8Test, SumModulo256) {
    const uint8_t small[] = {0x01, 0x03, 0x20};
    EXPECT_EQ(GetCRC_SUM8(small, 3), 0x24);
    // The digits are 49 to 57 and add up to 477 = 1DDh, of which the low byte DDh remains.
    EXPECT_EQ(GetCRC_SUM8(Bytes(kDigits), 9), 0xDD);
    EXPECT_EQ(GetCRC_SumBYTE(Bytes(kDigits), 9), 0xDD);
    EXPECT_EQ(GetCRC_SUM8(small, 0), 0);
    EXPECT_EQ(GetCRC_SumBYTE(small, -1), 0);
}

// Hex characters ------------------------------------------------------------------

struct HexCase {
    const char* chars;
    int count;  // 2, 4, 8 select BYTE, WORD, DWORD; other values go to HexBufToValue
    uint32_t expected;
};

// A character that is no upper-case hex digit still takes up a position: "1a" is 1 * 16 + 0 = 16,
// and the blank in "12 4" gives the 0 in 1204h. A count of 0 or less gives 0.
const HexCase kHex[] = {
    {"1A", 2, 26},
    {"1a", 2, 16},
    {"FF", 2, 255},
    {"12 4", 4, 0x1204},
    {"FFFF", 4, 65535},
    {"0001FFFF", 8, 131071},
    {"FFFFFFFF", 8, 0xFFFFFFFFu},
    {"89ABCDEF", 8, 0x89ABCDEFu},
    {"ABC", 3, 0xABC},
    {"ABC", 0, 0},
    {"ABC", -2, 0},
};

// The count picks the fixed-width reader, and in the default branch it is also the length passed
// on.
uint32_t ReadHex(const HexCase& c) {
    switch (c.count) {
        case 2: return HexBufToBYTE(c.chars);
        case 4: return HexBufToWORD(c.chars);
        case 8: return HexBufToDWORD(c.chars);
        default: return HexBufToValue(c.chars, c.count);
    }
}

TEST(HexBufTest, DigitsAreUpperCaseHexAndEverythingElseCountsZero) {
    for (const HexCase& c : kHex) EXPECT_EQ(ReadHex(c), c.expected) << c.chars << " count " << c.count;
}

TEST(HexBufTest, ExactlyCountCharactersAreReadTerminatorIncluded) {
    // The zero byte in the middle must count as a digit worth 0 and must not end the reading, so
    // 1, 2, 0, 7 gives 1207h.
    const char chars[] = {'1', '2', '\0', '7'};
    EXPECT_EQ(HexBufToValue(chars, 4), 0x1207u);
}

TEST(BitMasks, BitMaskCountsFromTheTopTheOthersFromTheBottom) {
    EXPECT_EQ(BIT_MASK[0], 0x80);
    EXPECT_EQ(BIT_MASK[7], 0x01);
    EXPECT_EQ(WORD_MASK[0], 0x0001);
    EXPECT_EQ(WORD_MASK[15], 0x8000);
    EXPECT_EQ(DWORD_MASK[0], 0x00000001u);
    EXPECT_EQ(DWORD_MASK[31], 0x80000000u);
    // The loops check every entry, so one wrong mask in the middle of a table is found and its
    // index printed.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(BIT_MASK[i], 1u << (7 - i)) << i;
    for (int i = 0; i < 16; ++i) EXPECT_EQ(WORD_MASK[i], 1u << i) << i;
    for (int i = 0; i < 32; ++i) EXPECT_EQ(DWORD_MASK[i], 1u << i) << i;
}

}  // namespace
