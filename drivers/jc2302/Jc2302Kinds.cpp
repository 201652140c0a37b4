#include "Jc2302Kinds.h"

#include <strings.h>

#include "Jc2302Form.h"
#include "dll_lib.h"

namespace {

using A = JcAcceptTest;
using L = JcLayout;

constexpr uint8_t STATE_ON = 0xFF;
constexpr uint8_t STATE_OFF = 0x00;
constexpr uint8_t ALL_POWER_RELAYS = 0xFF;

// Acceptance rules.  A reply of 8 bytes carries a single data byte: the
// controller's error code.
constexpr JcAccept kHeader20 {A::ByteIs, 4, 0x20, 0};
constexpr JcAccept kHeader40 {A::ByteIs, 4, 0x40, 0};
constexpr JcAccept kHeaderFF {A::ByteIs, 4, 0xFF, 0};
constexpr JcAccept kPowerState {A::ByteIsEither, 5, 0x00, 0xFF};
constexpr JcAccept kNotErrorFrame {A::NotLength, 8, 0, 0};
constexpr JcAccept kWriteDone {A::ByteIs, 5, 0x00, 0};
constexpr JcAccept kDimWriteDone {A::ByteIs, 7, 0x00, 0};

uint8_t StateByte(double dValue) { return TruncToInt64(dValue) != 0 ? STATE_ON : STATE_OFF; }

}  // namespace

// Read kinds in their order of test.
constexpr JcReadKind kReadKinds[READ_KIND_COUNT] = {
    // entry     cmp normal ext   request data     decoding           normal          extended
    {"RELAY",    5, 0x21, 0x21, 1, {0x00, 0x00}, L::TenBitGroups, kHeader20,      kNotErrorFrame},
    {"DIM",      3, 0x22, 0x22, 2, {0x01, 0x40}, L::Bytes,        kHeader40,      kNotErrorFrame},
    {"GROUP",    5, 0x29, 0x29, 1, {0x00, 0x00}, L::TenBitGroups, kHeader20,      kNotErrorFrame},
    {"PATTERN",  7, 0x2A, 0x2A, 1, {0x00, 0x00}, L::TenBitGroups, kHeader20,      kNotErrorFrame},
    {"SCENE",    5, 0x2B, 0x2B, 1, {0x00, 0x00}, L::TenBitGroups, kHeader20,      kNotErrorFrame},
    {"EVENT",    5, 0x2C, 0x2C, 1, {0x00, 0x00}, L::TenBitGroups, kHeader20,      kNotErrorFrame},
    {"POWER",    5, 0x34, 0x34, 1, {0x00, 0x00}, L::Bytes,        kPowerState,    kPowerState},
    {"SMART",    5, 0x35, 0x35, 1, {0x00, 0x00}, L::TenBitGroups, kHeader20,      kNotErrorFrame},
    {"VOLT",     4, 0x36, 0x35, 1, {0x00, 0x00}, L::Words,        kHeaderFF,      kNotErrorFrame},
    {"CURR",     4, 0x37, 0x36, 1, {0x00, 0x00}, L::Words,        kHeaderFF,      kNotErrorFrame},
    {"ENERGY",   6, 0x38, 0x38, 1, {0x00, 0x00}, L::DoubleWords,  kHeaderFF,      kNotErrorFrame},
    {"PHOTO",    5, 0x25, 0x25, 1, {0x00, 0x00}, L::Words,        kNotErrorFrame, kNotErrorFrame},
    {"WATT",     4, 0x37, 0x37, 1, {0x00, 0x00}, L::DoubleWords,  kNotErrorFrame, kNotErrorFrame},
    {"MOTION",   6, 0x68, 0x68, 1, {0x00, 0x00}, L::Bytes,        kHeader40,      kHeader40},
};

// Write kinds of each mode, in their order of test; only RELAY differs.  SMART
// is not listed in the refusal of an unknown kind, and PATTERN shows there
// as its six compared characters, "PATTER".
namespace {
//                                 entry   cmp  code  label          listed max addr value data              accept
constexpr JcWriteKind kRelayNormal   {"RELAY",   5, 0x41, "Relay",       true,  255, -1,  RelayData,         kWriteDone};
constexpr JcWriteKind kRelayExtended {"RELAY",   5, 0x41, "Relay",       true,  511, -1,  RelayWideData,     kWriteDone};
constexpr JcWriteKind kDim           {"DIM",     3, 0x42, "Dimmer",      true,  254, 100, DimmerData,        kDimWriteDone};
constexpr JcWriteKind kGroup         {"GROUP",   5, 0x49, "Group",       true,  254, -1,  NumberedStateData, kWriteDone};
constexpr JcWriteKind kPattern       {"PATTERN", 6, 0x4A, "Pattern",     true,  254, -1,  NumberedStateData, kWriteDone};
constexpr JcWriteKind kScene         {"SCENE",   5, 0x4B, "Scene",       true,  254, -1,  NumberedStateData, kWriteDone};
constexpr JcWriteKind kPower         {"POWER",   5, 0x54, nullptr,       true,  -1,  -1,  PowerData,         kWriteDone};
constexpr JcWriteKind kSmart         {"SMART",   5, 0x55, "Smart Relay", false, 255, -1,  RelayData,         kWriteDone};
}  // namespace

constexpr JcWriteKind kNormalWrites[WRITE_KIND_COUNT] = {kRelayNormal, kDim, kGroup, kPattern,
                                                         kScene,       kPower, kSmart};
constexpr JcWriteKind kExtendedWrites[WRITE_KIND_COUNT] = {kRelayExtended, kDim, kGroup, kPattern,
                                                           kScene,         kPower, kSmart};
constexpr JcWriteKind kMotionBlock {"MOTION", 6, 0x88, nullptr, false, -1, -1, nullptr, kWriteDone};

bool IsAccepted(const JcAccept& rule, const ReplyView& reply) {
    switch (rule.test) {
        case JcAcceptTest::ByteIs: return reply.At(rule.nPos) == rule.cValue;
        case JcAcceptTest::ByteIsEither: return reply.At(rule.nPos) == rule.cValue || reply.At(rule.nPos) == rule.cOther;
        case JcAcceptTest::NotLength: return reply.Size() != rule.nPos;
    }
    return false;
}

const JcReadKind& FindReadKind(const char* sKind) {
    if (sKind != nullptr)
        for (const JcReadKind& kind : kReadKinds)
            if (strncasecmp(sKind, kind.sEntry, kind.nCompare) == 0) return kind;
    return kReadKinds[0];
}

// Relay or smart relay number, state.
int RelayData(const JcWriteArgs& args, uint8_t* pData) {
    pData[0] = static_cast<uint8_t>(args.dwAddress);
    pData[1] = StateByte(args.dValue);
    return 2;
}

// Relay number as high and low byte, state: the extended controller has 512 relays.
int RelayWideData(const JcWriteArgs& args, uint8_t* pData) {
    pData[0] = static_cast<uint8_t>(args.dwAddress >> 8);
    pData[1] = static_cast<uint8_t>(args.dwAddress);
    pData[2] = StateByte(args.dValue);
    return 3;
}

// Groups, patterns and scenes count from 1 on the controller.
int NumberedStateData(const JcWriteArgs& args, uint8_t* pData) {
    pData[0] = static_cast<uint8_t>(args.dwAddress + 1);
    pData[1] = StateByte(args.dValue);
    return 2;
}

// Dimmers count from 1; the level is the value truncated, checked to 0 .. 100 before.
int DimmerData(const JcWriteArgs& args, uint8_t* pData) {
    pData[0] = static_cast<uint8_t>(args.dwAddress + 1);
    pData[1] = static_cast<uint8_t>(TruncToInt64(args.dValue));
    return 2;
}

// All power relays at once; the address is not sent.
int PowerData(const JcWriteArgs& args, uint8_t* pData) {
    pData[0] = ALL_POWER_RELAYS;
    pData[1] = StateByte(args.dValue);
    return 2;
}
