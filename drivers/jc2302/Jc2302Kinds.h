// The controller's read and write kinds: one row per kind with everything the
// request, the acceptance of the reply and the decoding need of it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ReplyView.h"

// When a checked reply counts as the controller's answer; otherwise its error
// code decides.
enum class JcAcceptTest : uint8_t {
    ByteIs,        // reply byte nPos is cValue
    ByteIsEither,  // reply byte nPos is cValue or cOther
    NotLength,     // the reply is not nPos bytes long (a short frame carries an error code)
};

struct JcAccept {
    JcAcceptTest test;
    uint8_t nPos;
    uint8_t cValue;
    uint8_t cOther;
};

bool IsAccepted(const JcAccept& rule, const ReplyView& reply);

// How the data bytes of a reply become values.
enum class JcLayout : uint8_t {
    TenBitGroups,  // one bit stream, every 10 bits one value
    Bytes,         // one byte per value
    Words,         // 16-bit values, high byte first
    DoubleWords,   // 32-bit values, most significant byte first
    None,          // write answers: nothing is stored
};

struct JcReadKind {
    const char* sEntry;
    uint8_t nCompare;  // leading characters compared, without regard to case
    uint8_t cCommand;     // normal mode
    uint8_t cExtCommand;  // extended mode
    uint8_t nRequestData;
    uint8_t requestData[2];
    JcLayout layout;
    JcAccept acceptNormal;
    JcAccept acceptExtended;
};

// One write as the entry point received it, the address already read as decimal.
struct JcWriteArgs {
    uint32_t dwAddress;
    double dValue;
};

// Writes the request data into pData (room for 64 bytes); their count.
using JcWriteDataFn = int (*)(const JcWriteArgs& args, uint8_t* pData);

// A write kind.  The refusal of an unknown kind lists the compared characters
// of the listed kinds; a refused address or value reads "<label> Control
// Write Address Input Error. Address = 0 ~ <nMaxAddress>" and "<label> Control
// Write Value Input Error. <label> Value = 0 ~ <nMaxValue>".
struct JcWriteKind {
    const char* sEntry;
    uint8_t nCompare;     // leading characters compared, without regard to case
    uint8_t cCommand;
    const char* sLabel;   // the kind's name in its refusals
    bool bListed;         // named in the refusal of an unknown kind
    int32_t nMaxAddress;  // < 0: any address
    int32_t nMaxValue;    // < 0: no value limit; else 0 .. nMaxValue after truncation
    JcWriteDataFn Data;
    JcAccept accept;
};

constexpr int READ_KIND_COUNT = 14;
extern const JcReadKind kReadKinds[READ_KIND_COUNT];
// The MOTION table write, the one block write of the controller.
extern const JcWriteKind kMotionBlock;
constexpr int MOTION_VALUES = 64;

// The read kind of a read command text; a text that matches nothing reads RELAY.
const JcReadKind& FindReadKind(const char* sKind);

// Write data builders of the kind rows.
int RelayData(const JcWriteArgs& args, uint8_t* pData);
int RelayWideData(const JcWriteArgs& args, uint8_t* pData);
int NumberedStateData(const JcWriteArgs& args, uint8_t* pData);
int DimmerData(const JcWriteArgs& args, uint8_t* pData);
int PowerData(const JcWriteArgs& args, uint8_t* pData);
