#include "Exchange.h"

int StartExchange(LOCAL_PORT_STRUCT* pPort, int nRecvNeed, unsigned flags, TimeOutClass* pTimer) {
    if (flags & EXCHANGE_CLEAR) PlcDeviceClear(pPort->Device.nDevice);
    PlcDeviceWriteContinue(pPort->Device.nDevice, pPort->sendBuf, pPort->nSendLen);
    pPort->nRecvLen = 0;
    pPort->nRecvNeed = nRecvNeed;
    (pTimer != nullptr ? pTimer : pPort->pTimeOut)->Reset();
    DisplaySendCodeNextLine(pPort->nPort);
    if (flags & EXCHANGE_READ_CYCLE) pPort->bRecvMode = 1;
    return PROTOCOL_CONTINUE;
}

int CollectReply(LOCAL_PORT_STRUCT* pPort, RecvRuleFn rule, TimeOutClass& timer, int nLimit, RecvWait wait,
                 RECV_AREA area) {
    for (;;) {
        if (timer.IsTimeOut(nLimit)) return PROTOCOL_TIMEOUT;
        if (pPort->nRecvLen < 0) pPort->nRecvLen = 0;
        if (pPort->nRecvLen > area.nSize - 1) return PROTOCOL_RECV_OVERFLOW;
        int n = PlcDeviceReadContinue(pPort->Device.nDevice, area.pBuf + pPort->nRecvLen, 1);
        if (n <= 0) {
            if (wait == RecvWait::Poll) continue;
            return PROTOCOL_CONTINUE;
        }
        pPort->nRecvLen += 1;  // one byte was asked for, whatever the host claims
        if (rule(pPort, ReplyView(area.pBuf, pPort->nRecvLen)) == RecvStep::Complete) {
            DisplayRecvCodeNextLine(pPort->nPort);
            return FRAME_COMPLETE;
        }
    }
}

RecvStep RecvFixedLength(LOCAL_PORT_STRUCT* pPort, const ReplyView&) {
    return pPort->nRecvLen >= pPort->nRecvNeed ? RecvStep::Complete : RecvStep::More;
}
