// Modbus RTU form: function 3 reads of holding registers, function 6 writes
// of one register, the CRC-16 of Modbus RTU low byte first.
#include "Checksum.h"
#include "SatecDecode.h"
#include "SatecForm.h"

namespace {

constexpr uint8_t MODBUS_READ_HOLDING = 0x03;
constexpr uint8_t MODBUS_WRITE_SINGLE = 0x06;
constexpr int MODBUS_MAX_REGISTERS = 125;
constexpr int MODBUS_REQUEST_LEN = 8;
constexpr uint8_t MODBUS_EXCEPTION_BIT = 0x80;
constexpr int MODBUS_EXCEPTION_LEN = 5;  // slave, function | 80h, exception code, CRC

constexpr CODE_TEXT kModbusExceptions[] = {
    {1, "Illegal function"},
    {2, "Illegal data address"},
    {3, "Illegal data value"},
    {4, "Slave Device Failure"},
    {5, "Acknowledge"},
    {6, "Slave device busy"},
    {7, "Negative acknowledge"},
    {8, "memory parity error"},
};
constexpr const char* kModbusExceptionOther = "New Error : See Exception codes of modbus manual.";

bool IsException(const ReplyView& reply) {
    return reply.Size() == MODBUS_EXCEPTION_LEN && (reply.At(1) & MODBUS_EXCEPTION_BIT) != 0;
}

// Sets the text of a Modbus exception code; returns PROTOCOL_ERROR.
int DisplayErrorCode(LOCAL_PORT_STRUCT* pPort, uint8_t cCode) {
    const char* sMeaning = CodeText(kModbusExceptions, cCode, kModbusExceptionOther);
    PlcScanSetErrorString(pPort, "Modbus return Error Code(%02Xh) - %s", static_cast<unsigned>(cCode), sMeaning);
    return PROTOCOL_ERROR;
}

// The 8-byte request slave, function, two 16-bit words (high byte first), CRC.
int BuildRequest(uint8_t* out, uint8_t cSlave, uint8_t cFunction, uint16_t wFirst, uint16_t wSecond) {
    out[0] = cSlave;
    out[1] = cFunction;
    out[2] = static_cast<uint8_t>(wFirst >> 8);
    out[3] = static_cast<uint8_t>(wFirst);
    out[4] = static_cast<uint8_t>(wSecond >> 8);
    out[5] = static_cast<uint8_t>(wSecond);
    return AppendCRC16Modbus(out, MODBUS_REQUEST_LEN - 2);
}

// Kinds without a Modbus block limit (DIRECT, VARIABLE) keep their size, even above 125.
uint16_t ClampReadSize(const SatecKind& kind, uint16_t wAddress, uint16_t wSize) {
    if (kind.wModbusLimit == 0) return wSize;
    wSize = LimitToBlock(wSize, wAddress, kind.wModbusLimit);
    return wSize > MODBUS_MAX_REGISTERS ? MODBUS_MAX_REGISTERS : wSize;
}

int BuildRead(LOCAL_PORT_STRUCT* pPort, const SCAN_METHOD_STRUCT* pMethod, const SatecKind& kind, uint16_t wSize) {
    uint16_t wRegister = static_cast<uint16_t>(kind.wModbusBase + pMethod->dwReadAddress);
    return BuildRequest(pPort->sendBuf, static_cast<uint8_t>(pMethod->wStation), MODBUS_READ_HOLDING, wRegister,
                        wSize);
}

int ReadReplyNeed(uint16_t wSize) { return 2 * wSize + 5; }

// nRecvNeed bytes, or an exception reply's five.
RecvStep RecvRule(LOCAL_PORT_STRUCT* pPort, const ReplyView& held) {
    if (IsException(held)) return RecvStep::Complete;
    return held.Size() >= pPort->nRecvNeed ? RecvStep::Complete : RecvStep::More;
}

// Slave address, then CRC; an exception reply is checked like any other frame.
int CheckFrame(LOCAL_PORT_STRUCT* pPort, const ReplyView& reply, int nStation) {
    if (reply.At(0) != static_cast<uint8_t>(nStation)) {
        PlcScanSetErrorString(pPort, "Recv Satec Address Error. Read Addr = %02X, Want Addr = %02X.", reply.At(0),
                              static_cast<unsigned>(nStation));
        return PROTOCOL_ERROR;
    }
    int nLen = reply.Size();
    if (nLen < MODBUS_EXCEPTION_LEN) return PROTOCOL_BAD_REPLY;
    uint16_t wCrc = CRC16ModbusOf(reply.Bytes(), nLen - 2);
    unsigned nReceived = ReceivedCRC16Modbus(reply.Bytes(), nLen);
    if (nReceived != wCrc) {
        PlcScanSetErrorString(pPort, "CRC Code Error. recv Code = %04X, CRC = %04X.", nReceived,
                              static_cast<unsigned>(wCrc));
        return PROTOCOL_ERROR;
    }
    return 0;
}

// RTU replies carry no echo of the request; only an exception tells more.
int CheckContent(LOCAL_PORT_STRUCT* pPort, const ReplyView& reply, uint16_t) {
    return IsException(reply) ? DisplayErrorCode(pPort, reply.At(2)) : 0;
}

// The registers read, each through the method-typed store.
void Cells(const SCAN_METHOD_STRUCT& method, const SatecKind&, uint16_t wSize, VxMethodCells& cells) {
    AddCells(cells, MethodBuffer(&method), method.wBufAddress, wSize);
}

int Decode(LOCAL_PORT_STRUCT* pPort, const SCAN_METHOD_STRUCT* pMethod, const SatecKind&, const ReplyView& reply) {
    return DecodeModbusRegisters(pPort, pMethod, pMethod->wReadSize, reply);
}

// Addresses are given as hex digits meant as a decimal number.
// Every write address is given as hex digits meant as a decimal number.
WRITE_ADDRESS WriteAddress(const SatecKind*, uint32_t dwAddress) { return DecimalAddress(dwAddress); }

int BuildWrite(LOCAL_PORT_STRUCT* pPort, const SatecKind& kind, const SatecWriteArgs& args) {
    uint16_t wRegister = static_cast<uint16_t>(kind.wModbusBase + args.wAddress);
    uint16_t wValue = static_cast<uint16_t>(TruncToInt64(args.dValue));
    pPort->nSendLen = BuildRequest(pPort->sendBuf, static_cast<uint8_t>(args.nStation), MODBUS_WRITE_SINGLE,
                                   wRegister, wValue);
    return 0;
}

}  // namespace

const SATEC_FORM kSatecModbus = {
    .ClampReadSize = ClampReadSize,
    .BuildRead = BuildRead,
    .ReadReplyNeed = ReadReplyNeed,
    .RecvRule = RecvRule,
    .CheckFrame = CheckFrame,
    .CheckContent = CheckContent,
    .Cells = Cells,
    .Decode = Decode,
    .WriteAddress = WriteAddress,
    .BuildWrite = BuildWrite,
    .nAckNeed = MODBUS_REQUEST_LEN,
};
