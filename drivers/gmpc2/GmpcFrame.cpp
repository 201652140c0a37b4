/*
 * Builds, receives and checks the GMPC-II link frame. A sender calls BeginGmpcFrame, fills in
 * command and data from byte 4 and then closes with FinishGmpcFrame, which needs those bytes to be
 * final. On the way back the receive rules trim pPort->nRecvLen until the start codes lead, then
 * compare what is held with nRecvNeed. readCodeCheck takes a complete frame, compares it with the
 * request still in sendBuf and leaves an error text on the port.
 */
#include "GmpcFrame.h"

#include <cstring>

#include "Checksum.h"
#include "Driver.h"

void BeginGmpcFrame(uint8_t* pFrame, int nStation) {
    pFrame[0] = GMPC_START1;
    pFrame[1] = GMPC_START2;
    pFrame[2] = static_cast<uint8_t>(nStation);
}

// The length goes in before the sum because byte 3 is covered by it. With a command and two data
// bytes in 4 to 6, nEnd is 7: L becomes 3, the sum covers bytes 2 to 6 and lands in byte 7, and
// the result is 8.
int FinishGmpcFrame(uint8_t* pFrame, int nEnd) {
    pFrame[3] = static_cast<uint8_t>(nEnd - GMPC_COMMAND_POS);
    pFrame[nEnd] = GetCRC_SUM8(pFrame + 2, nEnd - 2);
    return nEnd + 1;
}

uint8_t InnerChecksum(const uint8_t* pFrame, int nFirst, int nLast) {
    return GetCRC_SUM8(pFrame + nFirst, nLast - nFirst + 1);
}

// With three or more bytes held no test applies, because the first two were settled as they
// arrived; this relies on a call after each received byte.
ReplyView checkStartCode(LOCAL_PORT_STRUCT* pPort, const ReplyView& held) {
    if (held.Size() == 1) {
        if (held.At(0) != GMPC_START1) pPort->nRecvLen = 0;
    } else if (held.Size() == 2) {
        if (held.At(0) != GMPC_START1) pPort->nRecvLen = 0;
        else if (held.At(1) == GMPC_START2) return held;
        else if (held.At(1) == GMPC_START1)
            pPort->nRecvLen = 1;  // the second FFh becomes the first start code (byte 0 is FFh already)
        else
            pPort->nRecvLen = 0;
    }
    return held.Prefix(pPort->nRecvLen);
}

namespace {

int AnnouncedLength(const ReplyView& header) { return header.At(3) + GMPC_FRAME_EXTRA; }

}  // namespace

// The header is judged on the kept bytes, not on held, so bytes the hunt has just dropped cannot
// count towards the four.
RecvStep RecvGmpcHeader(LOCAL_PORT_STRUCT* pPort, const ReplyView& held) {
    ReplyView kept = checkStartCode(pPort, held);
    return HeldByHeader(pPort, kept, GMPC_HEADER_LEN, AnnouncedLength) ? RecvStep::Complete : RecvStep::More;
}

RecvStep RecvGmpcFixed(LOCAL_PORT_STRUCT* pPort, const ReplyView& held) {
    return checkStartCode(pPort, held).Size() >= pPort->nRecvNeed ? RecvStep::Complete : RecvStep::More;
}

// The size guard keeps the byte count nNeed - 3 from going negative. For nNeed = 8 the sum runs
// over the five bytes 2 to 6 and is compared with byte 7.
bool GmpcChecksumOk(const ReplyView& reply, int nNeed) {
    if (nNeed < 3 || !reply.Has(0, nNeed)) return false;
    return reply.At(nNeed - 1) == GetCRC_SUM8(reply.Bytes() + 2, nNeed - 3);
}

int readCodeCheck(LOCAL_PORT_STRUCT* pPort, uint8_t cStation, int bCommandCheck) {
    ReplyView reply = ReceivedReply(pPort);
    if (reply.At(0) != GMPC_START1) {
        PlcScanSetErrorString(pPort, "Start Byte Code Error. Need = FFh, Received = %02Xh", reply.At(0));
        return PROTOCOL_ERROR2;
    }
    if (reply.At(1) != GMPC_START2) {
        PlcScanSetErrorString(pPort, "Second Byte Code Error. Need = 00h, Received = %02Xh", reply.At(1));
        return PROTOCOL_ERROR2;
    }
    if (reply.At(2) != cStation) {
        PlcScanSetErrorString(pPort, "Received Station No Error. Need = %02Xh, Received = %02Xh", cStation,
                              reply.At(2));
        return PROTOCOL_ERROR2;
    }
    // The high nibble may differ: a request 13h accepts a reply 53h but not 54h.
    if (bCommandCheck && (reply.At(GMPC_COMMAND_POS) & 0x0F) != (pPort->sendBuf[GMPC_COMMAND_POS] & 0x0F)) {
        PlcScanSetErrorString(pPort, "Received Command No Error. Need = %02Xh, Received = %02Xh",
                              pPort->sendBuf[GMPC_COMMAND_POS], reply.At(GMPC_COMMAND_POS));
        return PROTOCOL_ERROR2;
    }
    // The sum spans the received size while the byte compared sits at nRecvNeed - 1, so the reply
    // must hold exactly nRecvNeed bytes for the two to belong together.
    int nSumCount = reply.Size() - 3;
    uint8_t cSum = nSumCount > 0 ? GetCRC_SUM8(reply.Bytes() + 2, nSumCount) : 0;
    uint8_t cGot = reply.At(pPort->nRecvNeed - 1);
    if (cGot != cSum) {
        PlcScanSetErrorString(pPort, "Received Crc Error. Need = %02Xh, Received = %02Xh", cSum, cGot);
        return PROTOCOL_ERROR2;
    }
    return PROTOCOL_DONE;
}

// Six pairs fill bytes 4 to 15 and so end just before the error ID at byte 16.
bool IsErrorReport(const ReplyView& reply, int nPairs) {
    if (reply.Size() != GMPC_REPORT_LEN) return false;
    for (int k = 0; k < nPairs; ++k)
        if (reply.At(4 + 2 * k) != 0xAA || reply.At(5 + 2 * k) != 0x55) return false;
    return true;
}

// The bytes are widened before shifting and the bit pattern is copied, not converted: 3Fh 80h 00h
// 00h gives 1.0.
float BufToFloatData(const uint8_t* pBytes) {
    uint32_t dw = uint32_t {pBytes[0]} << 24 | uint32_t {pBytes[1]} << 16 | uint32_t {pBytes[2]} << 8 | pBytes[3];
    float f;
    memcpy(&f, &dw, sizeof f);
    return f;
}

double TwoByteToXX_XX(uint8_t a, uint8_t b) { return Bcd(a) + Bcd(b) * 0.01; }

void PokeValueAll(LOCAL_PORT_STRUCT* pPort, int nAddress, float fValue) {
    StoreAll(pPort, static_cast<uint16_t>(nAddress), fValue);
}

void PokeValueAll(LOCAL_PORT_STRUCT* pPort, int nAddress, unsigned short wValue) {
    StoreAll(pPort, static_cast<uint16_t>(nAddress), uint32_t {wValue});
}

void PokeValueAll(LOCAL_PORT_STRUCT* pPort, int nAddress, unsigned int dwValue) {
    StoreAll(pPort, static_cast<uint16_t>(nAddress), uint32_t {dwValue});
}
