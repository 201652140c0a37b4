#include "SatecRead.h"

#include "Exchange.h"
#include "SatecPrivate.h"

namespace {

// The method's read size within the kind's block from its read address.
uint16_t SizeInBlock(const SATEC_FORM& form, const SatecKind& kind, const SCAN_METHOD_STRUCT& method) {
    return form.ClampReadSize(kind, static_cast<uint16_t>(method.dwReadAddress), method.wReadSize);
}

}  // namespace

int SatecSendRequest(LOCAL_PORT_STRUCT* pPort, const READ_METHOD& method) {
    const SATEC_FORM& form = *SatecPrivate(pPort)->pForm;
    const SatecKind& kind = method.Kind<SatecKind>();
    SCAN_METHOD_STRUCT* pMethod = method.pMethod;
    uint16_t wSize = SizeInBlock(form, kind, *pMethod);
    // A lowered size stays lowered for all later polls and descriptions.
    pMethod->wReadSize = wSize;
    pPort->nSendLen = form.BuildRead(pPort, pMethod, kind, wSize);
    return StartExchange(pPort, form.ReadReplyNeed(wSize), EXCHANGE_CLEAR | EXCHANGE_READ_CYCLE);
}

int SatecReceiveReply(LOCAL_PORT_STRUCT* pPort, const READ_METHOD& method) {
    const SATEC_FORM& form = *SatecPrivate(pPort)->pForm;
    int nResult = CollectReadReply(pPort, form.RecvRule);
    if (nResult != FRAME_COMPLETE) return nResult;
    ReplyView reply = ReceivedReply(pPort);
    nResult = form.CheckFrame(pPort, reply, method.pMethod->wStation);
    if (nResult == 0) nResult = form.CheckContent(pPort, reply, method.Kind<SatecKind>().wReadCode);
    return nResult != 0 ? nResult : REPLY_CHECKED;
}

int SatecStoreReply(LOCAL_PORT_STRUCT* pPort, const READ_METHOD& method) {
    const SATEC_FORM& form = *SatecPrivate(pPort)->pForm;
    return form.Decode(pPort, method.pMethod, method.Kind<SatecKind>(), ReceivedReply(pPort));
}

void SatecMethodCells(const void* pForm, const SCAN_METHOD_STRUCT& method, const void* pKind, VxMethodCells& cells) {
    const SATEC_FORM& form = *static_cast<const SATEC_FORM*>(pForm);
    const SatecKind& kind = *static_cast<const SatecKind*>(pKind);
    form.Cells(method, kind, SizeInBlock(form, kind, method), cells);
}
