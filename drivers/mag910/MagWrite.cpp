#include "MagWrite.h"

#include "MagFrame.h"
#include "MagTables.h"

int WriteData(LOCAL_PORT_STRUCT* pPort, int nStation, const char* sKind, double dValue) {
    const MAG910_COMMAND* pCmd = FindWriteCommand(sKind);
    if (pCmd == nullptr) {
        PlcScanSetErrorString(pPort, "%s", WriteCommandErrorText());
        return PROTOCOL_ERROR2;
    }
    const MAG910_COMMAND& cmd = *pCmd;
    char sValue[MAG_VALUE_ROOM];
    int nResult = cmd.WriteValue(pPort, cmd, sKind, dValue, sValue, sizeof sValue);
    if (nResult != 0) return nResult;

    BuildRequest(pPort, nStation, cmd.sEntry, sValue);
    nResult = SendAndAwait(pPort, MAG_RECV_NEED, EXCHANGE_CLEAR, WriteReplyWait(pPort, RecvMagReply));
    if (nResult != FRAME_COMPLETE) return nResult;
    return checkErrorMessage(pPort, static_cast<uint8_t>(nStation));
}
