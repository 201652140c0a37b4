// The standard write exchange of the link and the device's negative
// acknowledgement texts, shared by the control writes and the device modules.
#include <strings.h>

#include "GmpcFrame.h"
#include "GmpcKinds.h"
#include "GmpcModule.h"
#include "Driver.h"
#include "GmpcWrite.h"

namespace {

constexpr int WRITE_FRAME_END = 8;  // command, d1, d2, inner checksum from byte 4

constexpr CODE_TEXT kNakTexts[] = {
    {1, "Command No Error. Error No = %02Xh"},
    {2, "Execution Status Error. Error No = %02Xh"},
    {3, "Data Error. Error No = %02Xh"},
    {4, "Data Range Mismatch. Error No = %02Xh"},
};
constexpr const char* kNakUnknown = "Unknown(New) Error. Error No = %02Xh";

}  // namespace

void makeWriteCommand(LOCAL_PORT_STRUCT* pPort, int nStation, uint8_t cCommand, uint8_t d1, uint8_t d2) {
    uint8_t* q = pPort->sendBuf;
    BeginGmpcFrame(q, nStation);
    q[4] = cCommand;
    q[5] = d1;
    q[6] = d2;
    q[7] = InnerChecksum(q, 4, 6);
    pPort->nSendLen = FinishGmpcFrame(q, WRITE_FRAME_END);
}

int sendWriteCommandAndReadAck(LOCAL_PORT_STRUCT* pPort, int nStation, uint8_t cCommand, uint8_t d1, uint8_t d2,
                               uint8_t cExpected, const char* sKind) {
    makeWriteCommand(pPort, nStation, cCommand, d1, d2);
    int nResult = SendAndAwait(pPort, GMPC_HEADER_LEN, EXCHANGE_CLEAR, WriteReplyWait(pPort, RecvGmpcHeader));
    if (nResult != FRAME_COMPLETE) return nResult;
    nResult = CheckAckErrors(pPort, *FindGmpcKind(sKind).pModule);
    if (nResult != PROTOCOL_DONE) return nResult;
    if (ReceivedReply(pPort).At(GMPC_COMMAND_POS) != cExpected) return PROTOCOL_BAD_REPLY;
    return readCodeCheck(pPort, static_cast<uint8_t>(nStation), 0);
}

int writeErrorMessage(LOCAL_PORT_STRUCT* pPort) {
    uint8_t cNumber = ReceivedReply(pPort).At(5);
    const char* sText = CodeText(kNakTexts, cNumber, kNakUnknown);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    PlcScanSetErrorString(pPort, sText, cNumber);
#pragma GCC diagnostic pop
    return PROTOCOL_ERROR2;
}
