#include "Jc2302Read.h"

#include "Jc2302Decode.h"
#include "Jc2302Frame.h"

int Jc2302SendRequest(LOCAL_PORT_STRUCT* pPort, const READ_METHOD& method) {
    JC2302_PRIVATE_STRUCT* pPriv = Jc2302Private(pPort);
    const JcReadKind& kind = method.Kind<JcReadKind>();
    uint8_t cCommand = kind.*(pPriv->pForm->pReadCommand);
    BuildRequest(pPort, static_cast<uint8_t>(method.pMethod->wStation), cCommand, kind.requestData, kind.nRequestData);
    pPriv->pReadKind = &kind;
    pPriv->pAccept = &(kind.*(pPriv->pForm->pReadAccept));
    return StartExchange(pPort, REQUEST_RECV_NEED, EXCHANGE_READ_CYCLE);
}

int Jc2302ReceiveReply(LOCAL_PORT_STRUCT* pPort, const READ_METHOD& method) {
    int nResult = CollectReadReply(pPort, RecvJc2302Frame, Jc2302RecvArea(Jc2302Private(pPort)));
    if (nResult != FRAME_COMPLETE) return nResult;
    nResult = checkRecvCodeErrorSize(pPort, static_cast<uint8_t>(method.pMethod->wStation));
    return nResult != PROTOCOL_DONE ? nResult : REPLY_CHECKED;
}

int Jc2302StoreReply(LOCAL_PORT_STRUCT* pPort, const READ_METHOD& method) {
    JC2302_PRIVATE_STRUCT* pPriv = Jc2302Private(pPort);
    return readDataToMemory(pPort, method.pMethod, pPriv->pReadKind->layout, Jc2302Reply(pPort, pPriv));
}

void Jc2302MethodCells(const void*, const SCAN_METHOD_STRUCT& method, const void* pKind, VxMethodCells& cells) {
    const JcReadKind& kind = *static_cast<const JcReadKind*>(pKind);
    AddCells(cells, MethodBuffer(&method), method.wBufAddress, static_cast<uint32_t>(MostValues(kind.layout)), true);
}
