#include "SatecRead.h"

#include <cstdio>

#include "Checksum.h"
#include "LinuxLib.h"
#include "SatecDecode.h"
#include "SatecFrame.h"
#include "SatecTables.h"

namespace {

constexpr uint8_t MODBUS_READ_HOLDING = 0x03;
constexpr int MODBUS_MAX_REGISTERS = 125;
constexpr int ASCII_HEADER_NEED = 5;
constexpr int ASCII_SHORTEST_FRAME = 10;  // "!", count, station, command, checksum, CR, LF

// A request may ask for no more than the kind's block holds from the address.
uint16_t LimitToBlock(uint16_t wSize, uint16_t wAddress, uint16_t wLimit) {
    if (wLimit != 0 && wAddress + wSize > wLimit && wAddress < wLimit) return static_cast<uint16_t>(wLimit - wAddress);
    return wSize;
}

int BuildModbusRead(LOCAL_PORT_STRUCT* pPort, SCAN_METHOD_STRUCT* pMethod, const SatecReadKind& kind) {
    uint16_t wAddress = static_cast<uint16_t>(pMethod->dwReadAddress);
    if (kind.wModbusLimit != 0) {
        uint16_t wSize = LimitToBlock(pMethod->wReadSize, wAddress, kind.wModbusLimit);
        if (wSize > MODBUS_MAX_REGISTERS) wSize = MODBUS_MAX_REGISTERS;
        pMethod->wReadSize = wSize;
    }
    uint16_t wRegister = static_cast<uint16_t>(getBaseAddressModbus(kind.wCode) + wAddress);
    return BuildModbusFrame(pPort->sendBuf, static_cast<uint8_t>(pMethod->wStation), MODBUS_READ_HOLDING, wRegister,
                            pMethod->wReadSize);
}

int BuildAsciiRead(LOCAL_PORT_STRUCT* pPort, SCAN_METHOD_STRUCT* pMethod, const SatecReadKind& kind) {
    uint16_t wAddress = static_cast<uint16_t>(pMethod->dwReadAddress);
    char sData[16] = "";
    switch (kind.form) {
        case AsciiReadForm::Plain: break;
        case AsciiReadForm::Setup: FormatC(sData, sizeof sData, "%s", setup_id[wAddress % SETUP_ID_COUNT]); break;
        case AsciiReadForm::Byte: FormatC(sData, sizeof sData, "%02X", wAddress & 0xFFu); break;
        case AsciiReadForm::Address: {
            uint16_t wSize = LimitToBlock(pMethod->wReadSize, wAddress, kind.wAsciiLimit);
            if (kind.wAsciiCap != 0 && wSize > kind.wAsciiCap) wSize = kind.wAsciiCap;
            pMethod->wReadSize = wSize;
            unsigned nItem = static_cast<uint16_t>(getBaseAddress(kind.wCode) + wAddress);
            FormatC(sData, sizeof sData, "%04X%02X", nItem, wSize & 0xFFu);
            break;
        }
    }
    return BuildAsciiFrame(pPort->sendBuf, SEND_BUF_SIZE, pMethod->wStation, static_cast<uint8_t>(kind.wCode), sData);
}

}  // namespace

int SatecSendRequest(LOCAL_PORT_STRUCT* pPort, SATEC_PRIVATE_STRUCT* pPriv, SCAN_METHOD_STRUCT* pMethod) {
    const SatecReadKind& kind = FindReadKind(pMethod->sDataType);
    pPort->nSendLen = pPriv->bModbus ? BuildModbusRead(pPort, pMethod, kind) : BuildAsciiRead(pPort, pMethod, kind);
    pPriv->bLenKnown = 0;
    return StartExchange(pPort, pPriv->bModbus ? 2 * pMethod->wReadSize + 5 : ASCII_HEADER_NEED,
                         EXCHANGE_CLEAR | EXCHANGE_READ_CYCLE);
}

int SatecReceive(LOCAL_PORT_STRUCT* pPort, SATEC_PRIVATE_STRUCT* pPriv, SCAN_METHOD_STRUCT* pMethod) {
    int nResult = CollectReadReply(pPort, pPriv->bModbus ? RecvModbusReply : RecvAsciiReply);
    if (nResult != FRAME_COMPLETE) return nResult;
    ReplyView reply = ReceivedReply(pPort);
    if (pPriv->bModbus) {
        nResult = CheckModbusReply(pPort, pMethod->wStation);
        return nResult != 0 ? nResult : DecodeModbusRegisters(pPort, pMethod, reply);
    }
    nResult = CheckAsciiReply(pPort, pMethod->wStation);
    if (nResult != 0) return nResult;
    // The decoders see the reply without its checksum character, CR and LF.
    return FindReadKind(pMethod->sDataType).Decode(pPort, pMethod, reply.Prefix(reply.Size() - 3), pPort->nRecvNeed);
}

int CheckModbusReply(LOCAL_PORT_STRUCT* pPort, int nStation) {
    ReplyView reply = ReceivedReply(pPort);
    if (reply.Size() == 5 && (reply.At(1) & 0x80) != 0) return DisplayErrorCode(pPort, reply.At(2));
    if (reply.At(0) != static_cast<uint8_t>(nStation)) {
        PlcScanSetErrorString(pPort, "Recv Satec Address Error. Read Addr = %02X, Want Addr = %02X.", reply.At(0),
                              static_cast<unsigned>(nStation));
        return PROTOCOL_ERROR;
    }
    int nNeed = pPort->nRecvNeed;
    if (nNeed < 2 || !reply.Has(0, nNeed)) return PROTOCOL_BAD_REPLY;
    uint16_t wCrc = CRC16ModbusOf(reply.Bytes(), nNeed - 2);
    unsigned nReceived = ReceivedCRC16Modbus(reply.Bytes(), nNeed);
    if (nReceived != wCrc) {
        PlcScanSetErrorString(pPort, "CRC Code Error. recv Code = %04X, CRC = %04X.", nReceived,
                              static_cast<unsigned>(wCrc));
        return PROTOCOL_ERROR;
    }
    return 0;
}

int CheckAsciiReply(LOCAL_PORT_STRUCT* pPort, int nStation) {
    ReplyView reply = ReceivedReply(pPort);
    int n = reply.Size();
    if (reply.At(0) != '!') {
        PlcScanSetErrorString(pPort, "Recv Start Code Error. Code = %02X.", reply.At(0));
        return PROTOCOL_ERROR;
    }
    // A header that announces less than the shortest frame leaves no station,
    // command or checksum to check.
    if (n < ASCII_SHORTEST_FRAME) return PROTOCOL_BAD_REPLY;
    long nRead = DecimalFieldValue(reply, 4, 2);
    if (nRead != AsciiStation(nStation)) {
        PlcScanSetErrorString(pPort, "Recv Satec Address Error. Read Addr = %02X, Want Addr = %02X.",
                              static_cast<unsigned>(nRead), static_cast<unsigned>(nStation));
        return PROTOCOL_ERROR;
    }
    if (reply.At(n - 2) != 0x0D || reply.At(n - 1) != 0x0A) return PROTOCOL_BAD_REPLY;
    uint8_t cWant = AsciiChecksumChar(reply.Bytes() + 1, n - 4);
    uint8_t cGot = reply.At(n - 3);
    if (cGot != cWant) {
        PlcScanSetErrorString(pPort, "CRC Code Error. recv Code = %c(%02d), CRC = %c(%02d).", cGot, cGot, cWant,
                              cWant);
        return PROTOCOL_ERROR;
    }
    if (n > 11 && reply.At(7) == 'X') return ExceptionCodeDisplay(pPort);
    return 0;
}
