#include "SatecRead.h"

#include "Exchange.h"

namespace {

// The kinds are resolved whenever the table changes, so an index of the table
// always has one; the lookup is only the guard of a table that could not be made.
const SatecKind& MethodKind(const SATEC_PRIVATE_STRUCT* pPriv, int nScanIndex, const SCAN_METHOD_STRUCT* pMethod) {
    if (nScanIndex >= 0 && static_cast<size_t>(nScanIndex) < pPriv->readKinds.size())
        return *pPriv->readKinds[static_cast<size_t>(nScanIndex)];
    return FindReadKind(pMethod->sDataType);
}

}  // namespace

int SatecRead(LOCAL_PORT_STRUCT* pPort, int nScanIndex) {
    const SATEC_PRIVATE_STRUCT* pPriv = SatecPrivate(pPort);
    SCAN_METHOD_STRUCT* pMethod = &pPort->pScanMethod[nScanIndex];
    const SatecKind& kind = MethodKind(pPriv, nScanIndex, pMethod);
    const SATEC_FORM& form = *pPriv->pForm;
    if (pPort->bRecvMode == 0) {
        uint16_t wSize = form.ClampReadSize(kind, static_cast<uint16_t>(pMethod->dwReadAddress), pMethod->wReadSize);
        // A lowered size stays lowered for all later polls and descriptions.
        pMethod->wReadSize = wSize;
        pPort->nSendLen = form.BuildRead(pPort, pMethod, kind, wSize);
        return StartExchange(pPort, form.ReadReplyNeed(wSize), EXCHANGE_CLEAR | EXCHANGE_READ_CYCLE);
    }
    int nResult = CollectReadReply(pPort, form.RecvRule);
    if (nResult != FRAME_COMPLETE) return nResult;
    ReplyView reply = ReceivedReply(pPort);
    nResult = form.CheckFrame(pPort, reply, pMethod->wStation);
    if (nResult == 0) nResult = form.CheckContent(pPort, reply, kind.wReadCode);
    return nResult != 0 ? nResult : form.Decode(pPort, pMethod, kind, reply);
}
