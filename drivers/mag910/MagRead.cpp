/*
 * Splits a scan method's read over separate calls: one sends the request and returns, later ones
 * collect the reply, check its station and store its values. pReadCommand in the port's private
 * state links the phases. Sending sets it, decoding takes the layout from it, and null ends the
 * read because a write has used the line.
 */
#include "MagRead.h"

#include "MagDecode.h"
#include "MagFrame.h"
#include "MagPrivate.h"
#include "MagTables.h"

namespace {

int SendRequest(LOCAL_PORT_STRUCT* pPort, MAG910_PRIVATE_STRUCT* pPriv, int nScanIndex, SCAN_METHOD_STRUCT* pMethod) {
    const MAG910_COMMAND& cmd = pPriv->readCommands.Of(pPort, nScanIndex);
    // Noted for the receive phase, which decodes by this row without looking the command up again.
    pPriv->pReadCommand = &cmd;
    BuildRequest(pPort, pMethod->wStation, cmd.sEntry, "?");
    return StartExchange(pPort, MAG_RECV_NEED, EXCHANGE_CLEAR | EXCHANGE_READ_CYCLE);
}

int Receive(LOCAL_PORT_STRUCT* pPort, MAG910_PRIVATE_STRUCT* pPriv, SCAN_METHOD_STRUCT* pMethod) {
    // A write since the request has cleared the line and taken its answer:
    // whatever comes now is not this read's reply.
    if (pPriv->pReadCommand == nullptr) return PROTOCOL_TIMEOUT;
    int nResult = CollectReadReply(pPort, RecvMagReply);
    if (nResult != FRAME_COMPLETE) return nResult;
    nResult = checkErrorMessage(pPort, static_cast<uint8_t>(pMethod->wStation));
    if (nResult != PROTOCOL_DONE) return nResult;
    // pRead can be dereferenced because FindReadCommand skips rows without a read layout, and its
    // fallback row RFL has one.
    return readDataToMemoryAll(pPort, pMethod, *pPriv->pReadCommand->pRead);
}

}  // namespace

void MagMethodsChanged(LOCAL_PORT_STRUCT* pPort) {
    MagPrivate(pPort)->readCommands.Resolve(pPort);
}

int MagRead(LOCAL_PORT_STRUCT* pPort, int nScanIndex) {
    MAG910_PRIVATE_STRUCT* pPriv = MagPrivate(pPort);
    SCAN_METHOD_STRUCT* pMethod = &pPort->pScanMethod[nScanIndex];
    if (pPort->bRecvMode == 0) return SendRequest(pPort, pPriv, nScanIndex, pMethod);
    return Receive(pPort, pPriv, pMethod);
}
