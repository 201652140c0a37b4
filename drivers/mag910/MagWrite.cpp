#include "MagWrite.h"

#include "MagFrame.h"
#include "MagPrivate.h"
#include "MagTables.h"

int WriteData(LOCAL_PORT_STRUCT* pPort, int nStation, const char* sKind, double dValue) {
    MAG910_PRIVATE_STRUCT* pPriv = MagPrivate(pPort);
    int nIndex = FindWriteCommand(sKind);
    if (nIndex < 0) {
        pPriv->nCommand = MAG_WRITE_REFUSED;
        PlcScanSetErrorString(pPort, "%s", WriteCommandErrorText());
        return PROTOCOL_ERROR2;
    }
    const MAG910_COMMAND& cmd = kMagCommands[nIndex];
    char sValue[MAG_VALUE_ROOM];
    int nResult = cmd.WriteValue(pPort, cmd, sKind, dValue, sValue, sizeof sValue);
    if (nResult != 0) return nResult;

    pPriv->nCommand = nIndex;
    pPriv->nReadCommand = -1;  // a read waiting for its reply loses it to this exchange
    BuildRequest(pPort, nStation, cmd.sEntry, sValue);
    TimeOutClass timer;
    StartExchange(pPort, MAG_RECV_NEED, EXCHANGE_CLEAR, &timer);
    nResult = CollectReply(pPort, RecvMagReply, timer, pPort->nMaxTimeOutWrite, RecvWait::Poll);
    if (nResult != FRAME_COMPLETE) return nResult;
    return checkErrorMessage(pPort, static_cast<uint8_t>(nStation));
}
