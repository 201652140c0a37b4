// Command codes, read kinds, address tables, basic-setup identifiers and the
// device's error texts.  A command code carries the ASCII command character in
// its low byte and a page number in its high byte.
#pragma once

#include <cstdint>

#include "SatecFrame.h"
#include "dll_lib.h"

constexpr uint16_t SATEC_CODE_DATA = '0';
constexpr uint16_t SATEC_CODE_SETUP = '1';

// How the ASCII read request carries the read address and size.
enum class AsciiReadForm : uint8_t {
    Plain,    // no data
    Setup,    // basic-setup identifier
    Byte,     // "%02X" of the address
    Address,  // "%04X" of base + address, "%02X" of the read size
};

// Decoder of an ASCII reply: stores from the method's buffer address; returns
// PROTOCOL_DONE, or PROTOCOL_BAD_REPLY when the reply cannot hold its layout.
using AsciiDecodeFn = int (*)(LOCAL_PORT_STRUCT* pPort, const SCAN_METHOD_STRUCT* pMethod, const ReplyView& data,
                              int nRecvNeed);

struct SatecReadKind {
    const char* sEntry;
    int nCompare;           // leading characters compared, without regard to case
    uint16_t wCode;
    AsciiReadForm form;
    uint16_t wAsciiLimit;   // block limit of the ASCII form, 0 = none
    uint16_t wAsciiCap;     // largest ASCII read size, 0 = none
    uint16_t wModbusLimit;  // block limit of the Modbus form, 0 = none
    AsciiDecodeFn Decode;
};

// The read kind of a kind text: "DATA" and "SETUP" first, then the command
// table; a text that matches nothing reads like "DATA".
const SatecReadKind& FindReadKind(const char* sKind);
// Code of the command table's first match, '0' when nothing matches.
uint16_t getReadCommand(const char* sKind);

// Offset added to the address of ASCII address-form requests.
uint16_t getBaseAddress(uint16_t wCode);
// Register base of the kind in the Modbus form.
uint16_t getBaseAddressModbus(uint16_t wCode);

constexpr int SETUP_ID_COUNT = 11;
extern const char* const setup_id[SETUP_ID_COUNT];

// Sets the text of a Modbus exception code; returns PROTOCOL_ERROR.
int DisplayErrorCode(LOCAL_PORT_STRUCT* pPort, uint8_t cCode);
// Sets the text of the ASCII error reply held in recvBuf; returns PROTOCOL_ERROR.
int ExceptionCodeDisplay(LOCAL_PORT_STRUCT* pPort);
