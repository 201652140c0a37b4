// A small driver for exercising the frame: it asks station S for N bytes with
// the request 'Q' S N and takes the reply S d1 .. dN, storing d1 .. dN through
// the method-typed store from the method's buffer address.  Writes send
// 'W' S address value and need no answer.
#include <cstdio>
#include <cstring>

#include "Exchange.h"
#include "dll_lib.h"

#ifndef VX_TEST_TITLE
#define VX_TEST_TITLE "Test Driver"
#endif

namespace {
struct TestPrivate {
    int nReads;
};
}  // namespace

int ProcProtocolInit(void*, LOCAL_PORT_STRUCT* pPort) {
    pPort->pDriverData = new TestPrivate {};
    return 1;
}

void ProcProtocolUnInit(LOCAL_PORT_STRUCT* pPort) {
    delete static_cast<TestPrivate*>(pPort->pDriverData);
    pPort->pDriverData = nullptr;
}

void ProcProtocolGetDriverTitle(char* sTitle) { strcpy(sTitle, VX_TEST_TITLE); }

int ProcProtocolRead(LOCAL_PORT_STRUCT* pPort, int nScanIndex) {
    SCAN_METHOD_STRUCT* pMethod = &pPort->pScanMethod[nScanIndex];
    int nCount = pMethod->wReadSize > 200 ? 200 : pMethod->wReadSize;
    if (pPort->bRecvMode == 0) {
        pPort->sendBuf[0] = 'Q';
        pPort->sendBuf[1] = static_cast<uint8_t>(pMethod->wStation);
        pPort->sendBuf[2] = static_cast<uint8_t>(nCount);
        pPort->nSendLen = 3;
        return StartExchange(pPort, nCount + 1, EXCHANGE_CLEAR | EXCHANGE_READ_CYCLE);
    }
    int nResult = CollectReadReply(pPort, RecvFixedLength);
    if (nResult != FRAME_COMPLETE) return nResult;
    ReplyView reply = ReceivedReply(pPort);
    if (reply.At(0) != static_cast<uint8_t>(pMethod->wStation)) {
        PlcScanSetErrorString(pPort, "Station %d answered, want %d.", reply.At(0), pMethod->wStation);
        return PROTOCOL_ERROR;
    }
    for (int j = 0; j < nCount; ++j)
        PokeValue(pPort, pMethod, static_cast<uint16_t>(pMethod->wBufAddress + j), reply.At(1 + j));
    static_cast<TestPrivate*>(pPort->pDriverData)->nReads++;
    return PROTOCOL_DONE;
}

int ProcProtocolWriteBit(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, uint16_t wValue, const char*,
                         uint16_t, const char*) {
    return ProcProtocolWriteWord(pPort, nStation, dwAddress, wValue ? 1.0 : 0.0, "", 0, "");
}

int ProcProtocolWriteWord(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, double dValue, const char*,
                          uint16_t, const char*) {
    pPort->sendBuf[0] = 'W';
    pPort->sendBuf[1] = static_cast<uint8_t>(nStation);
    pPort->sendBuf[2] = static_cast<uint8_t>(dwAddress);
    pPort->sendBuf[3] = static_cast<uint8_t>(TruncToInt64(dValue));
    pPort->nSendLen = 4;
    PlcDeviceWriteContinue(pPort->Device.nDevice, pPort->sendBuf, pPort->nSendLen);
    DisplaySendCodeNextLine(pPort->nPort);
    return PROTOCOL_DONE;
}

void ProcProtocolDrawMethodTitle(HdcClass* hdc, int x, int y) {
    tagTEXTMETRICA tm {};
    GetTextMetrics(hdc, &tm);
    int u = static_cast<int>((tm.tmHeight + tm.tmExternalLeading) / 2);
    tagRECT r {x, y, x + 12 * u, y + tm.tmHeight};
    DrawText(hdc, "Station", -1, &r, 1);
    r.left = r.right;
    r.right += 10 * u;
    DrawText(hdc, "Size", -1, &r, 0);
}

void ProcProtocolDrawMethod(LOCAL_PORT_STRUCT*, HdcClass* hdc, int x, int y, SCAN_METHOD_STRUCT* pMethod) {
    tagTEXTMETRICA tm {};
    GetTextMetrics(hdc, &tm);
    int u = static_cast<int>((tm.tmHeight + tm.tmExternalLeading) / 2);
    char s[80];
    tagRECT r {x, y, x + 12 * u, y + tm.tmHeight};
    snprintf(s, sizeof s, "%s", pMethod->sStationName);
    DrawText(hdc, s, static_cast<int>(strlen(s)), &r, 1);
    r.left = r.right;
    r.right += 10 * u;
    snprintf(s, sizeof s, "%3d", pMethod->wReadSize);
    DrawText(hdc, s, static_cast<int>(strlen(s)), &r, 0);
}
