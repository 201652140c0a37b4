#include "SatecFrame.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Checksum.h"
#include "LinuxLib.h"
#include "SatecPrivate.h"
#include "SatecTables.h"

namespace {

constexpr uint8_t CR = 0x0D;
constexpr uint8_t LF = 0x0A;
constexpr int MODBUS_EXCEPTION_BIT = 0x80;

enum class RecvStep { More, Complete, Exception };

// Applies the completeness rule to the bytes received so far.
RecvStep TakeReceived(LOCAL_PORT_STRUCT* pPort, SATEC_PRIVATE_STRUCT* pPriv) {
    ReplyView reply = ReceivedReply(pPort);
    if (pPriv->bModbus) {
        if (pPort->nRecvLen > 4 && (reply.At(1) & MODBUS_EXCEPTION_BIT) != 0) return RecvStep::Exception;
        return pPort->nRecvLen >= pPort->nRecvNeed ? RecvStep::Complete : RecvStep::More;
    }
    if (pPort->nRecvLen < pPort->nRecvNeed) return RecvStep::More;
    if (pPriv->bLenKnown) return RecvStep::Complete;
    // The header's count gives the length of the rest of the frame.
    pPort->nRecvNeed = static_cast<int>(DecimalFieldValue(reply, 1, 3)) + 4;
    pPriv->bLenKnown = 1;
    return pPort->nRecvLen >= pPort->nRecvNeed ? RecvStep::Complete : RecvStep::More;
}

}  // namespace

bool ReplyView::CopyText(int nPos, int nCount, char* out, size_t nRoom) const {
    if (out == nullptr || nRoom == 0) return false;
    out[0] = '\0';
    if (!Has(nPos, nCount) || static_cast<size_t>(nCount) + 1 > nRoom) return false;
    memcpy(out, pBytes_ + nPos, static_cast<size_t>(nCount));
    out[nCount] = '\0';
    return true;
}

ReplyView ReceivedReply(const LOCAL_PORT_STRUCT* pPort) {
    int n = pPort->nRecvLen < RECV_BUF_SIZE ? pPort->nRecvLen : RECV_BUF_SIZE;
    return ReplyView(pPort->recvBuf, n);
}

int AsciiStation(int nStation) { return ((nStation % 100) + 100) % 100; }

uint8_t AsciiChecksumChar(const uint8_t* pBytes, int nCount) {
    uint16_t wSum = 0;
    for (int k = 0; k < nCount; ++k) wSum = static_cast<uint16_t>(wSum + (pBytes[k] - 34));
    return static_cast<uint8_t>(wSum % 92 + 34);
}

int BuildAsciiFrame(uint8_t* out, int nRoom, int nStation, uint8_t cCommand, const char* sData) {
    size_t nData = sData != nullptr ? strlen(sData) : 0;
    int n = static_cast<int>(nData) + 10;
    if (n > nRoom || n - 4 > 999) return 0;
    char sHead[8];
    FormatC(sHead, sizeof sHead, "!%03d%02d", n - 4, AsciiStation(nStation));
    memcpy(out, sHead, 6);
    out[6] = cCommand;
    if (nData > 0) memcpy(out + 7, sData, nData);
    out[n - 3] = AsciiChecksumChar(out + 1, n - 4);
    out[n - 2] = CR;
    out[n - 1] = LF;
    return n;
}

int BuildModbusFrame(uint8_t* out, uint8_t cSlave, uint8_t cFunction, uint16_t wFirst, uint16_t wSecond) {
    out[0] = cSlave;
    out[1] = cFunction;
    out[2] = static_cast<uint8_t>(wFirst >> 8);
    out[3] = static_cast<uint8_t>(wFirst);
    out[4] = static_cast<uint8_t>(wSecond >> 8);
    out[5] = static_cast<uint8_t>(wSecond);
    // The table CRC comes with its bytes exchanged: its high byte is sent first.
    uint16_t wCrc = GetCRC_16_15_2_1(out, 6);
    out[6] = static_cast<uint8_t>(wCrc >> 8);
    out[7] = static_cast<uint8_t>(wCrc);
    return 8;
}

long DecimalFieldValue(const ReplyView& view, int nPos, int nCount) {
    char sField[16];
    if (!view.CopyText(nPos, nCount, sField, sizeof sField)) return 0;
    return strtol(sField, nullptr, 10);
}

void StartReceive(LOCAL_PORT_STRUCT* pPort, SATEC_PRIVATE_STRUCT* pPriv, int nRecvNeed) {
    pPort->nRecvLen = 0;
    pPort->nRecvNeed = nRecvNeed;
    pPriv->bLenKnown = 0;
}

int ReceiveReply(LOCAL_PORT_STRUCT* pPort, SATEC_PRIVATE_STRUCT* pPriv, TimeOutClass& timer, int nLimit,
                 bool bKeepPolling) {
    for (;;) {
        if (timer.IsTimeOut(nLimit)) return PROTOCOL_TIMEOUT;
        if (pPort->nRecvLen < 0) pPort->nRecvLen = 0;
        if (pPort->nRecvLen > RECV_BUF_SIZE - 1) return PROTOCOL_RECV_OVERFLOW;
        int n = PlcDeviceReadContinue(pPort->Device.nDevice, pPort->recvBuf + pPort->nRecvLen, 1);
        if (n <= 0) {
            if (bKeepPolling) continue;
            return PROTOCOL_CONTINUE;
        }
        pPort->nRecvLen += 1;  // one byte was asked for, whatever the host claims
        switch (TakeReceived(pPort, pPriv)) {
            case RecvStep::More: break;
            case RecvStep::Exception:
                DisplayRecvCodeNextLine(pPort->nPort);
                return DisplayErrorCode(pPort, ReceivedReply(pPort).At(2));
            case RecvStep::Complete: DisplayRecvCodeNextLine(pPort->nPort); return SATEC_REPLY_COMPLETE;
        }
    }
}
