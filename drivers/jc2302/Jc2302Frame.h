// The controller's frame: STX, destination, source, command, N, N data bytes,
// the XOR block check over bytes 1 .. N + 4, ETX.  Building, receiving and
// checking a reply; used by the reads and the writes alike.
#pragma once

#include <cstdint>

#include "Exchange.h"
#include "Jc2302Private.h"
#include "ReplyView.h"
#include "dll_lib.h"

constexpr uint8_t STX = 0x02;
constexpr uint8_t ETX = 0x03;
constexpr uint8_t HOST_ID = 0xFB;  // the source of every request
constexpr int FRAME_OVERHEAD = 7;  // STX, destination, source, command, N, BCC, ETX
constexpr int DATA_POS = 5;
constexpr int MOST_DATA = 255;     // N is one byte

uint8_t getBccData(const uint8_t* pBytes, int nCount);

// Builds the request into sendBuf and sets nSendLen.  nData is at most 64.
void BuildRequest(LOCAL_PORT_STRUCT* pPort, uint8_t cStation, uint8_t cCommand, const uint8_t* pData, int nData);

// Every request, read or write, goes out without clearing the line first:
// the controller's pending input is not discarded.
constexpr int REQUEST_RECV_NEED = FRAME_OVERHEAD;

// Completeness rule: drops a first byte that is not STX, takes the length from
// byte 4, and holds a frame once that many bytes are in and the last one is ETX.
RecvStep RecvJc2302Frame(LOCAL_PORT_STRUCT* pPort, const ReplyView& held);

inline RECV_AREA Jc2302RecvArea(JC2302_PRIVATE_STRUCT* pPriv) { return RECV_AREA {pPriv->recvData, JC_RECV_SIZE}; }
// A write's answer: collected like a read's reply, against nMaxTimeOutWrite.
inline REPLY_WAIT Jc2302WriteWait(LOCAL_PORT_STRUCT* pPort, JC2302_PRIVATE_STRUCT* pPriv) {
    return REPLY_WAIT {RecvJc2302Frame, pPort->nMaxTimeOutWrite, Jc2302RecvArea(pPriv)};
}
inline ReplyView Jc2302Reply(LOCAL_PORT_STRUCT* pPort, JC2302_PRIVATE_STRUCT* pPriv) {
    return ReceivedReply(pPort, pPriv->recvData, JC_RECV_SIZE);
}

// Station and command echo (1000), block check (2007), then acceptance by the
// rule of the request last sent (pAccept); a reply not accepted goes to errorCodeShow.
int checkRecvCodeErrorSize(LOCAL_PORT_STRUCT* pPort, uint8_t cStation);
// The controller's error code in reply byte 5 as a text, 2007; 1 for a byte
// that is no error code.
int errorCodeShow(LOCAL_PORT_STRUCT* pPort, const ReplyView& reply);
