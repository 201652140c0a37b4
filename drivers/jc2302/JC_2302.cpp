// JC-2302 lighting controllers on a serial line.  The first field of the
// protocol option text chooses the controller's mode (1 = extended, anything
// else normal).  The driver's record.
#include "Driver.h"
#include "Jc2302Private.h"
#include "Jc2302Read.h"
#include "Jc2302Write.h"

namespace {

constexpr DRIVER_FORM_ROW kForms[] = {{1, &kJc2302Extended}};

// The word and bit writes give their address as hex digits meant as a
// decimal number; a block write's address is not used.
WRITE_ADDRESS WriteAddress(const void*, int nOperation, const char*, uint32_t dwAddress) {
    return nOperation == VX_WRITE_BLOCK ? AddressAsGiven(dwAddress) : DecimalAddress(dwAddress);
}

int WriteWordOf(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, double dValue, const char* sKind,
                uint16_t) {
    return WriteWord(pPort, nStation, dwAddress, dValue, sKind);
}

// The state goes on as the value: any nonzero state switches on, and a dimmer
// takes it as its level.
int WriteBit(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, uint16_t wValue, const char* sKind,
             uint16_t) {
    return WriteWord(pPort, nStation, dwAddress, wValue, sKind);
}

int WriteBlock(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t, uint8_t* pData, int16_t nBlockSize,
               uint8_t cBlockType, const char* sKind, uint16_t) {
    return WriteMotionBlock(pPort, nStation, pData, nBlockSize, cBlockType, sKind);
}

using M = MethodField;
constexpr DESCRIBE_COLUMN kColumns[] = {
    {"Destination ID,", 0, 0, M::StationName},
    {"read Command,", 12, 12, M::Kind},
    {"Start Address,", 27, 27, M::AddressUnsigned},
    {"buf address,", 39, 39, M::BufAddress},
    {"read Size(JC-2302 Lighting Controller)", 51, 55, M::ReadSize},
};

}  // namespace

const DRIVER_RECORD kDriver = {
    .sTitle = "JC-2302 Lighting Controller",
    .sName = "JC-2302",
    .forms = kForms,
    .pOtherForm = &kJc2302Normal,
    .NewState = NewJc2302State,
    .DeleteState = DeleteStateOf<JC2302_PRIVATE_STRUCT>,
    .Started = nullptr,
    .FindKind = FindKindOf<JcReadKind, FindReadKind>,
    .SendRequest = Jc2302SendRequest,
    .bReceiveWithRequest = true,
    .ReceiveReply = Jc2302ReceiveReply,
    .StoreReply = Jc2302StoreReply,
    // A write issued while a read waits takes its reply over: the answer that
    // comes is taken and checked as the write's (the controller's line is
    // never cleared), and the read ends in 1000.
    .takeover = {PROTOCOL_BAD_REPLY, TakeoverEnd::AfterReply},
    .WriteBit = WriteBit,
    .WriteWord = WriteWordOf,
    .WriteBlock = WriteBlock,
    .WriteAddress = WriteAddress,
    .bBitLevel = true,
    .MethodCells = Jc2302MethodCells,
    .describe = {kColumns, 0},
};
