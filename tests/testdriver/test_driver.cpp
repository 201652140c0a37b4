// A small driver for exercising the frame: it asks station S for N bytes with
// the request 'Q' S N and takes the reply S d1 .. dN, storing d1 .. dN through
// the method-typed store from the method's buffer address.  Writes send
// 'W' S address value and need no answer.  A read of station 254 stands for a
// plug-in stuck in one call: it sleeps N seconds, then reports a time-out.
#include <cstdio>
#include <cstring>

#include "Driver.h"
#include "Exchange.h"
#include "LinuxLib.h"

#ifndef VX_TEST_TITLE
#define VX_TEST_TITLE "Test Driver"
#endif

namespace {
struct TestPrivate {
    int nReads;
};

constexpr int STUCK_STATION = 254;


int Count(const SCAN_METHOD_STRUCT* pMethod) { return pMethod->wReadSize > 200 ? 200 : pMethod->wReadSize; }

int SendRequest(LOCAL_PORT_STRUCT* pPort, const READ_METHOD& method) {
    const SCAN_METHOD_STRUCT* pMethod = method.pMethod;
    if (pMethod->wStation == STUCK_STATION) {
        Sleep(1000 * pMethod->wReadSize);
        return PROTOCOL_TIMEOUT;
    }
    pPort->sendBuf[0] = 'Q';
    pPort->sendBuf[1] = static_cast<uint8_t>(pMethod->wStation);
    pPort->sendBuf[2] = static_cast<uint8_t>(Count(pMethod));
    pPort->nSendLen = 3;
    return StartExchange(pPort, Count(pMethod) + 1, EXCHANGE_CLEAR | EXCHANGE_READ_CYCLE);
}

int ReceiveReply(LOCAL_PORT_STRUCT* pPort, const READ_METHOD& method) {
    const SCAN_METHOD_STRUCT* pMethod = method.pMethod;
    if (pMethod->wStation == STUCK_STATION) {
        Sleep(1000 * pMethod->wReadSize);
        return PROTOCOL_TIMEOUT;
    }
    int nResult = CollectReadReply(pPort, RecvFixedLength);
    if (nResult != FRAME_COMPLETE) return nResult;
    ReplyView reply = ReceivedReply(pPort);
    if (reply.At(0) != static_cast<uint8_t>(pMethod->wStation)) {
        PlcScanSetErrorString(pPort, "Station %d answered, want %d.", reply.At(0), pMethod->wStation);
        return PROTOCOL_ERROR;
    }
    return REPLY_CHECKED;
}

int StoreReply(LOCAL_PORT_STRUCT* pPort, const READ_METHOD& method) {
    const SCAN_METHOD_STRUCT* pMethod = method.pMethod;
    ReplyView reply = ReceivedReply(pPort);
    for (int j = 0; j < Count(pMethod); ++j)
        PokeValue(pPort, pMethod, static_cast<uint16_t>(pMethod->wBufAddress + j), reply.At(1 + j));
    StateOf<TestPrivate>(pPort)->nReads++;
    return PROTOCOL_DONE;
}

int WriteWord(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, double dValue, const char*, uint16_t) {
    pPort->sendBuf[0] = 'W';
    pPort->sendBuf[1] = static_cast<uint8_t>(nStation);
    pPort->sendBuf[2] = static_cast<uint8_t>(dwAddress);
    pPort->sendBuf[3] = static_cast<uint8_t>(TruncToInt64(dValue));
    pPort->nSendLen = 4;
    PlcDeviceWriteContinue(pPort->Device.nDevice, pPort->sendBuf, pPort->nSendLen);
    DisplaySendCodeNextLine(pPort->nPort);
    return PROTOCOL_DONE;
}

int WriteBit(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, uint16_t wValue, const char*, uint16_t) {
    return WriteWord(pPort, nStation, dwAddress, wValue ? 1.0 : 0.0, "", 0);
}

constexpr DESCRIBE_COLUMN kColumns[] = {
    {"Station", 0, 0, MethodField::StationName},
    {"Size", 12, 12, MethodField::ReadSize},
};

}  // namespace

const DRIVER_RECORD kDriver = {
    .sTitle = VX_TEST_TITLE,
    .sName = VX_TEST_TITLE,
    .forms = {},
    .pOtherForm = nullptr,
    .NewState = NewStateOf<TestPrivate>,
    .DeleteState = DeleteStateOf<TestPrivate>,
    .Started = nullptr,
    .FindKind = nullptr,
    .SendRequest = SendRequest,
    .bReceiveWithRequest = false,
    .ReceiveReply = ReceiveReply,
    .StoreReply = StoreReply,
    // Its writes expect no answer and start no exchange: a read is never taken over.
    .takeover = {PROTOCOL_TIMEOUT, TakeoverEnd::AtOnce},
    .WriteBit = WriteBit,
    .WriteWord = WriteWord,
    .WriteBlock = nullptr,
    .WriteAddress = nullptr,
    .bBitLevel = false,
    .MethodCells = nullptr,
    .describe = {kColumns, 0},
};
