#include "SatecTables.h"

#include <strings.h>

#include "SatecDecode.h"

namespace {

using F = AsciiReadForm;

// Read kinds.  The first two rows ("DATA", "SETUP") are tested before the
// command table proper; the rest is the command table in its order of test.
constexpr SatecReadKind kReadKinds[] = {
    // entry     cmp  code   ASCII form  limit cap  Modbus limit  decoder
    {"DATA", 4, '0', F::Plain, 0, 0, 53, DecodeMeasurementBlock},
    {"SETUP", 5, '1', F::Setup, 0, 0, 15, DecodeSetupValue},
    {"STATUS", 6, '3', F::Plain, 0, 0, 8, DecodeStatus},
    {"VER", 3, '9', F::Plain, 0, 0, 3, DecodeVersion},
    {"DIRECT", 6, 'A', F::Address, 0, 30, 0, DecodeDoubleWordList},
    {"AO", 2, 'B', F::Byte, 0, 0, 48, DecodeByteAndDoubleWords},
    {"ACH", 3, 'C', F::Byte, 0, 0, 42, DecodeByteAndDoubleWords},
    {"DI", 2, 'D', F::Byte, 0, 0, 4, DecodeTwoBytes},
    {"PULSE", 5, 'G', F::Byte, 0, 0, 4, DecodeTwoBytesAndWord},
    {"RTC", 3, 'S', F::Plain, 0, 0, 7, DecodeClock},
    {"VARIABLE", 7, 'X', F::Address, 0, 61, 0, DecodeByteList},
    {"RELAY", 2, 0x158, F::Address, 2, 61, 2, DecodeWordList},
    {"DEFINE", 6, 0x141, F::Address, 120, 30, 120, DecodeDoubleWordList},
    {"MAP", 3, 0x258, F::Address, 120, 61, 120, DecodeWordList},
    {"ALARM", 6, 0x241, F::Address, 96, 30, 128, DecodeDoubleWordList},
    {"COMM", 4, 0x358, F::Address, 5, 61, 5, DecodeWordList},
    {"OPTION", 6, 0x458, F::Address, 2, 61, 2, DecodeWordList},
    {"ESR", 3, 0x558, F::Address, 4, 61, 24, DecodeWordList},
    {"ASR", 3, 0x658, F::Address, 2, 61, 2, DecodeWordList},
};
constexpr int FIRST_COMMAND_ROW = 2;
constexpr int READ_KIND_COUNT = static_cast<int>(sizeof kReadKinds / sizeof kReadKinds[0]);

struct CodeValueRow {
    uint16_t wCode;
    uint16_t wValue;
};

// ASCII address offsets; every other code has none.
constexpr CodeValueRow kAsciiBase[] = {
    {0x141, 0x8000}, {0x161, 0x8000},  // DEFINE
    {0x158, 0x8400}, {0x178, 0x8400},  // RELAY
    {0x241, 0x8200}, {0x261, 0x8200},  // ALARM
    {0x258, 0x8100}, {0x278, 0x8100},  // MAP
    {0x358, 0x8500}, {0x378, 0x8500},  // COMM
    {0x458, 0x7F00}, {0x478, 0x7F00},  // OPTION
    {0x558, 0x7D00},                   // ESR
    {0x658, 0x7E00}, {0x678, 0x7E00},  // ASR
};

// Modbus register bases; DIRECT, VARIABLE, DEFINE and unknown codes start at 0.
constexpr CodeValueRow kModbusBase[] = {
    {'0', 0x0100},                    // DATA
    {'1', 0x0900}, {'2', 0x0900},     // SETUP read, write
    {'3', 0x0A00}, {'8', 0x0A00},     // STATUS read, RESET write
    {'4', 0x0D4C},                    // CLEAR write
    {'9', 0x0A05},                    // VER
    {'B', 0x0C4C},                    // AO
    {'C', 0x0C7C},                    // ACH
    {'D', 0x0CDC}, {'d', 0x0CDC},     // DI read, write
    {'G', 0x0B4C}, {'g', 0x0B4C},     // PULSE read, write
    {'S', 0x1100}, {'T', 0x1100},     // RTC read, write
    {0x158, 0x0CAC}, {0x178, 0x0CAC}, // RELAY
    {0x241, 0x0A10}, {0x261, 0x0A10}, // ALARM
    {0x258, 0x0078}, {0x278, 0x0078}, // MAP
    {0x358, 0x0928}, {0x378, 0x0928}, // COMM
    {0x458, 0x0A06}, {0x478, 0x0A06}, // OPTION
    {0x558, 0x0D7C},                  // ESR
    {0x658, 0x0D92}, {0x678, 0x0D92}, // ASR
};

uint16_t LookUp(const CodeValueRow* pRows, size_t nRows, uint16_t wCode) {
    for (size_t k = 0; k < nRows; ++k)
        if (pRows[k].wCode == wCode) return pRows[k].wValue;
    return 0;
}

const SatecReadKind* MatchReadKind(const char* sKind, int nFirstRow) {
    if (sKind == nullptr) return nullptr;
    for (int k = nFirstRow; k < READ_KIND_COUNT; ++k)
        if (strncasecmp(sKind, kReadKinds[k].sEntry, static_cast<size_t>(kReadKinds[k].nCompare)) == 0)
            return &kReadKinds[k];
    return nullptr;
}

// Modbus exception codes.
struct ExceptionTextRow {
    uint8_t cCode;
    const char* sText;
};

constexpr ExceptionTextRow kModbusExceptions[] = {
    {1, "Illegal function"},
    {2, "Illegal data address"},
    {3, "Illegal data value"},
    {4, "Slave Device Failure"},
    {5, "Acknowledge"},
    {6, "Slave device busy"},
    {7, "Negative acknowledge"},
    {8, "memory parity error"},
};
constexpr const char* kModbusExceptionOther = "New Error : See Exception codes of modbus manual.";

// Letters of the ASCII error reply.
struct ErrorLetterRow {
    uint8_t cLetter;
    const char* sText;
};

constexpr ErrorLetterRow kAsciiErrors[] = {
    {'M', "Invalud Request Type or Illegal Operation."},
    {'P', "Invalud Data Address or Data Value, or Data is Not Available."},
    {'K', "The Instrument is in Program Mode."},
};

}  // namespace

const char* const setup_id[SETUP_ID_COUNT] = {"W40", "U14", "I17", "D11", "F47", "C12",
                                              "S41", "R42", "Q51", "Q52", "Q53"};

const SatecReadKind& FindReadKind(const char* sKind) {
    const SatecReadKind* pKind = MatchReadKind(sKind, 0);
    return pKind != nullptr ? *pKind : kReadKinds[0];
}

uint16_t getReadCommand(const char* sKind) {
    const SatecReadKind* pKind = MatchReadKind(sKind, FIRST_COMMAND_ROW);
    return pKind != nullptr ? pKind->wCode : SATEC_CODE_DATA;
}

uint16_t getBaseAddress(uint16_t wCode) {
    return LookUp(kAsciiBase, sizeof kAsciiBase / sizeof kAsciiBase[0], wCode);
}

uint16_t getBaseAddressModbus(uint16_t wCode) {
    return LookUp(kModbusBase, sizeof kModbusBase / sizeof kModbusBase[0], wCode);
}

int DisplayErrorCode(LOCAL_PORT_STRUCT* pPort, uint8_t cCode) {
    const char* sMeaning = kModbusExceptionOther;
    for (const ExceptionTextRow& row : kModbusExceptions) {
        if (row.cCode == cCode) {
            sMeaning = row.sText;
            break;
        }
    }
    PlcScanSetErrorString(pPort, "Modbus return Error Code(%02Xh) - %s", static_cast<unsigned>(cCode), sMeaning);
    return PROTOCOL_ERROR;
}

int ExceptionCodeDisplay(LOCAL_PORT_STRUCT* pPort) {
    ReplyView reply = ReceivedReply(pPort);
    uint8_t cLetter = reply.At(8);
    for (const ErrorLetterRow& row : kAsciiErrors) {
        if (row.cLetter == cLetter) {
            PlcScanSetErrorString(pPort, "%s", row.sText);
            return PROTOCOL_ERROR;
        }
    }
    PlcScanSetErrorString(pPort, "Unknown error Message. Error Code = %c, %c", reply.At(7), cLetter);
    return PROTOCOL_ERROR;
}
