// The entry points the exports call, served through the plug-in's record:
// the life cycle, the refusal of a port used before init, the form chosen by
// the protocol option text, the scan methods' kinds, the read phases and the
// write that takes over a read, the block-write refusal, the description and
// the cells a scan method stores.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "CommaBlockString.h"
#include "Driver.h"
#include "FramePort.h"

namespace {

int NotInitialised(LOCAL_PORT_STRUCT* pPort) {
    PlcScanSetErrorString(pPort, "%s port is not initialized.", kDriver.sName);
    return PROTOCOL_ERROR;
}

bool Started(const LOCAL_PORT_STRUCT* pPort) { return pPort->pDriverData != nullptr; }

void DeleteState(LOCAL_PORT_STRUCT* pPort) {
    FRAME_PORT* pFrame = FramePortOf(pPort);
    if (pFrame == nullptr) return;
    if (pFrame->pDriver != nullptr) kDriver.DeleteState(pFrame->pDriver);
    delete pFrame;
    pPort->pDriverData = nullptr;
}

void ResolveKinds(LOCAL_PORT_STRUCT* pPort) {
    FRAME_PORT* pFrame = FramePortOf(pPort);
    pFrame->kinds.clear();
    if (kDriver.FindKind == nullptr || pPort->pScanMethod == nullptr) return;
    for (int k = 0; k < pPort->nScanMethodHap; ++k) pFrame->kinds.push_back(kDriver.FindKind(pPort->pScanMethod[k].sDataType));
}

// The method of a read call and its kind row.
READ_METHOD MethodOf(LOCAL_PORT_STRUCT* pPort, int nScanIndex) {
    const FRAME_PORT* pFrame = FramePortOf(pPort);
    SCAN_METHOD_STRUCT* pMethod = &pPort->pScanMethod[nScanIndex];
    const void* pKind = nullptr;
    if (static_cast<size_t>(nScanIndex) < pFrame->kinds.size())
        pKind = pFrame->kinds[static_cast<size_t>(nScanIndex)];
    else if (kDriver.FindKind != nullptr)
        pKind = kDriver.FindKind(pMethod->sDataType);
    return READ_METHOD {pMethod, pKind};
}

WRITE_ADDRESS AddressTaken(const void* pForm, int nOperation, const char* sKind, uint32_t dwAddress) {
    if (kDriver.WriteAddress == nullptr) return AddressAsGiven(dwAddress);
    return kDriver.WriteAddress(pForm, nOperation, sKind, dwAddress);
}
uint32_t AddressTaken(const LOCAL_PORT_STRUCT* pPort, int nOperation, const char* sKind, uint32_t dwAddress) {
    return AddressTaken(FramePortOf(pPort)->pForm, nOperation, sKind, dwAddress).dwAddress;
}

// A write has started an exchange since the read's request went out.
bool TakenOver(const LOCAL_PORT_STRUCT* pPort) {
    const FRAME_PORT* pFrame = FramePortOf(pPort);
    return pFrame->nExchanges != pFrame->nReadExchange;
}

int Receive(LOCAL_PORT_STRUCT* pPort, const READ_METHOD& method) {
    if (TakenOver(pPort)) {
        switch (kDriver.takeover.end) {
            case TakeoverEnd::AtOnce: return kDriver.takeover.nResult;
            case TakeoverEnd::AtTimeOut:
                return pPort->pTimeOut->IsTimeOut(pPort->nMaxTimeOutRead) ? kDriver.takeover.nResult
                                                                           : PROTOCOL_CONTINUE;
            case TakeoverEnd::AfterReply: break;
        }
    }
    int nResult = kDriver.ReceiveReply(pPort, method);
    if (nResult != REPLY_CHECKED) return nResult;
    if (TakenOver(pPort)) return kDriver.takeover.nResult;
    return kDriver.StoreReply(pPort, method);
}

// The form the first field of a protocol option text chooses.
const void* ChosenForm(const char* sOption) {
    uint16_t wOption = 0;
    if (sOption[0] != '\0') {
        CommaBlockString option(sOption);
        wOption = option.GetWORD();
    }
    for (const DRIVER_FORM_ROW& row : kDriver.forms)
        if (row.wOption == wOption) return row.pForm;
    return kDriver.pOtherForm;
}

int Unit(HdcClass* hdc) {
    tagTEXTMETRICA tm {};
    GetTextMetrics(hdc, &tm);
    return static_cast<int>((tm.tmHeight + tm.tmExternalLeading) / 2);
}

void Address(char* s, size_t nRoom, const SCAN_METHOD_STRUCT* pMethod, bool bSigned) {
    if (pMethod->bHexAddress != 0)
        snprintf(s, nRoom, "%3Xh", static_cast<unsigned>(pMethod->dwReadAddress));
    else if (bSigned)
        snprintf(s, nRoom, "%3d", static_cast<int>(pMethod->dwReadAddress));
    else
        snprintf(s, nRoom, "%3u", static_cast<unsigned>(pMethod->dwReadAddress));
}

void FieldText(char* s, size_t nRoom, const SCAN_METHOD_STRUCT* pMethod, MethodField field) {
    switch (field) {
        case MethodField::StationNumber: snprintf(s, nRoom, "%3d", pMethod->wStation); break;
        case MethodField::StationName: snprintf(s, nRoom, "%s", pMethod->sStationName); break;
        case MethodField::Kind: snprintf(s, nRoom, "%s", pMethod->sDataType); break;
        case MethodField::AddressUnsigned: Address(s, nRoom, pMethod, false); break;
        case MethodField::AddressSigned: Address(s, nRoom, pMethod, true); break;
        case MethodField::BufAddress: snprintf(s, nRoom, "%3d", pMethod->wBufAddress); break;
        case MethodField::ReadSize: snprintf(s, nRoom, "%3d", pMethod->wReadSize); break;
        case MethodField::Extra2: snprintf(s, nRoom, "%3d", static_cast<int>(pMethod->dwExtra2)); break;
        case MethodField::Extra3: snprintf(s, nRoom, "%3d", static_cast<int>(pMethod->dwExtra3)); break;
    }
}

constexpr int8_t DWORD_VALUE_TYPE = 2;
constexpr int COLUMN_TEXT_SIZE = 80;

}  // namespace

void ProcProtocolGetDriverTitle(char* sTitle) { strcpy(sTitle, kDriver.sTitle); }

void* DriverStateOf(LOCAL_PORT_STRUCT* pPort) {
    FRAME_PORT* pFrame = FramePortOf(pPort);
    return pFrame != nullptr ? pFrame->pDriver : nullptr;
}

int ProcProtocolInit(void*, LOCAL_PORT_STRUCT* pPort) {
    DeleteState(pPort);
    auto* pFrame = new FRAME_PORT;
    pFrame->pForm = ChosenForm(pPort->sScanProtocolOption);
    pPort->pDriverData = pFrame;
    pFrame->pDriver = kDriver.NewState(pPort, pFrame->pForm);
    ResolveKinds(pPort);
    return kDriver.Started != nullptr ? kDriver.Started(pPort) : 1;
}

void ProcProtocolUnInit(LOCAL_PORT_STRUCT* pPort) { DeleteState(pPort); }

void ProcProtocolMethodsChanged(LOCAL_PORT_STRUCT* pPort) {
    if (Started(pPort)) ResolveKinds(pPort);
}

int ProcProtocolRead(LOCAL_PORT_STRUCT* pPort, int nScanIndex) {
    if (!Started(pPort)) return NotInitialised(pPort);
    READ_METHOD method = MethodOf(pPort, nScanIndex);
    if (pPort->bRecvMode != 0) return Receive(pPort, method);
    int nResult = kDriver.SendRequest(pPort, method);
    if (nResult != PROTOCOL_CONTINUE || !kDriver.bReceiveWithRequest) return nResult;
    return Receive(pPort, method);
}

int ProcProtocolWriteBit(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, uint16_t wValue,
                         const char* sKind, uint16_t wMode, const char*) {
    if (!Started(pPort)) return NotInitialised(pPort);
    return kDriver.WriteBit(pPort, nStation, AddressTaken(pPort, VX_WRITE_BIT, sKind, dwAddress), wValue, sKind, wMode);
}

int ProcProtocolWriteWord(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, double dValue,
                          const char* sKind, uint16_t wMode, const char*) {
    if (!Started(pPort)) return NotInitialised(pPort);
    return kDriver.WriteWord(pPort, nStation, AddressTaken(pPort, VX_WRITE_WORD, sKind, dwAddress), dValue, sKind,
                             wMode);
}

int ProcProtocolWriteBlock(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, uint8_t* pData,
                           int16_t nBlockSize, uint8_t cBlockType, const char* sKind, uint16_t wMode, const char*) {
    if (!Started(pPort)) return NotInitialised(pPort);
    if (kDriver.WriteBlock == nullptr) return RefuseBlockWrite(pPort, nBlockSize, cBlockType);
    return kDriver.WriteBlock(pPort, nStation, AddressTaken(pPort, VX_WRITE_BLOCK, sKind, dwAddress), pData,
                              nBlockSize, cBlockType, sKind, wMode);
}

void ProcProtocolGetWriteRules(const char* sOption, int nOperation, const char* sKind, uint32_t dwAddress,
                               VxWriteRules* pRules) {
    // The option as a port keeps it.
    char sKept[OPTION_TEXT_SIZE];
    snprintf(sKept, sizeof sKept, "%s", sOption);
    WRITE_ADDRESS taken = AddressTaken(ChosenForm(sKept), nOperation, sKind, dwAddress);
    pRules->decimalAddress = taken.bDecimal ? 1 : 0;
    pRules->addressRead = taken.dwAddress;
    pRules->bitLevel = kDriver.bBitLevel ? 1 : 0;
}

void ProcProtocolGetMethodCells(const char* sOption, const char* sMethod, VxMethodCells* pCells) {
    char sKept[OPTION_TEXT_SIZE];
    snprintf(sKept, sizeof sKept, "%s", sOption);
    SCAN_METHOD_STRUCT method;
    ReadScanMethod(sMethod, method);
    *pCells = VxMethodCells {};
    if (kDriver.MethodCells == nullptr) {
        AddCells(*pCells, MethodBuffer(&method), method.wBufAddress, method.wReadSize);
    } else {
        const void* pKind = kDriver.FindKind != nullptr ? kDriver.FindKind(method.sDataType) : nullptr;
        kDriver.MethodCells(ChosenForm(sKept), method, pKind, *pCells);
    }
    pCells->wrap = 1;
}

void ProcProtocolDrawMethodTitle(HdcClass* hdc, int x, int y) {
    int u = Unit(hdc);
    for (const DESCRIBE_COLUMN& column : kDriver.describe.columns)
        if (column.sTitle != nullptr) TextOut(hdc, x + column.nTitleAt * u, y, column.sTitle, 0);
}

void ProcProtocolDrawMethod(LOCAL_PORT_STRUCT*, HdcClass* hdc, int x, int y, SCAN_METHOD_STRUCT* pMethod) {
    int u = Unit(hdc);
    if (pMethod->cValueType == DWORD_VALUE_TYPE) x += kDriver.describe.nDwordIndent * u;
    char s[COLUMN_TEXT_SIZE];
    for (const DESCRIBE_COLUMN& column : kDriver.describe.columns) {
        FieldText(s, sizeof s, pMethod, column.field);
        TextOut(hdc, x + column.nMethodAt * u, y, s, 0);
    }
}

uint32_t DecimalReading(uint32_t dwAddress) {
    char sHex[16];
    snprintf(sHex, sizeof sHex, "%04X", static_cast<unsigned>(dwAddress));
    uint32_t dwValue = 0;
    for (const char* p = sHex; *p >= '0' && *p <= '9'; ++p) dwValue = dwValue * 10 + static_cast<uint32_t>(*p - '0');
    return dwValue;
}

void AddCells(VxMethodCells& cells, int nBuffer, uint32_t dwFirst, uint32_t dwCount, bool bUpTo) {
    if (dwCount == 0 || nBuffer < 0 || nBuffer >= VX_BUFFER_COUNT) return;
    VxCells& c = cells.buffers[nBuffer];
    uint64_t nEnd = uint64_t {dwFirst} + dwCount;
    if (c.count != 0) {
        nEnd = std::max(nEnd, uint64_t {c.first} + c.count);
        dwFirst = std::min(dwFirst, c.first);
    }
    c.first = dwFirst;
    c.count = static_cast<uint32_t>(std::min<uint64_t>(nEnd - dwFirst, UINT32_MAX));
    if (bUpTo) c.upTo = 1;
}

void AddNumberCells(VxMethodCells& cells, uint32_t dwFirst, uint32_t dwCount, bool bUpTo) {
    for (int nBuffer : {VX_BUFFER_WORD, VX_BUFFER_DWORD, VX_BUFFER_FLOAT}) AddCells(cells, nBuffer, dwFirst, dwCount, bUpTo);
}

const char* CodeText(std::span<const CODE_TEXT> rows, uint32_t dwCode, const char* sOther) {
    for (const CODE_TEXT& row : rows)
        if (row.dwCode == dwCode) return row.sText;
    return sOther;
}
