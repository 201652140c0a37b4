// Exports of the port life cycle, configuration and work.
#include "dll_lib.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "CommaBlockString.h"
#include "Dataswap.h"

namespace {

// The exports pass on a null text as an empty one, so strcmp, strtol and strncpy below never get a
// null pointer.
const char* TextOrEmpty(const char* s) { return s != nullptr ? s : ""; }

// Standard base-10 conversion, kept to the low 32 bits.
int32_t Decimal(const char* s) { return static_cast<int32_t>(strtol(s, nullptr, 10)); }

// Nulls the pointer after the delete, so that clearing twice, or freeing the port afterwards, does
// not release the same text again.
void ClearErrorText(LOCAL_PORT_STRUCT* pPort) {
    delete[] pPort->pErrMsg;
    pPort->pErrMsg = nullptr;
}

// Drops the old entries even when the new count is zero or the allocation fails. The count is
// raised only once a table exists, so nScanMethodHap never promises entries that are not there,
// and new entries start zeroed.
void ReplaceScanTable(LOCAL_PORT_STRUCT* pPort, int32_t nCount) {
    delete[] pPort->pScanMethod;
    pPort->pScanMethod = nullptr;
    pPort->nScanMethodHap = 0;
    if (nCount <= 0) return;  // a negative count keeps no table
    pPort->pScanMethod = new (std::nothrow) SCAN_METHOD_STRUCT[static_cast<size_t>(nCount)]();
    if (pPort->pScanMethod != nullptr) pPort->nScanMethodHap = nCount;
}

void SetScanMethod(LOCAL_PORT_STRUCT* pPort, const char* sValue) {
    SCAN_METHOD_STRUCT m;
    int32_t nIndex = ReadScanMethod(sValue, m);
    if (nIndex < 0 || nIndex >= pPort->nScanMethodHap || pPort->pScanMethod == nullptr) return;
    pPort->pScanMethod[nIndex] = m;
}

// Keys whose value is a decimal number stored in one field of the record.
struct NumericKey {
    const char* sKey;
    int32_t LOCAL_PORT_STRUCT::*pField;
};

constexpr NumericKey kNumericKeys[] = {
    {VX_KEY_MAX_TIME_OUT_READ, &LOCAL_PORT_STRUCT::nMaxTimeOutRead},
    {VX_KEY_MAX_TIME_OUT_WRITE, &LOCAL_PORT_STRUCT::nMaxTimeOutWrite},
    {VX_KEY_TIMEOUT_MILLI_READ, &LOCAL_PORT_STRUCT::nTimeoutMilliRead},
    {VX_KEY_TIMEOUT_MILLI_WRITE, &LOCAL_PORT_STRUCT::nTimeoutMilliWrite},
    {VX_KEY_BUF_SIZE_WORD, &LOCAL_PORT_STRUCT::nBufSizeWORD},
    {VX_KEY_BUF_SIZE_DWORD, &LOCAL_PORT_STRUCT::nBufSizeDWORD},
    {VX_KEY_BUF_SIZE_FLOAT, &LOCAL_PORT_STRUCT::nBufSizeFLOAT},
    {VX_KEY_BUF_SIZE_STRING, &LOCAL_PORT_STRUCT::nBufSizeSTRING},
    {VX_KEY_BUF_SIZE_DOUBLE, &LOCAL_PORT_STRUCT::nBufSizeDOUBLE},
    {VX_KEY_BUF_SIZE_INT64, &LOCAL_PORT_STRUCT::nBufSizeINT64},
    {VX_KEY_WRITE_PORT, &LOCAL_PORT_STRUCT::nWritePort},
};

// Keys with an effect of their own.
struct SpecialKey {
    const char* sKey;
    void (*Apply)(LOCAL_PORT_STRUCT* pPort, const char* sValue);
};

constexpr SpecialKey kSpecialKeys[] = {
    {VX_KEY_NO,
     [](LOCAL_PORT_STRUCT* p, const char* v) {
         // The number keeps its low 16 bits, so 65537 becomes port 1. The device number is taken
         // from the narrowed value, which keeps both equal.
         p->nPort = static_cast<int16_t>(Decimal(v));
         p->Device.nDevice = p->nPort;
     }},
    {VX_KEY_SCAN_METHOD_COUNT,
     [](LOCAL_PORT_STRUCT* p, const char* v) {
         ReplaceScanTable(p, Decimal(v));
         ProcProtocolMethodsChanged(p);
     }},
    {VX_KEY_SCAN_METHOD,
     [](LOCAL_PORT_STRUCT* p, const char* v) {
         // The notice follows even when the record's index was refused and no entry changed.
         SetScanMethod(p, v);
         ProcProtocolMethodsChanged(p);
     }},
    {VX_KEY_SCAN_PROTOCOL_OPTION,
     [](LOCAL_PORT_STRUCT* p, const char* v) {
         // strncpy writes no terminator when the text has 79 characters or more, so the last byte
         // is set by hand.
         strncpy(p->sScanProtocolOption, v, OPTION_TEXT_SIZE - 1);
         p->sScanProtocolOption[OPTION_TEXT_SIZE - 1] = '\0';
     }},
    {VX_KEY_TEST_DEVICE_ENABLE,
     [](LOCAL_PORT_STRUCT* p, const char* v) { PlcDeviceEnable(p->Device.nDevice, static_cast<int8_t>(Decimal(v))); }},
};

LOCAL_PORT_STRUCT* Port(void* p) { return static_cast<LOCAL_PORT_STRUCT*>(p); }

bool IsScanIndex(const LOCAL_PORT_STRUCT* pPort, int nIndex) {
    return pPort->pScanMethod != nullptr && nIndex >= 0 && nIndex < pPort->nScanMethodHap;
}

void CopySurfaceText(const HdcClass& hdc, char* out) {
    if (out == nullptr) return;
    memcpy(out, hdc.sText, strlen(hdc.sText) + 1);
}

}  // namespace

void PlcScanSetErrorString(LOCAL_PORT_STRUCT* pPort, const char* sFormat, ...) {
    if (pPort == nullptr) return;
    StackChar scratch(ERROR_TEXT_SIZE);
    scratch.pBuf[0] = '\0';
    // Format before the old text goes: a caller may pass the port's own text as an argument.
    va_list args;
    va_start(args, sFormat);
    if (sFormat != nullptr) vsnprintf(scratch, ERROR_TEXT_SIZE, sFormat, args);
    va_end(args);
    ClearErrorText(pPort);
    size_t n = strlen(scratch);
    pPort->pErrMsg = new char[n + 1];
    memcpy(pPort->pErrMsg, scratch.pBuf, n + 1);
}

int32_t ReadScanMethod(const char* sRecord, SCAN_METHOD_STRUCT& m) {
    CommaBlockString reader(TextOrEmpty(sRecord));
    int32_t nIndex = reader.GetInt();
    m = SCAN_METHOD_STRUCT {};
    m.cValueType = reader.GetChar();
    reader.GetString(m.sStationName, STATION_NAME_SIZE);
    m.wStation = reader.GetWORD();
    m.cReserved1 = reader.GetChar();
    reader.GetString(m.sDataType, DATA_TYPE_SIZE);
    m.dwReadAddress = reader.GetDWORD();
    m.bHexAddress = static_cast<uint8_t>(reader.GetChar());
    m.wBufAddress = reader.GetWORD();
    m.wReadSize = reader.GetWORD();
    m.dwExtra2 = reader.GetDWORD();
    m.dwExtra3 = reader.GetDWORD();
    m.cReserved2 = reader.GetChar();
    return nIndex;
}

extern "C" {

VX_EXPORT void* ProtocolAlloc(void) {
    // Zeroed memory gives null pointers and zero counts, which the table and error-text helpers
    // rely on when they delete the old value first. The record comes from calloc, so ProtocolFree
    // must end it with free, not delete.
    auto* pPort = static_cast<LOCAL_PORT_STRUCT*>(calloc(1, sizeof(LOCAL_PORT_STRUCT)));
    if (pPort == nullptr) return nullptr;
    pPort->pTimeOut = new TimeOutClass();
    return pPort;
}

// free runs no destructors, so each pointer deleted here has to go before the record. pDriverData
// is not touched.
VX_EXPORT void ProtocolFree(void* port) {
    LOCAL_PORT_STRUCT* pPort = Port(port);
    if (pPort == nullptr) return;
    delete[] pPort->pScanMethod;
    delete pPort->pTimeOut;
    delete[] pPort->pErrMsg;
    free(pPort);
}

// Exact, case-sensitive match, first among the plain numbers, then among the keys with effects; an
// unknown key is ignored. A value that does not start with a number stores 0 in a numeric field.
VX_EXPORT void ProtocolSetMember(void* port, const char* key, const char* value) {
    LOCAL_PORT_STRUCT* pPort = Port(port);
    if (pPort == nullptr) return;
    key = TextOrEmpty(key);
    value = TextOrEmpty(value);
    for (const NumericKey& k : kNumericKeys) {
        if (strcmp(key, k.sKey) == 0) {
            pPort->*k.pField = Decimal(value);
            return;
        }
    }
    for (const SpecialKey& k : kSpecialKeys) {
        if (strcmp(key, k.sKey) == 0) {
            k.Apply(pPort, value);
            return;
        }
    }
}

VX_EXPORT void ProtocolInit(void* port) {
    LOCAL_PORT_STRUCT* pPort = Port(port);
    if (pPort == nullptr) return;
    // The old text goes first, so a text found after this call was set by this init. The result
    // code of ProcProtocolInit is not passed on.
    ClearErrorText(pPort);
    ProcProtocolInit(nullptr, pPort);
}

VX_EXPORT void ProtocolUnInit(void* port) {
    LOCAL_PORT_STRUCT* pPort = Port(port);
    if (pPort == nullptr) return;
    ProcProtocolUnInit(pPort);
    // Cleared last, so that a text set while shutting down does not remain either. The record and
    // its scan table stay, and the port can be started again.
    ClearErrorText(pPort);
}

VX_EXPORT int ProtocolRead(void* port, unsigned char* state, int scanIndex) {
    LOCAL_PORT_STRUCT* pPort = Port(port);
    if (pPort == nullptr) return PROTOCOL_ERROR;
    if (!IsScanIndex(pPort, scanIndex)) {
        PlcScanSetErrorString(pPort, "Scan method index %d is outside the table of %d scan methods.", scanIndex,
                              pPort->nScanMethodHap);
        return PROTOCOL_ERROR;
    }
    // The host keeps the receive state between calls: its byte goes into the port before the read
    // and the new one comes back after it. With a null state the port's own bRecvMode carries on.
    if (state != nullptr) pPort->bRecvMode = *state;
    int nResult = ProcProtocolRead(pPort, scanIndex);
    if (state != nullptr) *state = pPort->bRecvMode;
    return nResult;
}

VX_EXPORT int ProtocolWriteBit(void* port, int station, unsigned int address, unsigned short value, const char* kind,
                               unsigned short mode, const char* trailing) {
    LOCAL_PORT_STRUCT* pPort = Port(port);
    if (pPort == nullptr) return PROTOCOL_ERROR;
    return ProcProtocolWriteBit(pPort, station, address, value, TextOrEmpty(kind), mode, TextOrEmpty(trailing));
}

VX_EXPORT int ProtocolWriteWord(void* port, int station, unsigned int address, double value, const char* kind,
                                unsigned short mode, const char* trailing) {
    LOCAL_PORT_STRUCT* pPort = Port(port);
    if (pPort == nullptr) return PROTOCOL_ERROR;
    return ProcProtocolWriteWord(pPort, station, address, value, TextOrEmpty(kind), mode, TextOrEmpty(trailing));
}

VX_EXPORT int ProtocolWriteBlock(void* port, int station, unsigned int address, unsigned char* data, const char* kind,
                                 unsigned short mode, const char* trailing, short blockSize, unsigned char blockType) {
    LOCAL_PORT_STRUCT* pPort = Port(port);
    if (pPort == nullptr) return PROTOCOL_ERROR;
    return ProcProtocolWriteBlock(pPort, station, address, data, blockSize, blockType, TextOrEmpty(kind), mode,
                                  TextOrEmpty(trailing));
}

VX_EXPORT void ProtocolDrawMethodTitle(void* /*unused*/, int x, int y, int charWidth, int charHeight, char* out) {
    HdcClass hdc;
    hdc.nCharWidth = charWidth;
    hdc.nCharHeight = charHeight;
    ProcProtocolDrawMethodTitle(&hdc, x, y);
    CopySurfaceText(hdc, out);
}

VX_EXPORT void ProtocolDrawMethod(void* port, int x, int y, int scanIndex, int charWidth, int charHeight, char* out) {
    LOCAL_PORT_STRUCT* pPort = Port(port);
    // An index outside the table leaves the output buffer untouched, without even a terminator, so
    // the caller must not read it as text then.
    if (pPort == nullptr || !IsScanIndex(pPort, scanIndex)) return;
    HdcClass hdc;
    hdc.nCharWidth = charWidth;
    hdc.nCharHeight = charHeight;
    ProcProtocolDrawMethod(pPort, &hdc, x, y, &pPort->pScanMethod[scanIndex]);
    CopySurfaceText(hdc, out);
}

VX_EXPORT void ProtocolGetDriverTitle(char* out) {
    if (out == nullptr) return;
    char sTitle[VX_TITLE_BUFFER_SIZE] = {};
    ProcProtocolGetDriverTitle(sTitle);
    // Ends the text within the local buffer even if the driver's title filled it, so that strlen
    // stops there.
    sTitle[VX_TITLE_BUFFER_SIZE - 1] = '\0';
    memcpy(out, sTitle, strlen(sTitle) + 1);
}

VX_EXPORT int ProtocolGetDriverVersionMajor(void) { return VX_INTERFACE_VERSION_MAJOR; }

VX_EXPORT int ProtocolGetDriverVersionMinor(void) { return VX_INTERFACE_VERSION_MINOR; }

VX_EXPORT void ProtocolGetWriteRules(const char* option, int operation, const char* kind, unsigned int address,
                                     VxWriteRules* out) {
    if (out == nullptr) return;
    ProcProtocolGetWriteRules(TextOrEmpty(option), operation, TextOrEmpty(kind), address, out);
}

VX_EXPORT void ProtocolGetMethodCells(const char* option, const char* method, VxMethodCells* out) {
    if (out == nullptr) return;
    ProcProtocolGetMethodCells(TextOrEmpty(option), TextOrEmpty(method), out);
}

VX_EXPORT char* ProtocolGetErrMsg2(void* port, char* out) {
    if (out == nullptr) return out;
    LOCAL_PORT_STRUCT* pPort = Port(port);
    // A missing port or text gives an empty string, so the output is always terminated when a
    // buffer was given.
    const char* sText = (pPort != nullptr && pPort->pErrMsg != nullptr) ? pPort->pErrMsg : "";
    memcpy(out, sText, strlen(sText) + 1);
    return out;
}

}  // extern "C"
