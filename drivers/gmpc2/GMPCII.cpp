// GMPC-II communication master and the relays, meters and controllers behind
// it.  Entry points called by the driver frame.
#include <cstring>

#include "GmpcDescribe.h"
#include "GmpcKinds.h"
#include "GmpcPrivate.h"
#include "GmpcRequest.h"
#include "GmpcWrite.h"
#include "TotalCfg9.h"
#include "dll_lib.h"

namespace {

// A port used before ProtocolInit has no private record.
int NotInitialised(LOCAL_PORT_STRUCT* pPort) {
    PlcScanSetErrorString(pPort, "GMPC II port is not initialized.");
    return PROTOCOL_ERROR;
}

}  // namespace

void ProcProtocolGetDriverTitle(char* sTitle) { memcpy(sTitle, "GMPC II", 8); }

int ProcProtocolInit(void*, LOCAL_PORT_STRUCT* pPort) {
    delete GmpcPrivate(pPort);
    pPort->pDriverData = new GMPC_PRIVATE_STRUCT {};
    // The work project directory, under which the report parameter files lie;
    // the lookup writes its two lines to standard output.
    return VantorixIniGetProjectDirectory(sDirWork);
}

void ProcProtocolUnInit(LOCAL_PORT_STRUCT* pPort) {
    delete GmpcPrivate(pPort);
    pPort->pDriverData = nullptr;
}

int ProcProtocolRead(LOCAL_PORT_STRUCT* pPort, int nScanIndex) {
    if (GmpcPrivate(pPort) == nullptr) return NotInitialised(pPort);
    // The frame refuses an index outside the scan-method table before calling here.
    SCAN_METHOD_STRUCT* pMethod = &pPort->pScanMethod[nScanIndex];
    if (pPort->bRecvMode == 0) return GmpcSendRequest(pPort, pMethod);
    return GmpcReceive(pPort, pMethod);
}

int ProcProtocolWriteBit(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, uint16_t wValue,
                         const char* sKind, uint16_t wMode, const char*) {
    if (GmpcPrivate(pPort) == nullptr) return NotInitialised(pPort);
    WriteBitFn write = FindGmpcKind(sKind).WriteBit;
    if (write == nullptr) write = ProtocolWriteBitElse;
    return write(pPort, nStation, dwAddress, wValue, sKind, wMode);
}

void ProcProtocolDrawMethodTitle(HdcClass* hdc, int x, int y) { GmpcDrawTitle(hdc, x, y); }

void ProcProtocolDrawMethod(LOCAL_PORT_STRUCT*, HdcClass* hdc, int x, int y, SCAN_METHOD_STRUCT* pMethod) {
    GmpcDrawMethod(hdc, x, y, pMethod);
}
