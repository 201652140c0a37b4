// MAG910 magnetic flow meters in the meter's ASCII command protocol.  The first
// field of the protocol option text chooses the line form once per port: 0 or
// no option, every frame carries the station; any other number, none does.
// The driver's record.
#include "Driver.h"
#include "MagFrame.h"
#include "MagPrivate.h"
#include "MagTables.h"
#include "MagRead.h"
#include "MagWrite.h"

namespace {

constexpr DRIVER_FORM_ROW kForms[] = {{0, &kStationForm}};

// The address, mode and trailing text of a write are not used: the kind text
// alone says what is written.
int WriteWord(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t, double dValue, const char* sKind, uint16_t) {
    return WriteData(pPort, nStation, sKind, dValue);
}

// A bit write sends its state as the value, not reduced to 0 or 1.
int WriteBit(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t, uint16_t wValue, const char* sKind, uint16_t) {
    return WriteData(pPort, nStation, sKind, wValue);
}

using M = MethodField;
constexpr DESCRIBE_COLUMN kColumns[] = {
    {"Station,", 0, 0, M::StationName},
    {"read Command,", 12, 12, M::Kind},
    {"start address,", 27, 27, M::AddressSigned},
    {"buf address,", 39, 39, M::BufAddress},
    {"read Size(Spirax Sarco Mag910 Flow Meter)", 51, 55, M::ReadSize},
};

}  // namespace

const DRIVER_RECORD kDriver = {
    .sTitle = "Spirax Sarco Mag910 FlowMeter",
    .sName = "MAG910",
    .forms = kForms,
    .pOtherForm = &kNoStationForm,
    .NewState = NewStateOf<MAG910_PRIVATE_STRUCT>,
    .DeleteState = DeleteStateOf<MAG910_PRIVATE_STRUCT>,
    .Started = nullptr,
    .FindKind = FindKindOf<MAG910_COMMAND, FindReadCommand>,
    .SendRequest = MagSendRequest,
    .bReceiveWithRequest = false,
    .ReceiveReply = MagReceiveReply,
    .StoreReply = MagStoreReply,
    // A write clears the line and takes the answer: whatever comes after is
    // not the read's reply, which ends at once in 1001.
    .takeover = {PROTOCOL_TIMEOUT, TakeoverEnd::AtOnce},
    .WriteBit = WriteBit,
    .WriteWord = WriteWord,
    .WriteBlock = nullptr,
    .WriteAddress = nullptr,
    .bBitLevel = true,
    .MethodCells = MagMethodCells,
    .describe = {kColumns, 0},
};
