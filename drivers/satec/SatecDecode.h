// Decoding of the RPT091 replies into the host's value buffers.
#pragma once

#include <cstdint>

#include "ReplyView.h"
#include "dll_lib.h"

// How one ASCII reply field becomes a value.
enum class FieldConv : uint8_t {
    Decimal,       // decimal text, narrowed to single precision
    HexByte,       // 2 hex characters
    HexWord,       // 4 hex characters
    HexDoubleWord  // 8 hex characters, converted to single precision
};

// nCount fields of nWidth characters from reply byte nStart, stored from
// buffer offset nBufOffset on.
struct FieldGroup {
    int nStart;
    int nWidth;
    int nCount;
    FieldConv conv;
    int nBufOffset;
};

// The layout of an ASCII reply: fixed field groups, or (nListWidth > 0) a list
// of as many fields of that width from byte 9 as the reply's length announces.
struct SatecLayout {
    const FieldGroup* pGroups;
    int nGroups;
    int nListWidth;
    FieldConv listConv;
};

extern const SatecLayout kMeasurementBlock;
extern const SatecLayout kSetupValue;
extern const SatecLayout kStatus;
extern const SatecLayout kVersion;
extern const SatecLayout kClock;
extern const SatecLayout kTwoBytes;
extern const SatecLayout kTwoBytesAndWord;
extern const SatecLayout kByteAndDoubleWords;
extern const SatecLayout kDoubleWordList;
extern const SatecLayout kWordList;
extern const SatecLayout kByteList;

// The values from the buffer address on that an ASCII reply of the layout
// stores, each into the WORD, DWORD and FLOAT buffers: a fixed layout's
// fields, or as many list items as were asked for (nAsked).
int LayoutValues(const SatecLayout& layout, int nAsked);

// Stores an ASCII reply's fields from the method's buffer address into the
// WORD, DWORD and FLOAT buffers.  data holds the reply up to (not including) its
// checksum character; nRecvNeed is the length the reply's header announced.
// A fixed layout that the reply cannot hold stores nothing: PROTOCOL_BAD_REPLY.
int DecodeAsciiLayout(LOCAL_PORT_STRUCT* pPort, const SCAN_METHOD_STRUCT* pMethod, const SatecLayout& layout,
                      const ReplyView& data, int nRecvNeed);

// Modbus: nCount registers (high byte first) from reply byte 3, each through
// the method-typed store.
int DecodeModbusRegisters(LOCAL_PORT_STRUCT* pPort, const SCAN_METHOD_STRUCT* pMethod, int nCount,
                          const ReplyView& reply);
