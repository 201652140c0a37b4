#include "Jc2302Read.h"

#include "Jc2302Decode.h"
#include "Jc2302Frame.h"

namespace {

void SendRead(LOCAL_PORT_STRUCT* pPort, JC2302_PRIVATE_STRUCT* pPriv, int nScanIndex,
              const SCAN_METHOD_STRUCT* pMethod) {
    const JcReadKind& kind = pPriv->readKinds.Of(pPort, nScanIndex);
    uint8_t cCommand = kind.*(pPriv->pForm->pReadCommand);
    BuildRequest(pPort, static_cast<uint8_t>(pMethod->wStation), cCommand, kind.requestData, kind.nRequestData);
    StartRequest(pPort, pPriv, &kind, kind.*(pPriv->pForm->pReadAccept), EXCHANGE_READ_CYCLE);
}

}  // namespace

void Jc2302MethodsChanged(LOCAL_PORT_STRUCT* pPort) {
    Jc2302Private(pPort)->readKinds.Resolve(pPort);
}

int Jc2302Read(LOCAL_PORT_STRUCT* pPort, int nScanIndex) {
    JC2302_PRIVATE_STRUCT* pPriv = Jc2302Private(pPort);
    const SCAN_METHOD_STRUCT* pMethod = &pPort->pScanMethod[nScanIndex];
    if (pPort->bRecvMode == 0) SendRead(pPort, pPriv, nScanIndex, pMethod);
    int nResult = CollectReply(pPort, RecvJc2302Frame, *pPort->pTimeOut, pPort->nMaxTimeOutRead, RecvWait::Return,
                               Jc2302RecvArea(pPriv));
    if (nResult != FRAME_COMPLETE) return nResult;
    nResult = checkRecvCodeErrorSize(pPort, static_cast<uint8_t>(pMethod->wStation));
    if (nResult != PROTOCOL_DONE) return nResult;
    // A write issued while this read waited took the exchange over: its answer
    // holds nothing of this read.
    if (pPriv->pReadKind == nullptr) return PROTOCOL_BAD_REPLY;
    return readDataToMemory(pPort, pMethod, pPriv->pReadKind->layout, Jc2302Reply(pPort, pPriv));
}
