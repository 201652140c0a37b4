// SATEC RPT091 power meters, in Modbus RTU or in the meter's ASCII command
// protocol, chosen per port by the first field of the protocol option text
// (1 = Modbus RTU, anything else the ASCII protocol).  The driver's record.
#include "Driver.h"
#include "SatecPrivate.h"
#include "SatecRead.h"
#include "SatecWrite.h"

namespace {

constexpr DRIVER_FORM_ROW kForms[] = {{1, &kSatecModbus}};

// A bit write is a word write of 0 or 1 under the same commands.
int WriteBit(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, uint16_t wValue, const char* sKind,
             uint16_t wMode) {
    return WriteWord(pPort, nStation, dwAddress, wValue != 0 ? 1.0 : 0.0, sKind, wMode);
}

using M = MethodField;
constexpr DESCRIBE_COLUMN kColumns[] = {
    {"station,           type,      address,   buf address,   read size (SATEC RPT091)", 0, 0, M::StationNumber},
    {nullptr, 0, 10, M::Kind},
    {nullptr, 0, 20, M::AddressUnsigned},
    {nullptr, 0, 30, M::BufAddress},
    {nullptr, 0, 40, M::ReadSize},
};

}  // namespace

const DRIVER_RECORD kDriver = {
    .sTitle = "SATEC RPT091",
    .sName = "SATEC RPT091",
    .forms = kForms,
    .pOtherForm = &kSatecAscii,
    .NewState = NewStateOf<SATEC_PRIVATE_STRUCT>,
    .DeleteState = DeleteStateOf<SATEC_PRIVATE_STRUCT>,
    .Started = nullptr,
    .FindKind = FindKindOf<SatecKind, FindReadKind>,
    .SendRequest = SatecSendRequest,
    .bReceiveWithRequest = false,
    .ReceiveReply = SatecReceiveReply,
    .StoreReply = SatecStoreReply,
    // A write takes the reply state of a read that waits: nothing that comes
    // belongs to the read, which ends in 1001 at its time-out.
    .takeover = {PROTOCOL_TIMEOUT, TakeoverEnd::AtTimeOut},
    .WriteBit = WriteBit,
    .WriteWord = WriteWord,
    .WriteBlock = nullptr,
    .WriteAddress = SatecWriteAddress,
    .bBitLevel = false,
    .MethodCells = SatecMethodCells,
    .describe = {kColumns, 0},
};
