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

// Modbus addresses are given as hex digits meant as a decimal number.
uint16_t WriteAddress(const SATEC_PRIVATE_STRUCT* pPriv, uint32_t dwAddress) {
    return static_cast<uint16_t>(pPriv->bModbus ? DecimalReading(dwAddress) : dwAddress);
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
    SCAN_METHOD_STRUCT* pMethod = &pPort->pScanMethod[nScanIndex];
    if (pPort->bRecvMode == 0) return SatecSendRequest(pPort, pPriv, pMethod);
    return SatecReceive(pPort, pPriv, pMethod);
}

int ProcProtocolWriteWord(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, double dValue, const char* sKind,
                          uint16_t wMode, const char*) {
    SATEC_PRIVATE_STRUCT* pPriv = SatecPrivate(pPort);
    if (pPriv == nullptr) return NotInitialised(pPort);
    return WriteWord(pPort, nStation, WriteAddress(pPriv, dwAddress), dValue, sKind, wMode);
}

// A bit write is a word write of 0 or 1 under the same commands.
int ProcProtocolWriteBit(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, uint16_t wValue,
                         const char* sKind, uint16_t wMode, const char*) {
    SATEC_PRIVATE_STRUCT* pPriv = SatecPrivate(pPort);
    if (pPriv == nullptr) return NotInitialised(pPort);
    return WriteWord(pPort, nStation, WriteAddress(pPriv, dwAddress), wValue != 0 ? 1.0 : 0.0, sKind, wMode);
}

void ProcProtocolDrawMethodTitle(HdcClass* hdc, int x, int y) { SatecDrawTitle(hdc, x, y); }

void ProcProtocolDrawMethod(LOCAL_PORT_STRUCT*, HdcClass* hdc, int x, int y, SCAN_METHOD_STRUCT* pMethod) {
    SatecDrawMethod(hdc, x, y, pMethod);
}
