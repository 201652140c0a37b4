#include "Exchange.h"

#include "FramePort.h"

namespace {

// Counts one exchange on the line of a started port; the read cycle's request
// notes its number.
void CountExchange(LOCAL_PORT_STRUCT* pPort, bool bReadCycle) {
    FRAME_PORT* pFrame = FramePortOf(pPort);
    if (pFrame == nullptr) return;
    ++pFrame->nExchanges;
    if (bReadCycle) pFrame->nReadExchange = pFrame->nExchanges;
}

TimeOutClass& WriteTimerOf(LOCAL_PORT_STRUCT* pPort) {
    FRAME_PORT* pFrame = FramePortOf(pPort);
    return pFrame != nullptr ? pFrame->writeTimer : *pPort->pTimeOut;
}

}  // namespace

int StartExchange(LOCAL_PORT_STRUCT* pPort, int nRecvNeed, unsigned flags) {
    bool bReadCycle = (flags & EXCHANGE_READ_CYCLE) != 0;
    if (flags & EXCHANGE_CLEAR) PlcDeviceClear(pPort->Device.nDevice);
    PlcDeviceWriteContinue(pPort->Device.nDevice, pPort->sendBuf, pPort->nSendLen);
    CountExchange(pPort, bReadCycle);
    pPort->nRecvLen = 0;
    pPort->nRecvNeed = nRecvNeed;
    (bReadCycle ? *pPort->pTimeOut : WriteTimerOf(pPort)).Reset();
    DisplaySendCodeNextLine(pPort->nPort);
    if (bReadCycle) pPort->bRecvMode = 1;
    return PROTOCOL_CONTINUE;
}

void SendUnanswered(LOCAL_PORT_STRUCT* pPort) {
    PlcDeviceClear(pPort->Device.nDevice);
    PlcDeviceWriteContinue(pPort->Device.nDevice, pPort->sendBuf, pPort->nSendLen);
    CountExchange(pPort, false);
    DisplaySendCodeNextLine(pPort->nPort);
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

int SendAndAwait(LOCAL_PORT_STRUCT* pPort, int nRecvNeed, unsigned flags, const REPLY_WAIT& wait) {
    StartExchange(pPort, nRecvNeed, flags & ~EXCHANGE_READ_CYCLE);
    return CollectReply(pPort, wait.rule, WriteTimerOf(pPort), wait.nLimit, RecvWait::Poll, wait.area);
}

int AwaitNext(LOCAL_PORT_STRUCT* pPort, const REPLY_WAIT& wait) {
    TimeOutClass& timer = WriteTimerOf(pPort);
    timer.Reset();
    pPort->nRecvLen = 0;
    return CollectReply(pPort, wait.rule, timer, wait.nLimit, RecvWait::Poll, wait.area);
}

RecvStep RecvFixedLength(LOCAL_PORT_STRUCT* pPort, const ReplyView&) {
    return pPort->nRecvLen >= pPort->nRecvNeed ? RecvStep::Complete : RecvStep::More;
}
