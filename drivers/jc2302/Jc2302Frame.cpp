#include "Jc2302Frame.h"

namespace {

constexpr CODE_TEXT kErrorCodes[] = {
    {0x01, "Parity or Check Sum Error"},
    {0x10, "Command Code Error"},
    {0x11, "Communication Error"},
};

constexpr int LENGTH_POS = 4;

int AnnouncedLength(const ReplyView& header) { return header.At(LENGTH_POS) + FRAME_OVERHEAD; }

}  // namespace

uint8_t getBccData(const uint8_t* pBytes, int nCount) {
    uint8_t cBcc = 0;
    for (int k = 0; k < nCount; ++k) cBcc ^= pBytes[k];
    return cBcc;
}

void BuildRequest(LOCAL_PORT_STRUCT* pPort, uint8_t cStation, uint8_t cCommand, const uint8_t* pData, int nData) {
    uint8_t* p = pPort->sendBuf;
    p[0] = STX;
    p[1] = cStation;
    p[2] = HOST_ID;
    p[3] = cCommand;
    p[4] = static_cast<uint8_t>(nData);
    for (int k = 0; k < nData; ++k) p[DATA_POS + k] = pData[k];
    p[DATA_POS + nData] = getBccData(p + 1, nData + 4);
    p[DATA_POS + nData + 1] = ETX;
    pPort->nSendLen = nData + FRAME_OVERHEAD;
}

RecvStep RecvJc2302Frame(LOCAL_PORT_STRUCT* pPort, const ReplyView& held) {
    if (held.Size() <= 1 && held.At(0) != STX) {
        pPort->nRecvLen = 0;
        return RecvStep::More;
    }
    if (!HeldByHeader(pPort, held, FRAME_OVERHEAD, AnnouncedLength)) return RecvStep::More;
    // A frame whose last byte is not ETX goes on until one is.
    return held.At(held.Size() - 1) == ETX ? RecvStep::Complete : RecvStep::More;
}

int errorCodeShow(LOCAL_PORT_STRUCT* pPort, const ReplyView& reply) {
    uint8_t cCode = reply.At(DATA_POS);
    const char* sName = CodeText(kErrorCodes, cCode, nullptr);
    if (sName == nullptr) return PROTOCOL_DONE;
    PlcScanSetErrorString(pPort, "%s. Error Code = %02Xh", sName, cCode);
    return PROTOCOL_ERROR2;
}

int checkRecvCodeErrorSize(LOCAL_PORT_STRUCT* pPort, uint8_t cStation) {
    JC2302_PRIVATE_STRUCT* pPriv = Jc2302Private(pPort);
    ReplyView reply = Jc2302Reply(pPort, pPriv);
    int n = reply.Size();
    if (reply.At(2) != cStation || reply.At(3) != pPort->sendBuf[3]) return PROTOCOL_BAD_REPLY;
    uint8_t cGot = reply.At(n - 2);
    uint8_t cNeed = 0;
    for (int k = 1; k <= n - 3; ++k) cNeed ^= reply.At(k);
    if (cGot != cNeed) {
        PlcScanSetErrorString(pPort, "Received Check Sum Error. Recv Sum = %02Xh, Need Sum = %02Xh", cGot, cNeed);
        return PROTOCOL_ERROR2;
    }
    if (IsAccepted(*pPriv->pAccept, reply)) return PROTOCOL_DONE;
    return errorCodeShow(pPort, reply);
}
