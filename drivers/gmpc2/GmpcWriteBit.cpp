// Bit writes: breaker select/execute, GIPAM-2 control outputs, uRTU-2
// select/execute, GIMAC3 resets, IMC2 motor operations, GIPAM-2000 control
// and the plain control command of every other kind.
#include <strings.h>

#include "GmpcFrame.h"
#include "GmpcPrivate.h"
#include "GmpcWrite.h"
#include "LinuxLib.h"

namespace {

constexpr uint8_t CMD_CONTROL = 0x20;
constexpr uint8_t CMD_SELECT = 0x2E;
constexpr uint8_t CMD_EXECUTE = 0x2D;
constexpr uint8_t CMD_PAM2000_SELECT = 0x2A;
constexpr int FIXED_REPLY_LEN = 9;
constexpr int UNANSWERED_WAIT_MS = 100;
constexpr int ELSE_RECV_NEED = 21;

// Sends sendBuf and collects the answer by the rule; 1 for a positive
// acknowledgement, 1000 for any other answer, or the collector's failure.
int SendAndAwaitAck(LOCAL_PORT_STRUCT* pPort, int nRecvNeed, unsigned flags, RecvRuleFn rule) {
    int nResult = SendAndAwait(pPort, nRecvNeed, flags, WriteReplyWait(pPort, rule));
    if (nResult != FRAME_COMPLETE) return nResult;
    return ReceivedReply(pPort).At(GMPC_COMMAND_POS) == GMPC_ACK ? PROTOCOL_DONE : PROTOCOL_BAD_REPLY;
}

// FFh 00h, station, then the bytes from byte 4 on, an inner checksum over them
// when bInner, and the frame checksum; nSendLen set.
void BuildCommand(LOCAL_PORT_STRUCT* pPort, int nStation, std::initializer_list<uint8_t> body, bool bInner) {
    uint8_t* q = pPort->sendBuf;
    BeginGmpcFrame(q, nStation);
    int k = GMPC_COMMAND_POS;
    for (uint8_t b : body) q[k++] = b;
    if (bInner) {
        q[k] = InnerChecksum(q, GMPC_COMMAND_POS, k - 1);
        ++k;
    }
    pPort->nSendLen = FinishGmpcFrame(q, k);
}

}  // namespace

int ProtocolWriteBitSoeGipamCB(LOCAL_PORT_STRUCT* pPort, int nStation, int bOpen) {
    // Select, then execute with the bitwise complements of the select bytes.
    uint8_t y = bOpen ? 0x61 : 0x60;
    uint8_t z = bOpen ? 0x69 : 0x96;
    BuildCommand(pPort, nStation, {CMD_SELECT, 0xAA, y, z}, true);
    int nResult = SendAndAwaitAck(pPort, FIXED_REPLY_LEN, EXCHANGE_CLEAR, RecvGmpcFixed);
    if (nResult != PROTOCOL_DONE) return nResult;
    BuildCommand(pPort, nStation, {CMD_EXECUTE, 0x55, static_cast<uint8_t>(~y), static_cast<uint8_t>(~z)}, true);
    return SendAndAwaitAck(pPort, FIXED_REPLY_LEN, 0, RecvGmpcHeader);
}

int ProtocolWriteBitGimac2(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress) {
    BuildCommand(pPort, nStation, {CMD_CONTROL, static_cast<uint8_t>(dwAddress)}, true);
    return SendAndAwaitAck(pPort, FIXED_REPLY_LEN, EXCHANGE_CLEAR, RecvGmpcFixed);
}

int WriteBitCB(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t, uint16_t wValue, const char*, uint16_t) {
    return ProtocolWriteBitSoeGipamCB(pPort, nStation, wValue == 0 ? 1 : 0);
}
int WriteBitCBOn(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t, uint16_t, const char*, uint16_t) {
    return ProtocolWriteBitSoeGipamCB(pPort, nStation, 0);
}
int WriteBitCBOff(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t, uint16_t, const char*, uint16_t) {
    return ProtocolWriteBitSoeGipamCB(pPort, nStation, 1);
}
int WriteBitGipam2(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, uint16_t, const char*, uint16_t) {
    if (dwAddress > 1) return ProtocolWriteBitGimac2(pPort, nStation, dwAddress);
    return ProtocolWriteBitSoeGipamCB(pPort, nStation, static_cast<int>(dwAddress));
}

int ProtocolWriteBituRtu2(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, uint16_t wValue, const char*,
                          uint16_t wMode) {
    uint8_t b;
    bool bPoint = dwAddress < 8;  // the eight control points; above them the counters and the reset
    if (bPoint) {
        uint8_t base;
        switch (wMode) {
            case 1: base = 0x80; break;
            case 2: base = 0x90; break;
            case 3: base = 0xC0; break;
            case 4: base = 0xF0; break;
            default: base = wValue != 0 ? 0x40 : 0x00; break;
        }
        b = static_cast<uint8_t>(base + dwAddress);
    } else {
        b = dwAddress <= 11 ? static_cast<uint8_t>(dwAddress & 3) : 0xF0;
    }
    BuildCommand(pPort, nStation, {CMD_SELECT, static_cast<uint8_t>(bPoint ? 0xDF : 0xDC), b}, true);
    int nResult = SendAndAwaitAck(pPort, FIXED_REPLY_LEN, EXCHANGE_CLEAR, RecvGmpcFixed);
    if (nResult != PROTOCOL_DONE) return nResult;
    BuildCommand(pPort, nStation, {CMD_EXECUTE, static_cast<uint8_t>(bPoint ? 0x20 : 0x23), b}, true);
    return SendAndAwaitAck(pPort, FIXED_REPLY_LEN, 0, RecvGmpcFixed);
}

int ProtocolWriteGiMac3(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, uint16_t, const char*, uint16_t) {
    uint8_t a = static_cast<uint8_t>(dwAddress);
    if (a != 3 && a != 4 && (a < 10 || a > 15)) {
        PlcScanSetErrorString(pPort, "%s",
                              "Reset Command Error.\n3,4:Act/Re Energy, A:Reverse Energy, B:Power Demand, "
                              "C,D,E:Ampere Demand1~3, F:System.");
        return PROTOCOL_ERROR;
    }
    BuildCommand(pPort, nStation, {CMD_CONTROL, a}, true);
    SendUnanswered(pPort);
    Sleep(UNANSWERED_WAIT_MS);
    return PROTOCOL_DONE;
}

int ProtocolWriteImc2(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, uint16_t wValue, const char*,
                      uint16_t) {
    uint8_t a = static_cast<uint8_t>(dwAddress);
    uint8_t op;
    switch (a) {
        case 0: op = wValue != 0 ? 1 : 4; break;  // forward on / stop
        case 1: op = wValue != 0 ? 2 : 4; break;  // reverse on / stop
        case 2: op = 8; break;                    // reset
        default:
            PlcScanSetErrorString(pPort, "%s",
                                  "Moter Operation Command Error. 0 : Forward On/Off, 1 : Reverse On/Off, 3 : Reset");
            return PROTOCOL_ERROR;
    }
    BuildCommand(pPort, nStation, {CMD_CONTROL, op}, true);
    return SendAndAwaitAck(pPort, GMPC_HEADER_LEN, EXCHANGE_CLEAR, RecvGmpcHeader);
}

int ProtocolWritePam2000(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, uint16_t, const char* sKind,
                         uint16_t wMode) {
    if (dwAddress > 0xFF) {
        PlcScanSetErrorString(pPort, "GIPAM-2000 Control Address Error. Address = %u, needs 0 ~ 255.",
                              static_cast<unsigned>(dwAddress));
        return PROTOCOL_ERROR;
    }
    uint8_t a = static_cast<uint8_t>(dwAddress);
    if (wMode == 1) return sendWriteCommandAndReadAck(pPort, nStation, CMD_CONTROL, 0x00, a, CMD_CONTROL, sKind);
    int nResult = sendWriteCommandAndReadAck(pPort, nStation, CMD_PAM2000_SELECT, 0xAA, a, CMD_PAM2000_SELECT, sKind);
    if (nResult != PROTOCOL_DONE) return nResult;
    return sendWriteCommandAndReadAck(pPort, nStation, CMD_PAM2000_SELECT, 0x00, a, CMD_PAM2000_SELECT, sKind);
}

int ProtocolWriteBitElse(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, uint16_t wValue,
                         const char* sKind, uint16_t wMode) {
    uint8_t x = static_cast<uint8_t>(dwAddress);
    if (sKind != nullptr && strcasecmp(sKind, "uRTU") == 0) {
        if (wMode == 1) x |= 0x80;
        else if (wValue != 0) x |= 0x40;
    }
    BuildCommand(pPort, nStation, {CMD_CONTROL, x}, false);
    StartExchange(pPort, ELSE_RECV_NEED, EXCHANGE_CLEAR);
    Sleep(UNANSWERED_WAIT_MS);
    return PROTOCOL_DONE;
}
