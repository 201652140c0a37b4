/*
 * Turns a scan method's read address, and for some kinds its extra parameters, into the command
 * bytes of a read request, written straight into the port's sendBuf. The builders keep no state
 * and check no bounds. Each returns the end index, from which GmpcSendRequest judges the fit and
 * then closes the frame, so the index must count every byte written.
 */
#include "GmpcRequest.h"

#include "GmpcFrame.h"

namespace {

constexpr uint8_t CMD_READ = 0x10;          // 10h | read number
constexpr uint8_t CMD_READ_SETTING = 0x1D;  // setting and extended reads
constexpr uint8_t CMD_READ_PAGE = 0x1F;     // GIMAC3 pages 80h .. 83h

}  // namespace

int makeUrtuSendData(LOCAL_PORT_STRUCT* pPort, SCAN_METHOD_STRUCT* pMethod, int nStart) {
    // The mask keeps the address out of the command's high nibble: address 18 (12h) sends 12h, the
    // same as address 2.
    pPort->sendBuf[nStart] = static_cast<uint8_t>(CMD_READ | (pMethod->dwReadAddress & 0x0F));
    return nStart + 1;
}

// Reads below 16 are 10h | r; the others the extended read 1Dh with (r - 20) modulo 256.
int makeGipamSendData(LOCAL_PORT_STRUCT* pPort, SCAN_METHOD_STRUCT* pMethod, int nStart) {
    uint32_t r = pMethod->dwReadAddress;
    uint8_t* q = pPort->sendBuf;
    if (r < 16) {
        q[nStart] = static_cast<uint8_t>(CMD_READ | r);
        return nStart + 1;
    }
    q[nStart] = CMD_READ_SETTING;
    // The cast wraps below 20: 20 gives 00h, 16 gives FCh.
    q[nStart + 1] = static_cast<uint8_t>(r - 20);
    return nStart + 2;
}

int makeGimac3SendData(LOCAL_PORT_STRUCT* pPort, SCAN_METHOD_STRUCT* pMethod, int nStart) {
    uint32_t r = pMethod->dwReadAddress;
    uint8_t* q = pPort->sendBuf;
    if (r <= 7) {
        q[nStart] = static_cast<uint8_t>(CMD_READ | r);
        return nStart + 1;
    }
    if (r == 13 || r == 14) {
        q[nStart] = CMD_READ_SETTING;
        // Read 13 asks for page 0, read 14 for page 1.
        q[nStart + 1] = static_cast<uint8_t>(r - 13);
        return nStart + 2;
    }
    q[nStart] = CMD_READ_PAGE;
    // Only the low two bits choose the page, so 8 gives 80h, 11 gives 83h and 12 gives 80h again.
    q[nStart + 1] = static_cast<uint8_t>(0x80 | (r & 3));
    return nStart + 2;
}

int makeImc2SendData(LOCAL_PORT_STRUCT* pPort, SCAN_METHOD_STRUCT* pMethod, int nStart) {
    uint32_t r = pMethod->dwReadAddress;
    uint8_t* q = pPort->sendBuf;
    q[nStart] = static_cast<uint8_t>(CMD_READ | (r & 0x0F));
    if (r <= 7) return nStart + 1;
    q[nStart + 1] = static_cast<uint8_t>(pMethod->dwExtra2);
    return nStart + 2;
}

// Command, two parameter bytes and an inner checksum over the three.
int makePam2000SendData(LOCAL_PORT_STRUCT* pPort, SCAN_METHOD_STRUCT* pMethod, int nStart) {
    uint32_t n = pMethod->dwReadAddress & 0x0F;
    uint32_t e2 = pMethod->dwExtra2;
    uint32_t e3 = pMethod->dwExtra3;
    uint8_t d1 = 0;
    uint8_t d2 = 0;
    if (n == 0 || n == 6) {
        // Any dwExtra2 other than 1 counts as 0 here; reads 1 to 5 leave both parameters 0.
        d1 = e2 == 1 ? 1 : 0;
    } else if (n == 13 || n == 14) {
        d1 = static_cast<uint8_t>(e2 & 0x1F);
        d2 = static_cast<uint8_t>(e3 & 0x0F);
    } else if (n >= 7) {
        d1 = static_cast<uint8_t>(e2 & 0x0F);
        d2 = static_cast<uint8_t>(e3 & 0x0F);
    }
    uint8_t* q = pPort->sendBuf;
    q[nStart] = static_cast<uint8_t>(CMD_READ | n);
    q[nStart + 1] = d1;
    q[nStart + 2] = d2;
    // Must follow the three stores above, since it sums the bytes already in the buffer.
    q[nStart + 3] = InnerChecksum(q, nStart, nStart + 2);
    return nStart + 4;
}
