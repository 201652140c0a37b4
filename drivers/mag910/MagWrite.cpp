/*
 * Makes the value text, sends it as one request and blocks until the answer is in or time runs
 * out. An unknown kind or a refused value returns before pReadCommand is cleared, so a waiting
 * read is not disturbed.
 */
#include "MagWrite.h"

#include "MagFrame.h"
#include "MagPrivate.h"
#include "MagTables.h"

int WriteData(LOCAL_PORT_STRUCT* pPort, int nStation, const char* sKind, double dValue) {
    MAG910_PRIVATE_STRUCT* pPriv = MagPrivate(pPort);
    const MAG910_COMMAND* pCmd = FindWriteCommand(sKind);
    if (pCmd == nullptr) {
        PlcScanSetErrorString(pPort, "%s", WriteCommandErrorText());
        return PROTOCOL_ERROR2;
    }
    const MAG910_COMMAND& cmd = *pCmd;
    char sValue[MAG_VALUE_ROOM];
    int nResult = cmd.WriteValue(pPort, cmd, sKind, dValue, sValue, sizeof sValue);
    if (nResult != 0) return nResult;

    pPriv->pReadCommand = nullptr;  // a read waiting for its reply loses it to this exchange
    BuildRequest(pPort, nStation, cmd.sEntry, sValue);
    TimeOutClass timer;
    StartExchange(pPort, MAG_RECV_NEED, EXCHANGE_CLEAR, &timer);
    // A result other than FRAME_COMPLETE goes back unchanged; checkErrorMessage sees complete
    // answers only.
    nResult = CollectReply(pPort, RecvMagReply, timer, pPort->nMaxTimeOutWrite, RecvWait::Poll);
    if (nResult != FRAME_COMPLETE) return nResult;
    return checkErrorMessage(pPort, static_cast<uint8_t>(nStation));
}
