// A device kind behind the GMPC-II master is one record, GMPC_MODULE: its
// requests, its device error reports, its echo check, its reply layouts, its
// bit and word writes.  Each device module file exports its record and keeps
// everything else to itself; the kind table (GmpcKinds.cpp) names a kind text
// and its record, and the read cycle, the echo checks and the write dispatch
// go through the record.  Adding a device family adds a file and a row.
//
// Also here what the modules share: their request rows, the store shapes of
// their replies, the device error report with its texts, the
// select-then-execute control write and the setting pages (panels) that are
// read, patched and written back whole.
//
// A module reply that echoes the command and two parameter bytes in bytes 4
// to 6 carries its data from byte 7 up to an inner checksum and the frame
// checksum, so it has N = nRecvLen - 9 data bytes.  Every module stores
// through PokeValueAll: the same value at the same address of the WORD, DWORD
// and FLOAT buffers.
#pragma once

#include <cstdint>
#include <span>

#include "GmpcDecode.h"
#include "GmpcPages.h"
#include "dll_lib.h"

// ---- Requests ------------------------------------------------------------

// Where a request's parameter byte comes from.
enum class ModuleParam : uint8_t {
    Zero,
    Extra2Low5,        // dwExtra2 & 1Fh
    Extra3Low5,        // dwExtra3 & 1Fh
    Extra2Low4,        // dwExtra2 & 0Fh
    Extra3Low4,        // dwExtra3 & 0Fh
    Extra2Low5Top,     // 80h | (dwExtra2 & 1Fh)
    Extra3Mod48,       // (dwExtra3 & FFFFh) modulo 48
    Extra3WhenExtra2Is1,  // the low byte of dwExtra3 when dwExtra2 & 1Fh is 1, else 00h
};

// One request case by r = dwReadAddress & 0Fh: the command (0 for 10h | r) and
// 0, 1 or 2 parameter bytes; with parameters an inner checksum (SUM8 of the
// command and the parameters) follows them.
struct MODULE_REQUEST {
    GMPC_RANGE read;
    uint8_t cCommand;
    uint8_t nParams;
    ModuleParam q5;
    ModuleParam q6;
};

// Writes the request of the first row that holds r from sendBuf[nStart] on;
// returns the index one past its last byte.
int BuildModuleRequest(LOCAL_PORT_STRUCT* pPort, const SCAN_METHOD_STRUCT* pMethod, int nStart,
                       std::span<const MODULE_REQUEST> rows);

// ---- Store shapes --------------------------------------------------------

// BYTES:  nRecvLen >= 10: A+i <- D[7+i], i < N
// WORDS:  nRecvLen >= 11: A+i <- BE16(7+2i), i < N/2
// FLOATS: nRecvLen >= 13: A+i <- F(7+4i), i < N/4
// DWORDS: nRecvLen >= 13: A+i <- BE32(7+4i), i < N/4
// FLOAT+DEC: nRecvLen >= 13: A <- F(7); A+1+i <- dec(D[11+i]) up to the checksums
inline constexpr GMPC_FIELD kShapeBytes[] = {{GmpcField::Byte, GmpcStore::AllU16, 7, 1, GmpcCount::Rest}};
inline constexpr GMPC_FIELD kShapeWords[] = {{GmpcField::Be16, GmpcStore::AllU16, 7, 1, GmpcCount::Rest}};
inline constexpr GMPC_FIELD kShapeFloats[] = {{GmpcField::Float, GmpcStore::AllFloat, 7, 1, GmpcCount::Rest}};
inline constexpr GMPC_FIELD kShapeDwords[] = {{GmpcField::Be32, GmpcStore::AllU32, 7, 1, GmpcCount::Rest}};
inline constexpr GMPC_FIELD kShapeFloatDec[] = {{GmpcField::Float, GmpcStore::AllFloat, 7},
                                                {GmpcField::Dec, GmpcStore::AllU16, 11, 1, GmpcCount::Rest}};

constexpr GMPC_LAYOUT BYTES(GMPC_RANGE r, GMPC_RANGE s1 = ANY, GMPC_RANGE s2 = ANY) {
    return {r, s1, s2, GmpcLength::AtLeast, 10, kShapeBytes};
}
constexpr GMPC_LAYOUT WORDS(GMPC_RANGE r, GMPC_RANGE s1 = ANY, GMPC_RANGE s2 = ANY) {
    return {r, s1, s2, GmpcLength::AtLeast, 11, kShapeWords};
}
constexpr GMPC_LAYOUT FLOATS(GMPC_RANGE r, GMPC_RANGE s1 = ANY, GMPC_RANGE s2 = ANY) {
    return {r, s1, s2, GmpcLength::AtLeast, 13, kShapeFloats};
}
constexpr GMPC_LAYOUT DWORDS(GMPC_RANGE r, GMPC_RANGE s1 = ANY, GMPC_RANGE s2 = ANY) {
    return {r, s1, s2, GmpcLength::AtLeast, 13, kShapeDwords};
}
constexpr GMPC_LAYOUT FLOAT_DEC(GMPC_RANGE r, GMPC_RANGE s1 = ANY, GMPC_RANGE s2 = ANY) {
    return {r, s1, s2, GmpcLength::AtLeast, 13, kShapeFloatDec};
}

// ---- Device error report -------------------------------------------------

struct MODULE_REPORT_BIT {
    uint16_t wBit;
    const char* sText;  // filled with the device's name ("%s"), the ID ("%02X") and the code ("%04X")
};

// The texts of a device's error report: for error ID 3 the first row whose
// bit is set in the code (or in its low byte only), else "Error Received from
// <device>. ..."; ID 4 "<device> Check Sum Error. ..."; any other ID the first.
struct MODULE_ERROR_TABLE {
    const char* sDevice;  // the device's name in the texts
    std::span<const MODULE_REPORT_BIT> id3;
    bool bLowByteOnly;
    int nResult;      // 2006 or 2007 after a text
    int nPairs = 6;   // AAh 55h pairs that mark the report: six on the modules, one on the GIPAM-2000
};

// The ID 3 bits of the meters (GIMAC-IV, GIMAC-II Plus), in the code's low
// byte, tested from the top.
inline constexpr MODULE_REPORT_BIT kMeterReportBits[] = {
    {0x20, "%s Remote/Local Error. Error ID = %02X, ErrorCode = %04X"},
    {0x10, "%s Command Not Executed. Error ID = %02X, ErrorCode = %04X"},
    {0x08, "%s Select Timeout. Error. ID = %02X, ErrorCode = %04X"},
    {0x04, "%s Device Busy Command. Error. ID = %02X, ErrorCode = %04X"},
    {0x02, "%s Illegal Command. Error. ID = %02X, ErrorCode = %04X"},
    {0x01, "%s Invalid Time. Error. ID = %02X, ErrorCode = %04X"},
};
// The ID 3 bits of the protection relays (DPR, GIPAM-115N, GIPAM-115FI), in
// the whole code, tested from the top.
inline constexpr MODULE_REPORT_BIT kRelayReportBits[] = {
    {0x8000, "%s Shared Memory Access Error. Error ID = %02X, ErrorCode = %04X"},
    {0x0400, "%s Remote/Local Error. Error ID = %02X, ErrorCode = %04X"},
    {0x0200, "%s Command Not Executed. Error ID = %02X, ErrorCode = %04X"},
    {0x0040, "%s Invalid Fault Information Request Method. Error ID = %02X, ErrorCode = %04X"},
    {0x0020, "%s Select Timeout. Error. ID = %02X, ErrorCode = %04X"},
    {0x0004, "%s Device Busy. Error. ID = %02X, ErrorCode = %04X"},
    {0x0002, "%s Illegal Command. Error. ID = %02X, ErrorCode = %04X"},
    {0x0001, "%s Invalid Time. Error. ID = %02X, ErrorCode = %04X"},
};

// A device's error report: exactly 21 bytes with bytes 4 onward nPairs pairs
// AAh 55h, the ID in byte 16 and the code in bytes 17, 18.  1 when the reply
// is no report, else the table's result with its text.
int CheckModuleErrorReport(LOCAL_PORT_STRUCT* pPort, const MODULE_ERROR_TABLE& table);

// The GIPAM-2000's report, which also answers the writes of every kind
// without a report of its own; the GIPAM-2200's, shared by its F and T modules.
extern const MODULE_ERROR_TABLE kGipam2000Errors;
extern const MODULE_ERROR_TABLE kGipam2200Errors;

// ---- The record ----------------------------------------------------------

struct GMPC_MODULE {
    std::span<const MODULE_REQUEST> requests;  // the request rows; empty: makeSendData builds the request
    MakeSendDataFn makeSendData;
    const MODULE_ERROR_TABLE* pReadErrors;  // the device error report of read replies; null: none
    const MODULE_ERROR_TABLE* pAckErrors;   // that of write acknowledgements; null: the GIPAM-2000's
    CheckEchoFn checkEcho;
    const GMPC_LAYOUT_TABLE* pLayouts;
    WriteBitFn WriteBit;    // null: ProtocolWriteBitElse
    WriteWordFn WriteWord;  // null: no analog output, refused
    bool bDecimalAddress;   // the word write gets the address in decimal reading
};

// The record of a module that reports errors to reads and writes alike.
constexpr GMPC_MODULE ReportingModule(std::span<const MODULE_REQUEST> requests, const MODULE_ERROR_TABLE& errors,
                                      CheckEchoFn checkEcho, const GMPC_LAYOUT_TABLE& layouts, WriteBitFn WriteBit) {
    return {.requests = requests,
            .makeSendData = nullptr,
            .pReadErrors = &errors,
            .pAckErrors = &errors,
            .checkEcho = checkEcho,
            .pLayouts = &layouts,
            .WriteBit = WriteBit,
            .WriteWord = nullptr,
            .bDecimalAddress = false};
}

// The request of the method into sendBuf from nStart: the index one past its last byte.
int BuildModuleSendData(LOCAL_PORT_STRUCT* pPort, SCAN_METHOD_STRUCT* pMethod, int nStart, const GMPC_MODULE& module);
// The device error check of a read reply or of a write acknowledgement: 1, or the final result with its text.
int CheckReadErrors(LOCAL_PORT_STRUCT* pPort, const GMPC_MODULE& module);
int CheckAckErrors(LOCAL_PORT_STRUCT* pPort, const GMPC_MODULE& module);

// ---- Control write -------------------------------------------------------

// Write mode 1: one exchange 20h, 00h, address (reply 20h).  Any other mode:
// select 2Ah, AAh, address (reply 2Ah) and, only after it gave 1, execute
// 2Ah, 00h, address.  The kind text chooses the acknowledgement's error check.
int WriteSelectExecute(LOCAL_PORT_STRUCT* pPort, int nStation, uint8_t cAddress, const char* sKind, uint16_t wMode);
// The bit write of the modules whose control point is the address's low byte.
int WriteBitSelectExecute(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, uint16_t wValue,
                          const char* sKind, uint16_t wMode);


// ---- Setting pages -------------------------------------------------------

// The panel exchanges of a device whose setting pages are rows of the page
// table (GmpcPages.h): the device, and whether the read request carries 00h
// after the panel.
struct SETTING_PANELS {
    PageDevice device;
    bool bRequestPad;
};

// 2006 with "Write Address Input Error. Address = 0 ~ <highest address of the page>".
int RefuseSettingAddress(LOCAL_PORT_STRUCT* pPort, const SETTING_PAGE& page);

// Reads the page of the panel into its cache: the request 1Dh, panel (and
// 00h), inner checksum; the reply against nMaxTimeOutRead, validated with the
// command check; a reply for another panel (byte 5) is dropped and listening
// goes on.  1, 1000 (short reply, unknown panel), 1001, 2003 or 2007.
int ReadSettingPanel(LOCAL_PORT_STRUCT* pPort, uint8_t cStation, int nPanel, const SETTING_PANELS& panels);

// One entry of a page written: the address checked against the page's
// highest (RefuseSettingAddress), the page read into its cache, the entry
// replaced and the page written back: 2Dh, panel, the page's items, inner
// checksum; then the acknowledgement (SendPanelWrite).
int PatchSettingPanel(LOCAL_PORT_STRUCT* pPort, uint8_t cStation, int nPanel, const SETTING_PANELS& panels,
                      const SETTING_PAGE& page, uint32_t dwAddress, double dValue);

// Builds FFh 00h, station, L, the body bytes and an inner checksum over them into sendBuf.
void BuildPanelCommand(LOCAL_PORT_STRUCT* pPort, uint8_t cStation, std::span<const uint8_t> body);
// Sends the panel command in sendBuf (the device cleared first) and awaits
// its answer against nMaxTimeOutWrite (header length, no start-code hunting),
// validated with readCodeCheck (bCommandCheck); 1, 1001, 2003 or 2007.
int SendPanelCommand(LOCAL_PORT_STRUCT* pPort, uint8_t cStation, int bCommandCheck);
// A page write in sendBuf sent and acknowledged: A0h gives 1, A1h the device's
// error number text (2007), any other command 1000.
int SendPanelWrite(LOCAL_PORT_STRUCT* pPort, uint8_t cStation);

// The aliases the module files write their rows with.
namespace gmpc_rows {
using F = GmpcField;
using S = GmpcStore;
using C = GmpcCount;
using P = ModuleParam;
using L = GmpcLength;
constexpr std::span<const GMPC_FIELD> NOTHING {};
}  // namespace gmpc_rows
