// JC-2302 lighting controllers on a serial line.  The first field of the
// protocol option text chooses the controller's mode (1 = extended).  Entry
// points called by the driver frame.
#include <cstring>

#include "CommaBlockString.h"
#include "Jc2302Describe.h"
#include "Jc2302Private.h"
#include "Jc2302Read.h"
#include "Jc2302Write.h"
#include "dll_lib.h"

namespace {

constexpr uint16_t OPTION_EXTENDED = 1;

// A port used before ProtocolInit has no private record.
int NotInitialised(LOCAL_PORT_STRUCT* pPort) {
    PlcScanSetErrorString(pPort, "JC-2302 port is not initialized.");
    return PROTOCOL_ERROR;
}

}  // namespace

void ProcProtocolGetDriverTitle(char* sTitle) { strcpy(sTitle, "JC-2302 Lighting Controller"); }

int ProcProtocolInit(void*, LOCAL_PORT_STRUCT* pPort) {
    delete Jc2302Private(pPort);
    auto* pPriv = new JC2302_PRIVATE_STRUCT {};
    if (pPort->sScanProtocolOption[0] != '\0') {
        CommaBlockString option(pPort->sScanProtocolOption);
        pPriv->bExtMode = option.GetWORD() == OPTION_EXTENDED ? 1 : 0;
    }
    pPriv->pForm = pPriv->bExtMode ? &kJc2302Extended : &kJc2302Normal;
    pPort->pDriverData = pPriv;
    return 1;
}

void ProcProtocolUnInit(LOCAL_PORT_STRUCT* pPort) {
    delete Jc2302Private(pPort);
    pPort->pDriverData = nullptr;
}

int ProcProtocolRead(LOCAL_PORT_STRUCT* pPort, int nScanIndex) {
    JC2302_PRIVATE_STRUCT* pPriv = Jc2302Private(pPort);
    if (pPriv == nullptr) return NotInitialised(pPort);
    return Jc2302Read(pPort, pPriv, nScanIndex);
}

int ProcProtocolWriteWord(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, double dValue, const char* sKind,
                          uint16_t, const char*) {
    if (Jc2302Private(pPort) == nullptr) return NotInitialised(pPort);
    return WriteWord(pPort, nStation, DecimalReading(dwAddress), dValue, sKind);
}

// The state goes on as the value: any nonzero state switches on, and a dimmer
// takes it as its level.
int ProcProtocolWriteBit(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, uint16_t wValue,
                         const char* sKind, uint16_t, const char*) {
    if (Jc2302Private(pPort) == nullptr) return NotInitialised(pPort);
    return WriteWord(pPort, nStation, DecimalReading(dwAddress), wValue, sKind);
}

// Takes the place of the frame's refusal of block writes.
int ProcProtocolWriteBlock(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t, uint8_t* pData, int16_t nBlockSize,
                           uint8_t cBlockType, const char* sKind, uint16_t, const char*) {
    if (Jc2302Private(pPort) == nullptr) return NotInitialised(pPort);
    return WriteMotionBlock(pPort, nStation, pData, nBlockSize, cBlockType, sKind);
}

void ProcProtocolDrawMethodTitle(HdcClass* hdc, int x, int y) { Jc2302DrawTitle(hdc, x, y); }

void ProcProtocolDrawMethod(LOCAL_PORT_STRUCT*, HdcClass* hdc, int x, int y, SCAN_METHOD_STRUCT* pMethod) {
    Jc2302DrawMethod(hdc, x, y, pMethod);
}
