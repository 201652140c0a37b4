#include "GmpcModule.h"

#include <cstring>

#include "Exchange.h"
#include "GmpcFrame.h"
#include "GmpcPrivate.h"
#include "GmpcWrite.h"

namespace {

constexpr int REPORT_ID_POS = 16;
constexpr int REPORT_CODE_POS = 17;

constexpr uint8_t CMD_CONTROL = 0x20;
constexpr uint8_t CMD_SELECT_EXECUTE = 0x2A;
constexpr uint8_t SELECT_MARK = 0xAA;
constexpr uint8_t CMD_READ_PAGE = 0x1D;
constexpr uint8_t CMD_WRITE_PAGE = 0x2D;
constexpr uint8_t PANEL_NAK = 0xA1;

// Picks the parameter byte of a request from the method's two extras. For example, Extra2 = 3
// gives 03h as Extra2Low5 and 83h as Extra2Low5Top.
uint8_t ParamByte(ModuleParam p, const SCAN_METHOD_STRUCT* pMethod) {
    uint32_t e2 = pMethod->dwExtra2;
    uint32_t e3 = pMethod->dwExtra3;
    switch (p) {
        case ModuleParam::Zero: return 0;
        case ModuleParam::Extra2Low5: return static_cast<uint8_t>(e2 & 0x1F);
        case ModuleParam::Extra3Low5: return static_cast<uint8_t>(e3 & 0x1F);
        case ModuleParam::Extra2Low4: return static_cast<uint8_t>(e2 & 0x0F);
        case ModuleParam::Extra3Low4: return static_cast<uint8_t>(e3 & 0x0F);
        case ModuleParam::Extra2Low5Top: return static_cast<uint8_t>(0x80 | (e2 & 0x1F));
        // The cut to 16 bits comes before the remainder and matters: 65536 gives 0 here, whereas
        // 65536 % 48 would be 16.
        case ModuleParam::Extra3Mod48: return static_cast<uint8_t>((e3 & 0xFFFF) % 48);
        case ModuleParam::Extra3WhenExtra2Is1: return (e2 & 0x1F) == 1 ? static_cast<uint8_t>(e3) : 0;
    }
    return 0;
}

// Complete once the header's length is reached; unlike the read cycle the
// panel exchanges hunt no start codes, so a header without them announces
// nothing: the four bytes are the whole reply, for the validation to refuse.
int PanelLength(const ReplyView& header) {
    if (header.At(0) != GMPC_START1 || header.At(1) != GMPC_START2) return GMPC_HEADER_LEN;
    return header.At(3) + GMPC_FRAME_EXTRA;
}

RecvStep RecvPanelHeader(LOCAL_PORT_STRUCT* pPort, const ReplyView& held) {
    return HeldByHeader(pPort, held, GMPC_HEADER_LEN, PanelLength) ? RecvStep::Complete : RecvStep::More;
}

}  // namespace

// The first row that holds the read number wins. Read 5 with cCommand 0, two parameters and nStart
// 4 writes 15h to byte 4, the parameters to 5 and 6 and their inner sum to 7, and returns 8.
// Without parameters there is no inner sum either. A result equal to nStart means that no row
// matched and nothing was written.
int BuildModuleRequest(LOCAL_PORT_STRUCT* pPort, const SCAN_METHOD_STRUCT* pMethod, int nStart,
                       std::span<const MODULE_REQUEST> rows) {
    uint32_t r = pMethod->dwReadAddress & 0x0F;
    for (const MODULE_REQUEST& row : rows) {
        if (!row.read.Holds(r)) continue;
        uint8_t* q = pPort->sendBuf;
        int k = nStart;
        q[k++] = row.cCommand != 0 ? row.cCommand : static_cast<uint8_t>(0x10 | r);
        if (row.nParams == 0) return k;
        q[k++] = ParamByte(row.q5, pMethod);
        if (row.nParams > 1) q[k++] = ParamByte(row.q6, pMethod);
        q[k] = InnerChecksum(q, nStart, k - 1);
        return k + 1;
    }
    return nStart;
}

int CheckModuleErrorReport(LOCAL_PORT_STRUCT* pPort, const MODULE_ERROR_TABLE& table) {
    ReplyView reply = ReceivedReply(pPort);
    if (!IsErrorReport(reply, table.nPairs)) return PROTOCOL_DONE;
    uint8_t cId = reply.At(REPORT_ID_POS);
    uint16_t wCode = reply.BE16(REPORT_CODE_POS);
    uint16_t wTested = table.bLowByteOnly ? static_cast<uint16_t>(wCode & 0xFF) : wCode;
    const char* sText = "Error Received from %s. Error ID = %02X, ErrorCode = %04X";
    if (cId == 4) {
        sText = "%s Check Sum Error. Error ID = %02X, ErrorCode = %04X";
    } else if (cId == 3) {
        for (const MODULE_REPORT_BIT& row : table.id3)
            if (wTested & row.wBit) {
                sText = row.sText;
                break;
            }
    }
    // The texts are fixed formats of the device's name and two numbers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    PlcScanSetErrorString(pPort, sText, table.sDevice, cId, static_cast<unsigned>(wCode));
#pragma GCC diagnostic pop
    return table.nResult;
}

// Mode 1 sends a single control command. Any other mode first selects with AAh and then executes
// with 00h, and the second command goes out only once the first has been acknowledged.
int WriteSelectExecute(LOCAL_PORT_STRUCT* pPort, int nStation, uint8_t cAddress, const char* sKind, uint16_t wMode) {
    if (wMode == 1) return sendWriteCommandAndReadAck(pPort, nStation, CMD_CONTROL, 0x00, cAddress, CMD_CONTROL, sKind);
    int nResult = sendWriteCommandAndReadAck(pPort, nStation, CMD_SELECT_EXECUTE, SELECT_MARK, cAddress,
                                             CMD_SELECT_EXECUTE, sKind);
    if (nResult != PROTOCOL_DONE) return nResult;
    return sendWriteCommandAndReadAck(pPort, nStation, CMD_SELECT_EXECUTE, 0x00, cAddress, CMD_SELECT_EXECUTE, sKind);
}

// Fits the sequence above to the bit-write signature: the value is ignored and the address cut to
// its low byte, so the address alone says what is switched.
int WriteBitSelectExecute(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, uint16_t, const char* sKind,
                          uint16_t wMode) {
    return WriteSelectExecute(pPort, nStation, static_cast<uint8_t>(dwAddress), sKind, wMode);
}

// A record without request rows must supply makeSendData, since the pointer is called untested.
int BuildModuleSendData(LOCAL_PORT_STRUCT* pPort, SCAN_METHOD_STRUCT* pMethod, int nStart, const GMPC_MODULE& module) {
    if (module.requests.empty()) return module.makeSendData(pPort, pMethod, nStart);
    return BuildModuleRequest(pPort, pMethod, nStart, module.requests);
}

int CheckReadErrors(LOCAL_PORT_STRUCT* pPort, const GMPC_MODULE& module) {
    return module.pReadErrors != nullptr ? CheckModuleErrorReport(pPort, *module.pReadErrors) : PROTOCOL_DONE;
}

// Unlike the read check, which does nothing without a table, this one falls back to the GIPAM-2000
// reports.
int CheckAckErrors(LOCAL_PORT_STRUCT* pPort, const GMPC_MODULE& module) {
    return CheckModuleErrorReport(pPort, module.pAckErrors != nullptr ? *module.pAckErrors : kGipam2000Errors);
}

int RefuseSettingAddress(LOCAL_PORT_STRUCT* pPort, const SETTING_PAGE& page) {
    PlcScanSetErrorString(pPort, "Write Address Input Error. Address = 0 ~ %u", static_cast<unsigned>(page.dwMaxAddress));
    return PROTOCOL_ERROR;
}

void BuildPanelCommand(LOCAL_PORT_STRUCT* pPort, uint8_t cStation, std::span<const uint8_t> body) {
    uint8_t* q = pPort->sendBuf;
    BeginGmpcFrame(q, cStation);
    int k = GMPC_COMMAND_POS;
    for (uint8_t b : body) q[k++] = b;
    q[k] = InnerChecksum(q, GMPC_COMMAND_POS, k - 1);
    pPort->nSendLen = FinishGmpcFrame(q, k + 1);
}

int SendPanelCommand(LOCAL_PORT_STRUCT* pPort, uint8_t cStation, int bCommandCheck) {
    int nResult = SendAndAwait(pPort, GMPC_HEADER_LEN, EXCHANGE_CLEAR, WriteReplyWait(pPort, RecvPanelHeader));
    if (nResult != FRAME_COMPLETE) return nResult;
    return readCodeCheck(pPort, cStation, bCommandCheck);
}

int SendPanelWrite(LOCAL_PORT_STRUCT* pPort, uint8_t cStation) {
    int nResult = SendPanelCommand(pPort, cStation, 0);
    if (nResult != PROTOCOL_DONE) return nResult;
    uint8_t cCommand = ReceivedReply(pPort).At(GMPC_COMMAND_POS);
    if (cCommand == GMPC_ACK) return PROTOCOL_DONE;
    if (cCommand == PANEL_NAK) return writeErrorMessage(pPort);
    return PROTOCOL_BAD_REPLY;
}

int ReadSettingPanel(LOCAL_PORT_STRUCT* pPort, uint8_t cStation, int nPanel, const SETTING_PANELS& panels) {
    uint8_t body[3] = {CMD_READ_PAGE, static_cast<uint8_t>(nPanel), 0x00};
    BuildPanelCommand(pPort, cStation, std::span<const uint8_t>(body, panels.bRequestPad ? 3 : 2));
    const REPLY_WAIT wait {RecvPanelHeader, pPort->nMaxTimeOutRead, PortRecvArea(pPort)};
    for (int nResult = SendAndAwait(pPort, GMPC_HEADER_LEN, EXCHANGE_CLEAR, wait);; nResult = AwaitNext(pPort, wait)) {
        if (nResult != FRAME_COMPLETE) return nResult;
        nResult = readCodeCheck(pPort, cStation, 1);
        if (nResult != PROTOCOL_DONE) return nResult;
        if (ReceivedReply(pPort).At(5) == static_cast<uint8_t>(nPanel)) break;
        // The answer for another panel: dropped, listening goes on.
    }
    const SETTING_PAGE* pPage = FindSettingPage(panels.device, nPanel);
    if (pPage == nullptr) return PROTOCOL_BAD_REPLY;
    return FillSettingPage(pPort, *pPage);
}

int PatchSettingPanel(LOCAL_PORT_STRUCT* pPort, uint8_t cStation, int nPanel, const SETTING_PANELS& panels,
                      const SETTING_PAGE& page, uint32_t dwAddress, double dValue) {
    if (dwAddress > page.dwMaxAddress) return RefuseSettingAddress(pPort, page);
    int nResult = ReadSettingPanel(pPort, cStation, nPanel, panels);
    if (nResult != PROTOCOL_DONE) return nResult;
    SetSettingEntry(pPort, page, dwAddress, dValue);
    uint8_t* q = pPort->sendBuf;
    BeginGmpcFrame(q, cStation);
    q[GMPC_COMMAND_POS] = CMD_WRITE_PAGE;
    q[5] = static_cast<uint8_t>(nPanel);
    int k = PutSettingPage(pPort, page, q);
    q[k] = InnerChecksum(q, GMPC_COMMAND_POS, k - 1);
    pPort->nSendLen = FinishGmpcFrame(q, k + 1);
    return SendPanelWrite(pPort, cStation);
}
