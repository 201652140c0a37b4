#include "MagRead.h"

#include "MagDecode.h"
#include "MagFrame.h"
#include "MagPrivate.h"
#include "MagTables.h"

int MagSendRequest(LOCAL_PORT_STRUCT* pPort, const READ_METHOD& method) {
    const MAG910_COMMAND& cmd = method.Kind<MAG910_COMMAND>();
    MagPrivate(pPort)->pReadCommand = &cmd;
    BuildRequest(pPort, method.pMethod->wStation, cmd.sEntry, "?");
    return StartExchange(pPort, MAG_RECV_NEED, EXCHANGE_CLEAR | EXCHANGE_READ_CYCLE);
}

int MagReceiveReply(LOCAL_PORT_STRUCT* pPort, const READ_METHOD& method) {
    // No request has gone out since the port started: nothing to wait for.
    if (MagPrivate(pPort)->pReadCommand == nullptr) return PROTOCOL_TIMEOUT;
    int nResult = CollectReadReply(pPort, RecvMagReply);
    if (nResult != FRAME_COMPLETE) return nResult;
    nResult = checkErrorMessage(pPort, static_cast<uint8_t>(method.pMethod->wStation));
    return nResult != PROTOCOL_DONE ? nResult : REPLY_CHECKED;
}

int MagStoreReply(LOCAL_PORT_STRUCT* pPort, const READ_METHOD& method) {
    return readDataToMemoryAll(pPort, method.pMethod, *MagPrivate(pPort)->pReadCommand->pRead);
}

void MagMethodCells(const void*, const SCAN_METHOD_STRUCT& method, const void* pKind, VxMethodCells& cells) {
    LayoutCells(*static_cast<const MAG910_COMMAND*>(pKind)->pRead, method.wBufAddress, cells);
}
