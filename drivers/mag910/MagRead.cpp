#include "MagRead.h"

#include "MagDecode.h"
#include "MagFrame.h"
#include "MagTables.h"

int MagSendRequest(LOCAL_PORT_STRUCT* pPort, MAG910_PRIVATE_STRUCT* pPriv, SCAN_METHOD_STRUCT* pMethod) {
    int nIndex = FindReadCommand(pMethod->sDataType);
    pPriv->nCommand = nIndex;
    pPriv->nReadCommand = nIndex;
    BuildRequest(pPort, pMethod->wStation, kMagCommands[nIndex].sEntry, "?");
    return StartExchange(pPort, MAG_RECV_NEED, EXCHANGE_CLEAR | EXCHANGE_READ_CYCLE);
}

int MagReceive(LOCAL_PORT_STRUCT* pPort, MAG910_PRIVATE_STRUCT* pPriv, SCAN_METHOD_STRUCT* pMethod) {
    // A write since the request has cleared the line and taken its answer:
    // whatever comes now is not this read's reply.
    if (pPriv->nReadCommand < 0) return PROTOCOL_TIMEOUT;
    int nResult = CollectReadReply(pPort, RecvMagReply);
    if (nResult != FRAME_COMPLETE) return nResult;
    nResult = checkErrorMessage(pPort, static_cast<uint8_t>(pMethod->wStation));
    if (nResult != PROTOCOL_DONE) return nResult;
    return readDataToMemoryAll(pPort, pMethod);
}
