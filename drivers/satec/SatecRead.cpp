#include "SatecRead.h"

#include "Exchange.h"

int SatecRead(LOCAL_PORT_STRUCT* pPort, int nScanIndex) {
    const SATEC_PRIVATE_STRUCT* pPriv = SatecPrivate(pPort);
    SCAN_METHOD_STRUCT* pMethod = &pPort->pScanMethod[nScanIndex];
    const SatecKind& kind = pPriv->readKinds.Of(pPort, nScanIndex);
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
