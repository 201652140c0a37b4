// GMPC-II communication master and the relays, meters and controllers behind
// it.  The driver's record.
#include "Driver.h"
#include "GmpcKinds.h"
#include "GmpcModule.h"
#include "GmpcPrivate.h"
#include "GmpcRequest.h"
#include "GmpcWrite.h"
#include "TotalCfg9.h"

namespace {

// The work project directory, under which the report parameter files lie;
// the lookup writes its two lines to standard output.
int Started(LOCAL_PORT_STRUCT*) { return VantorixIniGetProjectDirectory(sDirWork); }

int Read(LOCAL_PORT_STRUCT* pPort, int nScanIndex) {
    SCAN_METHOD_STRUCT* pMethod = &pPort->pScanMethod[nScanIndex];
    if (pPort->bRecvMode == 0) return GmpcSendRequest(pPort, pMethod);
    return GmpcReceive(pPort, pMethod);
}

int WriteBit(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, uint16_t wValue, const char* sKind,
             uint16_t wMode) {
    WriteBitFn write = FindGmpcKind(sKind).pModule->WriteBit;
    if (write == nullptr) write = ProtocolWriteBitElse;
    return write(pPort, nStation, dwAddress, wValue, sKind, wMode);
}

using M = MethodField;
constexpr DESCRIBE_COLUMN kColumns[] = {
    {"Station,", 0, 0, M::StationName},
    {"Data Type,", 12, 12, M::Kind},
    {"Read Address,", 24, 24, M::AddressSigned},
    {"buf address,", 36, 36, M::BufAddress},
    {"read size", 48, 48, M::ReadSize},
    {"Extra2", 60, 60, M::Extra2},
    {"Extra3 (GMPC-II)", 72, 74, M::Extra3},
};

}  // namespace

const DRIVER_RECORD kDriver = {
    .sTitle = "GMPC II",
    .sName = "GMPC II",
    .forms = {},
    .pOtherForm = nullptr,
    .NewState = NewStateOf<GMPC_PRIVATE_STRUCT>,
    .DeleteState = DeleteStateOf<GMPC_PRIVATE_STRUCT>,
    .Started = Started,
    .MethodsChanged = GmpcMethodsChanged,
    .Read = Read,
    .WriteBit = WriteBit,
    .WriteWord = GmpcWriteWord,
    .WriteBlock = nullptr,
    .describe = {kColumns, 6},
};
