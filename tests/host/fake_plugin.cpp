// A plug-in shell with every export as a stub, for the loader's refusals:
// built once without ProtocolGetErrMsg2 and once with another version; and
// as it is, a plug-in without the optional exports.
#include "vx_protocol.h"

#ifndef FAKE_VERSION_MAJOR
#define FAKE_VERSION_MAJOR 9
#endif

extern "C" {
VX_EXPORT void* ProtocolAlloc(void) { return nullptr; }
VX_EXPORT void ProtocolFree(void*) {}
VX_EXPORT void ProtocolSetMember(void*, const char*, const char*) {}
VX_EXPORT void ProtocolInit(void*) {}
VX_EXPORT void ProtocolUnInit(void*) {}
VX_EXPORT int ProtocolRead(void*, unsigned char*, int) { return 1; }
VX_EXPORT int ProtocolWriteBit(void*, int, unsigned int, unsigned short, const char*, unsigned short, const char*) {
    return 1;
}
VX_EXPORT int ProtocolWriteWord(void*, int, unsigned int, double, const char*, unsigned short, const char*) { return 1; }
VX_EXPORT int ProtocolWriteBlock(void*, int, unsigned int, unsigned char*, const char*, unsigned short, const char*,
                                 short, unsigned char) {
    return 1;
}
VX_EXPORT void ProtocolDrawMethodTitle(void*, int, int, int, int, char* out) { out[0] = 0; }
VX_EXPORT void ProtocolDrawMethod(void*, int, int, int, int, int, char* out) { out[0] = 0; }
VX_EXPORT void ProtocolGetDriverTitle(char* out) { out[0] = 0; }
VX_EXPORT int ProtocolGetDriverVersionMajor(void) { return FAKE_VERSION_MAJOR; }
VX_EXPORT int ProtocolGetDriverVersionMinor(void) { return 0; }
#ifndef FAKE_OMIT_ERRMSG
VX_EXPORT char* ProtocolGetErrMsg2(void*, char* out) {
    out[0] = 0;
    return out;
}
#endif
#define FAKE_REGISTRATION(name, type) \
    VX_EXPORT void ProtocolSetProc##name(type) {}
FAKE_REGISTRATION(PlcDeviceReadContinue, VxPlcDeviceReadContinueFn)
FAKE_REGISTRATION(PlcDeviceWriteContinue, VxPlcDeviceWriteContinueFn)
FAKE_REGISTRATION(PlcDeviceClear, VxPlcDeviceClearFn)
FAKE_REGISTRATION(PlcDeviceEnable, VxPlcDeviceEnableFn)
FAKE_REGISTRATION(PlcDeviceSetCommState, VxPlcDeviceSetCommStateFn)
FAKE_REGISTRATION(PlcDeviceSetCommBreak, VxPlcDeviceSetCommBreakFn)
FAKE_REGISTRATION(PlcDeviceClearCommBreak, VxPlcDeviceClearCommBreakFn)
FAKE_REGISTRATION(PlcDeviceGetInfo, VxPlcDeviceGetInfoFn)
FAKE_REGISTRATION(PlcDeviceSetInfo, VxPlcDeviceSetInfoFn)
FAKE_REGISTRATION(DisplaySendCode, VxDisplaySendCodeFn)
FAKE_REGISTRATION(DisplaySendCodeNextLine, VxDisplaySendCodeNextLineFn)
FAKE_REGISTRATION(DisplayRecvCode, VxDisplayRecvCodeFn)
FAKE_REGISTRATION(DisplayRecvCodeNextLine, VxDisplayRecvCodeNextLineFn)
FAKE_REGISTRATION(CodeStartEnd, VxCodeStartEndFn)
FAKE_REGISTRATION(CodeMode, VxCodeModeFn)
FAKE_REGISTRATION(PokeValuePortWORD, VxPokeValuePortWORDFn)
FAKE_REGISTRATION(PokeValuePortDWORD, VxPokeValuePortDWORDFn)
FAKE_REGISTRATION(PokeValuePortFLOAT, VxPokeValuePortFLOATFn)
FAKE_REGISTRATION(PokeValuePortSTRING, VxPokeValuePortSTRINGFn)
FAKE_REGISTRATION(PokeValuePortDOUBLE, VxPokeValuePortDOUBLEFn)
FAKE_REGISTRATION(PokeValuePortINT64, VxPokeValuePortINT64Fn)
FAKE_REGISTRATION(PokeFlagPort, VxPokeFlagPortFn)
FAKE_REGISTRATION(PeekValuePortWORD, VxPeekValuePortWORDFn)
FAKE_REGISTRATION(PeekValuePortDWORD, VxPeekValuePortDWORDFn)
FAKE_REGISTRATION(PeekValuePortFLOAT, VxPeekValuePortFLOATFn)
FAKE_REGISTRATION(PeekValuePortSTRING, VxPeekValuePortSTRINGFn)
FAKE_REGISTRATION(PeekValuePortDOUBLE, VxPeekValuePortDOUBLEFn)
FAKE_REGISTRATION(PeekValuePortINT64, VxPeekValuePortINT64Fn)
FAKE_REGISTRATION(AddWaitWriteDigitalOut, VxAddWaitWriteDigitalOutFn)
FAKE_REGISTRATION(AddWaitWriteAnalogOut, VxAddWaitWriteAnalogOutFn)
FAKE_REGISTRATION(MessageDisplay, VxMessageDisplayFn)
VX_EXPORT void ProtocolSetProcPublic(const char*, void*) {}
}
