// MAG910 magnetic flow meters in the meter's ASCII command protocol.  The first
// field of the protocol option text chooses the line form once per port: 0 or
// no option, every frame carries the station; any other number, none does.
// Entry points called by the driver frame.
#include <cstring>

#include "CommaBlockString.h"
#include "MagDescribe.h"
#include "MagFrame.h"
#include "MagPrivate.h"
#include "MagRead.h"
#include "MagWrite.h"
#include "dll_lib.h"

namespace {

// A port used before ProtocolInit has no private record.
int NotInitialised(LOCAL_PORT_STRUCT* pPort) {
    PlcScanSetErrorString(pPort, "MAG910 port is not initialized.");
    return PROTOCOL_ERROR;
}

}  // namespace

void ProcProtocolGetDriverTitle(char* sTitle) { strcpy(sTitle, "Spirax Sarco Mag910 FlowMeter"); }

int ProcProtocolInit(void*, LOCAL_PORT_STRUCT* pPort) {
    delete MagPrivate(pPort);
    auto* pPriv = new MAG910_PRIVATE_STRUCT {};
    if (pPort->sScanProtocolOption[0] != '\0') {
        CommaBlockString option(pPort->sScanProtocolOption);
        pPriv->bNoStation = option.GetWORD() != 0 ? 1 : 0;
    }
    pPriv->pForm = pPriv->bNoStation ? &kNoStationForm : &kStationForm;
    pPriv->nReadCommand = -1;
    pPort->pDriverData = pPriv;
    return 1;
}

void ProcProtocolUnInit(LOCAL_PORT_STRUCT* pPort) {
    delete MagPrivate(pPort);
    pPort->pDriverData = nullptr;
}

int ProcProtocolRead(LOCAL_PORT_STRUCT* pPort, int nScanIndex) {
    MAG910_PRIVATE_STRUCT* pPriv = MagPrivate(pPort);
    if (pPriv == nullptr) return NotInitialised(pPort);
    SCAN_METHOD_STRUCT* pMethod = &pPort->pScanMethod[nScanIndex];
    if (pPort->bRecvMode == 0) return MagSendRequest(pPort, pPriv, pMethod);
    return MagReceive(pPort, pPriv, pMethod);
}

// The address, mode and trailing text of a write are not used: the kind text
// alone says what is written.
int ProcProtocolWriteWord(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t, double dValue, const char* sKind,
                          uint16_t, const char*) {
    if (MagPrivate(pPort) == nullptr) return NotInitialised(pPort);
    return WriteData(pPort, nStation, sKind, dValue);
}

// A bit write sends its state as the value, not reduced to 0 or 1.
int ProcProtocolWriteBit(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t, uint16_t wValue, const char* sKind,
                         uint16_t, const char*) {
    if (MagPrivate(pPort) == nullptr) return NotInitialised(pPort);
    return WriteData(pPort, nStation, sKind, wValue);
}

void ProcProtocolDrawMethodTitle(HdcClass* hdc, int x, int y) { MagDrawTitle(hdc, x, y); }

void ProcProtocolDrawMethod(LOCAL_PORT_STRUCT*, HdcClass* hdc, int x, int y, SCAN_METHOD_STRUCT* pMethod) {
    MagDrawMethod(hdc, x, y, pMethod);
}
