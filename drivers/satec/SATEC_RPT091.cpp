// SATEC RPT091 power meters, in Modbus RTU or in the meter's ASCII command
// protocol, chosen per port by the first field of the protocol option text
// (1 = Modbus RTU).  Entry points called by the driver frame.
#include <cstring>

#include "CommaBlockString.h"
#include "SatecDescribe.h"
#include "SatecPrivate.h"
#include "SatecRead.h"
#include "SatecWrite.h"
#include "dll_lib.h"

namespace {

constexpr uint16_t OPTION_MODBUS = 1;

// A port used before ProtocolInit has no private record.
int NotInitialised(LOCAL_PORT_STRUCT* pPort) {
    PlcScanSetErrorString(pPort, "SATEC RPT091 port is not initialized.");
    return PROTOCOL_ERROR;
}

}  // namespace

void ProcProtocolGetDriverTitle(char* sTitle) { strcpy(sTitle, "SATEC RPT091"); }

int ProcProtocolInit(void*, LOCAL_PORT_STRUCT* pPort) {
    delete SatecPrivate(pPort);
    auto* pPriv = new SATEC_PRIVATE_STRUCT {};
    if (pPort->sScanProtocolOption[0] != '\0') {
        CommaBlockString option(pPort->sScanProtocolOption);
        pPriv->bModbus = option.GetWORD() == OPTION_MODBUS ? 1 : 0;
    }
    pPriv->pForm = pPriv->bModbus ? &kSatecModbus : &kSatecAscii;
    // The host hands the scan methods over before it starts the port.
    for (int k = 0; k < pPort->nScanMethodHap && pPort->pScanMethod != nullptr; ++k)
        pPriv->readKinds.push_back(&FindReadKind(pPort->pScanMethod[k].sDataType));
    pPort->pDriverData = pPriv;
    return 1;
}

void ProcProtocolUnInit(LOCAL_PORT_STRUCT* pPort) {
    delete SatecPrivate(pPort);
    pPort->pDriverData = nullptr;
}

int ProcProtocolRead(LOCAL_PORT_STRUCT* pPort, int nScanIndex) {
    SATEC_PRIVATE_STRUCT* pPriv = SatecPrivate(pPort);
    if (pPriv == nullptr) return NotInitialised(pPort);
    return SatecRead(pPort, pPriv, nScanIndex);
}

int ProcProtocolWriteWord(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, double dValue, const char* sKind,
                          uint16_t wMode, const char*) {
    SATEC_PRIVATE_STRUCT* pPriv = SatecPrivate(pPort);
    if (pPriv == nullptr) return NotInitialised(pPort);
    return WriteWord(pPort, nStation, dwAddress, dValue, sKind, wMode);
}

// A bit write is a word write of 0 or 1 under the same commands.
int ProcProtocolWriteBit(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, uint16_t wValue,
                         const char* sKind, uint16_t wMode, const char*) {
    SATEC_PRIVATE_STRUCT* pPriv = SatecPrivate(pPort);
    if (pPriv == nullptr) return NotInitialised(pPort);
    return WriteWord(pPort, nStation, dwAddress, wValue != 0 ? 1.0 : 0.0, sKind, wMode);
}

void ProcProtocolDrawMethodTitle(HdcClass* hdc, int x, int y) { SatecDrawTitle(hdc, x, y); }

void ProcProtocolDrawMethod(LOCAL_PORT_STRUCT*, HdcClass* hdc, int x, int y, SCAN_METHOD_STRUCT* pMethod) {
    SatecDrawMethod(hdc, x, y, pMethod);
}
