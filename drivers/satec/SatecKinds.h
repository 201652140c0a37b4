// The meter's kinds: one row per kind with everything the reads and writes
// need of it.  A command code carries the ASCII command character in its low
// byte and a page number in its high byte.
#pragma once

#include <cstdint>

#include "dll_lib.h"

struct SatecLayout;
struct SatecWriteArgs;

// How the ASCII read request carries the read address and size.
enum class AsciiReadForm : uint8_t {
    Plain,    // no data
    Setup,    // basic-setup identifier
    Byte,     // "%02X" of the address
    Address,  // "%04X" of offset + address, "%02X" of the read size
};

// Parameter check of a write before anything is sent: 0, or the result with its text.
using SatecWriteCheckFn = int (*)(LOCAL_PORT_STRUCT* pPort, const SatecWriteArgs& args);
// Data of the ASCII write request into sData: 0, or the result of a refusal with its text.
struct SatecKind;
using SatecWriteDataFn = int (*)(LOCAL_PORT_STRUCT* pPort, const SatecKind& kind, const SatecWriteArgs& args,
                                 char* sData, size_t nRoom);

struct SatecKind {
    const char* sEntry;
    uint8_t nReadCompare;   // leading characters a read kind text is compared over; 0: no read
    uint8_t nWriteCompare;  // the same for a write command; 0: no write
    uint16_t wReadCode;
    uint16_t wWriteCode;
    uint16_t wAsciiOffset;  // added to the address of ASCII address-form requests and word writes
    uint16_t wModbusBase;   // register base of the Modbus form
    AsciiReadForm readForm;
    uint16_t wAsciiLimit;   // block limit of the ASCII form, 0 = none
    uint16_t wAsciiCap;     // largest ASCII read size, 0 = none
    uint16_t wModbusLimit;  // block limit of the Modbus form, 0 = none
    const SatecLayout* pLayout;  // ASCII reply decoding
    SatecWriteCheckFn WriteCheck;
    SatecWriteDataFn WriteData;  // ASCII write request data
    bool bAnswered;              // false: the meter restarts and sends no acknowledgement
    // The write's address selects a basic setup or a reset function, given
    // as hex digits meant as a decimal number (the ASCII form reads it so).
    bool bSelector;
};

// The read kind of a kind text, in the table's order of test; a text that
// matches nothing reads like "DATA".
const SatecKind& FindReadKind(const char* sKind);
// The write command of a kind text, or null.
const SatecKind* FindWriteKind(const char* sKind);

// Names of the write commands in alphabetical order, for the refusal text.
int WriteKindNames(const char** psNames, int nRoom);

constexpr int SETUP_ID_COUNT = 11;
extern const char* const setup_id[SETUP_ID_COUNT];
