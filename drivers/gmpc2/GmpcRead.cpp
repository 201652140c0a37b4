// The read cycle: the send phase builds and sends the kind's request; the
// receive phase collects the reply with start-code hunting and the header
// length, then runs the kind's checks in the link's order -- device error
// report, echo checks (a failing one discards the frame and keeps listening),
// checksum -- before the decoder stores anything.
#include "GmpcDecode.h"
#include "GmpcFrame.h"
#include "GmpcKinds.h"
#include "GmpcModule.h"
#include "GmpcPrivate.h"
#include "GmpcRequest.h"

int GmpcSendRequest(LOCAL_PORT_STRUCT* pPort, const READ_METHOD& method) {
    const GMPC_KIND& kind = method.Kind<GMPC_KIND>();
    SCAN_METHOD_STRUCT* pMethod = method.pMethod;
    BeginGmpcFrame(pPort->sendBuf, pMethod->wStation);
    int nEnd = BuildModuleSendData(pPort, pMethod, GMPC_COMMAND_POS, *kind.pModule);
    if (nEnd <= GMPC_COMMAND_POS || nEnd >= SEND_BUF_SIZE) {
        PlcScanSetErrorString(pPort, "GMPC-II request of kind %s does not fit its frame.", kind.sKind);
        return PROTOCOL_ERROR;
    }
    pPort->nSendLen = FinishGmpcFrame(pPort->sendBuf, nEnd);
    GmpcPrivate(pPort)->requestTimer.Reset();
    return StartExchange(pPort, GMPC_HEADER_LEN, EXCHANGE_CLEAR | EXCHANGE_READ_CYCLE);
}

int GmpcReceiveReply(LOCAL_PORT_STRUCT* pPort, const READ_METHOD& method) {
    const GMPC_MODULE& module = *method.Kind<GMPC_KIND>().pModule;
    TimeOutClass& requestTimer = GmpcPrivate(pPort)->requestTimer;
    for (;;) {
        // A line that babbles without pause: each dropped frame restarts the
        // read time-out, but not past twice the time-out since the request.
        if (requestTimer.IsTimeOut(2 * pPort->nMaxTimeOutRead)) return PROTOCOL_TIMEOUT;
        int nResult = CollectReadReply(pPort, RecvGmpcHeader);
        if (nResult != FRAME_COMPLETE) return nResult;
        ReplyView reply = ReceivedReply(pPort);
        if (reply.At(0) != GMPC_START1 || reply.At(1) != GMPC_START2) return PROTOCOL_BAD_REPLY;
        nResult = CheckReadErrors(pPort, module);
        if (nResult != PROTOCOL_DONE) return nResult;
        if (!module.checkEcho(pPort, method.pMethod)) {
            // Another station's frame, or an answer to another command: drop it, wait on.
            pPort->pTimeOut->Reset();
            pPort->nRecvLen = 0;
            continue;
        }
        if (!GmpcChecksumOk(reply, pPort->nRecvNeed)) return PROTOCOL_BAD_REPLY;
        return REPLY_CHECKED;
    }
}

int GmpcStoreReply(LOCAL_PORT_STRUCT* pPort, const READ_METHOD& method) {
    return DecodeLayouts(pPort, method.pMethod, *method.Kind<GMPC_KIND>().pModule->pLayouts);
}

void GmpcMethodCells(const void*, const SCAN_METHOD_STRUCT& method, const void* pKind, VxMethodCells& cells) {
    LayoutCells(method, *static_cast<const GMPC_KIND*>(pKind)->pModule->pLayouts, cells);
}
