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

int WriteBit(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, uint16_t wValue, const char* sKind,
             uint16_t wMode) {
    WriteBitFn write = FindGmpcKind(sKind).pModule->WriteBit;
    if (write == nullptr) write = ProtocolWriteBitElse;
    return write(pPort, nStation, dwAddress, wValue, sKind, wMode);
}

// The word writes of the modules that say so give their address as hex
// digits meant as a decimal number.
WRITE_ADDRESS WriteAddress(const void*, int nOperation, const char* sKind, uint32_t dwAddress) {
    if (nOperation == VX_WRITE_WORD && FindGmpcKind(sKind).pModule->bDecimalAddress) return DecimalAddress(dwAddress);
    return AddressAsGiven(dwAddress);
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
    .FindKind = FindKindOf<GMPC_KIND, FindGmpcKind>,
    .SendRequest = GmpcSendRequest,
    .bReceiveWithRequest = false,
    .ReceiveReply = GmpcReceiveReply,
    .StoreReply = GmpcStoreReply,
    // A write replaces the reply state of a read that waits: nothing that
    // comes belongs to the read, which ends in 1001 at its time-out.
    .takeover = {PROTOCOL_TIMEOUT, TakeoverEnd::AtTimeOut},
    .WriteBit = WriteBit,
    .WriteWord = GmpcWriteWord,
    .WriteBlock = nullptr,
    .WriteAddress = WriteAddress,
    .bBitLevel = false,
    .MethodCells = GmpcMethodCells,
    .describe = {kColumns, 6},
};
