// The host's callbacks (VX_CALLBACK_LIST): one process-wide pointer each, the registration exports,
// and the wrappers through which the drivers reach the host.  A wrapper whose
// callback is not registered does nothing and returns its neutral result.
#include <cstdio>
#include <cstring>

#include "Dataswap.h"
#include "dll_lib.h"

namespace {
#define VX_DECLARE_POINTER(name, type) type lpfn##name = nullptr;
VX_CALLBACK_LIST(VX_DECLARE_POINTER)
#undef VX_DECLARE_POINTER
VxGetTagValueStringFn lpfnProtocolGetTagValueString = nullptr;
VxSetTagValueDoubleFn lpfnProtocolSetTagValueDouble = nullptr;
}  // namespace

extern "C" {
#define VX_DEFINE_REGISTRATION(name, type) \
    VX_EXPORT void ProtocolSetProc##name(type fn) { lpfn##name = fn; }
VX_CALLBACK_LIST(VX_DEFINE_REGISTRATION)
#undef VX_DEFINE_REGISTRATION

VX_EXPORT void ProtocolSetProcPublic(const char* name, void* fn) {
    if (name == nullptr) return;
    if (strcmp(name, "ProtocolGetTagValueString") == 0)
        lpfnProtocolGetTagValueString = reinterpret_cast<VxGetTagValueStringFn>(fn);
    else if (strcmp(name, "ProtocolSetTagValueDouble") == 0)
        lpfnProtocolSetTagValueDouble = reinterpret_cast<VxSetTagValueDoubleFn>(fn);
}
}  // extern "C"

// Serial device --------------------------------------------------------------

int PlcDeviceReadContinue(int nDevice, uint8_t* pBuf, int nCount) {
    return lpfnPlcDeviceReadContinue ? lpfnPlcDeviceReadContinue(nDevice, pBuf, nCount) : 0;
}
int PlcDeviceWriteContinue(int nDevice, const uint8_t* pBuf, int nCount) {
    return lpfnPlcDeviceWriteContinue ? lpfnPlcDeviceWriteContinue(nDevice, pBuf, nCount) : 0;
}
int PlcDeviceWrite(int nDevice, uint8_t cByte) { return PlcDeviceWriteContinue(nDevice, &cByte, 1); }
void PlcDeviceClear(int nDevice) {
    if (lpfnPlcDeviceClear) lpfnPlcDeviceClear(nDevice);
}
int PlcDeviceEnable(int nDevice, int8_t cFlag) { return lpfnPlcDeviceEnable ? lpfnPlcDeviceEnable(nDevice, cFlag) : 1; }
int PlcDeviceSetCommState(int nDevice, uint32_t dwBaud, int8_t a, int8_t b, int8_t c) {
    return lpfnPlcDeviceSetCommState ? lpfnPlcDeviceSetCommState(nDevice, dwBaud, a, b, c) : 0;
}
int PlcDeviceSetCommBreak(int nDevice) { return lpfnPlcDeviceSetCommBreak ? lpfnPlcDeviceSetCommBreak(nDevice) : 0; }
int PlcDeviceClearCommBreak(int nDevice) {
    return lpfnPlcDeviceClearCommBreak ? lpfnPlcDeviceClearCommBreak(nDevice) : 0;
}
int PlcDeviceGetInfo(int nDevice, int nKind, uint8_t* pBuf, int nLen) {
    return lpfnPlcDeviceGetInfo ? lpfnPlcDeviceGetInfo(nDevice, nKind, pBuf, nLen) : 0;
}
int PlcDeviceSetInfo(int nDevice, int nKind, uint8_t* pBuf, int nLen) {
    return lpfnPlcDeviceSetInfo ? lpfnPlcDeviceSetInfo(nDevice, nKind, pBuf, nLen) : 0;
}

// Traffic display --------------------------------------------------------------

void DisplaySendCode(int nPort, uint8_t cByte) {
    if (lpfnDisplaySendCode) lpfnDisplaySendCode(nPort, cByte);
}
void DisplaySendCodeString(int nPort, const char* sText) {
    for (const char* p = sText; p != nullptr && *p != '\0'; ++p) DisplaySendCode(nPort, static_cast<uint8_t>(*p));
}
void DisplaySendCodeNextLine(int nPort) {
    if (lpfnDisplaySendCodeNextLine) lpfnDisplaySendCodeNextLine(nPort);
}
void DisplayRecvCode(int nPort, uint8_t cByte) {
    if (lpfnDisplayRecvCode) lpfnDisplayRecvCode(nPort, cByte);
}
void DisplayRecvCodeString(int nPort, const char* sText) {
    for (const char* p = sText; p != nullptr && *p != '\0'; ++p) DisplayRecvCode(nPort, static_cast<uint8_t>(*p));
}
void DisplayRecvCodeNextLine(int nPort) {
    if (lpfnDisplayRecvCodeNextLine) lpfnDisplayRecvCodeNextLine(nPort);
}

int ProtocolSetCodeStartEnd(LOCAL_PORT_STRUCT* pPort, int a, int b) {
    return lpfnCodeStartEnd ? lpfnCodeStartEnd(pPort, a, b) : 0;
}
int ProtocolSetCodeMode(LOCAL_PORT_STRUCT* pPort, int a) { return lpfnCodeMode ? lpfnCodeMode(pPort, a) : 0; }

// Value buffers ----------------------------------------------------------------

int PokeValuePortWORD(int nPort, int nAddress, uint16_t wValue) {
    return lpfnPokeValuePortWORD ? lpfnPokeValuePortWORD(nPort, nAddress, wValue) : 0;
}
int PokeValuePortDWORD(int nPort, int nAddress, uint32_t dwValue) {
    return lpfnPokeValuePortDWORD ? lpfnPokeValuePortDWORD(nPort, nAddress, dwValue) : 0;
}
int PokeValuePortFLOAT(int nPort, int nAddress, double dValue) {
    return lpfnPokeValuePortFLOAT ? lpfnPokeValuePortFLOAT(nPort, nAddress, dValue) : 0;
}
int PokeValuePortSTRING(int nPort, int nAddress, const char* sText) {
    return lpfnPokeValuePortSTRING ? lpfnPokeValuePortSTRING(nPort, nAddress, sText != nullptr ? sText : "") : 0;
}
int PokeValuePortDOUBLE(int nPort, int nAddress, double dValue) {
    return lpfnPokeValuePortDOUBLE ? lpfnPokeValuePortDOUBLE(nPort, nAddress, dValue) : 0;
}
int PokeValuePortINT64(int nPort, int nAddress, int64_t nValue) {
    return lpfnPokeValuePortINT64 ? lpfnPokeValuePortINT64(nPort, nAddress, nValue) : 0;
}
int PokeWORD(LOCAL_PORT_STRUCT* pPort, uint16_t wAddress, uint16_t wValue) {
    return PokeValuePortWORD(pPort->nPort, wAddress, wValue);
}
int PokeDWORD(LOCAL_PORT_STRUCT* pPort, uint16_t wAddress, uint32_t dwValue) {
    return PokeValuePortDWORD(pPort->nPort, wAddress, dwValue);
}
int PokeFLOAT(LOCAL_PORT_STRUCT* pPort, uint16_t wAddress, float fValue) {
    return PokeValuePortFLOAT(pPort->nPort, wAddress, static_cast<double>(fValue));
}
int PokeSTRING(LOCAL_PORT_STRUCT* pPort, uint16_t wAddress, const char* sText) {
    return PokeValuePortSTRING(pPort->nPort, wAddress, sText);
}
int PokeDOUBLE(LOCAL_PORT_STRUCT* pPort, uint16_t wAddress, double dValue) {
    return PokeValuePortDOUBLE(pPort->nPort, wAddress, dValue);
}
int PokeINT64(LOCAL_PORT_STRUCT* pPort, uint16_t wAddress, int64_t nValue) {
    return PokeValuePortINT64(pPort->nPort, wAddress, nValue);
}
int PokeFlagPort(int a, int b, int c, int8_t d) { return lpfnPokeFlagPort ? lpfnPokeFlagPort(a, b, c, d) : 0; }

uint16_t PeekValuePortWORD(int nPort, int nAddress) {
    return lpfnPeekValuePortWORD ? lpfnPeekValuePortWORD(nPort, nAddress) : 0;
}
uint32_t PeekValuePortDWORD(int nPort, int nAddress) {
    return lpfnPeekValuePortDWORD ? lpfnPeekValuePortDWORD(nPort, nAddress) : 0;
}
double PeekValuePortFLOAT(int nPort, int nAddress) {
    return lpfnPeekValuePortFLOAT ? lpfnPeekValuePortFLOAT(nPort, nAddress) : 0.0;
}
int PeekValuePortSTRING(int nPort, int nAddress, char* sOut) {
    return lpfnPeekValuePortSTRING ? lpfnPeekValuePortSTRING(nPort, nAddress, sOut) : 0;
}
double PeekValuePortDOUBLE(int nPort, int nAddress) {
    return lpfnPeekValuePortDOUBLE ? lpfnPeekValuePortDOUBLE(nPort, nAddress) : 0.0;
}
int64_t PeekValuePortINT64(int nPort, int nAddress) {
    return lpfnPeekValuePortINT64 ? lpfnPeekValuePortINT64(nPort, nAddress) : 0;
}
uint16_t PeekValueWORD(LOCAL_PORT_STRUCT* pPort, uint16_t wAddress) { return PeekValuePortWORD(pPort->nPort, wAddress); }
uint32_t PeekValueDWORD(LOCAL_PORT_STRUCT* pPort, uint16_t wAddress) {
    return PeekValuePortDWORD(pPort->nPort, wAddress);
}
float PeekValueFLOAT(LOCAL_PORT_STRUCT* pPort, uint16_t wAddress) {
    return static_cast<float>(PeekValuePortFLOAT(pPort->nPort, wAddress));
}
int PeekValueSTRING(LOCAL_PORT_STRUCT* pPort, uint16_t wAddress, char* sOut) {
    return PeekValuePortSTRING(pPort->nPort, wAddress, sOut);
}
double PeekValueDOUBLE(LOCAL_PORT_STRUCT* pPort, uint16_t wAddress) {
    return PeekValuePortDOUBLE(pPort->nPort, wAddress);
}
int64_t PeekValueINT64(LOCAL_PORT_STRUCT* pPort, uint16_t wAddress) {
    return PeekValuePortINT64(pPort->nPort, wAddress);
}

// Other services ---------------------------------------------------------------

int AddWaitWriteDigitalOut(int a, int b, uint16_t c, const char* d, uint16_t e, uint16_t f) {
    return lpfnAddWaitWriteDigitalOut ? lpfnAddWaitWriteDigitalOut(a, b, c, d, e, f) : 0;
}
int AddWaitWriteAnalogOut(int a, int b, uint16_t c, const char* d, uint16_t e, double f) {
    return lpfnAddWaitWriteAnalogOut ? lpfnAddWaitWriteAnalogOut(a, b, c, d, e, f) : 0;
}
void MessageDisplay(const char* sText) {
    if (lpfnMessageDisplay) lpfnMessageDisplay(sText != nullptr ? sText : "");
}

// Tags -------------------------------------------------------------------------

int SharedTagGetCurr(const char* sTag, char* sOut) {
    return lpfnProtocolGetTagValueString ? lpfnProtocolGetTagValueString(sTag, sOut) : 0;
}
int Tag9GetCurr(const char* sTag, char* sOut) { return SharedTagGetCurr(sTag, sOut); }
int Tag9GetCurr(const char* sTag, std::string& sOut) {
    if (!lpfnProtocolGetTagValueString) return 0;
    StackChar scratch(ERROR_TEXT_SIZE);
    memset(scratch.pBuf, 0, ERROR_TEXT_SIZE);
    if (lpfnProtocolGetTagValueString(sTag, scratch) == 0) return 0;
    scratch.pBuf[ERROR_TEXT_SIZE - 1] = '\0';
    sOut = scratch.pBuf;
    return 1;
}
bool TagSetCurr(const char* sTag, double dValue) {
    return lpfnProtocolSetTagValueDouble ? lpfnProtocolSetTagValueDouble(sTag, dValue) != 0 : false;
}
