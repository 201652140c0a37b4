// The exports of a plug-in linked into the test program (the driver's
// <name>_objects library), found by name the way dlsym finds them in a loaded
// plug-in.  Include it in one test file of the program and hand LinkedSymbol
// to PluginHost.
#pragma once

#include <cstring>

#include "vx_protocol.h"

// Lets a test look up driver functions by name without loading a shared library. The list macro
// applies X to each export, and LinkedSymbol expands it into a chain of string comparisons,
// returning the address of the function that matches. To make another export visible, add it to
// this list; it must be declared in the protocol header and defined in the linked driver, or the
// build fails.
#define VXTEST_LINKED_EXPORTS(X)                                                                          \
    X(ProtocolAlloc) X(ProtocolFree) X(ProtocolSetMember) X(ProtocolInit) X(ProtocolUnInit) X(ProtocolRead) \
    X(ProtocolWriteBit) X(ProtocolWriteWord) X(ProtocolWriteBlock) X(ProtocolDrawMethodTitle)             \
    X(ProtocolDrawMethod) X(ProtocolGetDriverTitle) X(ProtocolGetDriverVersionMajor)                      \
    X(ProtocolGetDriverVersionMinor) X(ProtocolGetErrMsg2) X(ProtocolSetProcPlcDeviceReadContinue)        \
    X(ProtocolSetProcPlcDeviceWriteContinue) X(ProtocolSetProcPlcDeviceClear)                             \
    X(ProtocolSetProcPlcDeviceEnable) X(ProtocolSetProcPlcDeviceSetCommState)                             \
    X(ProtocolSetProcPlcDeviceSetCommBreak) X(ProtocolSetProcPlcDeviceClearCommBreak)                     \
    X(ProtocolSetProcPlcDeviceGetInfo) X(ProtocolSetProcPlcDeviceSetInfo) X(ProtocolSetProcDisplaySendCode) \
    X(ProtocolSetProcDisplaySendCodeNextLine) X(ProtocolSetProcDisplayRecvCode)                           \
    X(ProtocolSetProcDisplayRecvCodeNextLine) X(ProtocolSetProcCodeStartEnd) X(ProtocolSetProcCodeMode)   \
    X(ProtocolSetProcPokeValuePortWORD) X(ProtocolSetProcPokeValuePortDWORD)                              \
    X(ProtocolSetProcPokeValuePortFLOAT) X(ProtocolSetProcPokeValuePortSTRING)                            \
    X(ProtocolSetProcPokeValuePortDOUBLE) X(ProtocolSetProcPokeValuePortINT64)                            \
    X(ProtocolSetProcPokeFlagPort) X(ProtocolSetProcPeekValuePortWORD) X(ProtocolSetProcPeekValuePortDWORD) \
    X(ProtocolSetProcPeekValuePortFLOAT) X(ProtocolSetProcPeekValuePortSTRING)                            \
    X(ProtocolSetProcPeekValuePortDOUBLE) X(ProtocolSetProcPeekValuePortINT64)                            \
    X(ProtocolSetProcAddWaitWriteDigitalOut) X(ProtocolSetProcAddWaitWriteAnalogOut)                      \
    X(ProtocolSetProcMessageDisplay) X(ProtocolSetProcPublic)

namespace vxtest {

// Names match exactly, case included. A name outside the list gives nullptr, as dlsym does for a
// symbol it cannot find.
inline void* LinkedSymbol(const char* name) {
// The string and the address come from the same token, so a name cannot be paired with the wrong
// function.
#define VXTEST_LINKED_ROW(fn) \
    if (std::strcmp(name, #fn) == 0) return reinterpret_cast<void*>(&fn);
    // Becomes one if statement per export, tried in list order.
    VXTEST_LINKED_EXPORTS(VXTEST_LINKED_ROW)
#undef VXTEST_LINKED_ROW
    return nullptr;
}

}  // namespace vxtest
