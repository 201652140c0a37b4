/*
 * Builds the request frames of both protocols and decides when a reply is complete. The ASCII rule
 * works in two stages that share nRecvNeed and bLenKnown: first the header, then the length it
 * announces. Both must be set anew before each exchange, or the first stage is skipped.
 */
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
// Modbus marks an exception by the top bit of the function code; that reply is slave, function,
// code and two CRC bytes.
constexpr int MODBUS_EXCEPTION_BIT = 0x80;
constexpr int MODBUS_EXCEPTION_LEN = 5;

}  // namespace

// The remainder of a negative number is negative in C++, hence the second step: -1 gives 99, 250
// gives 50.
int AsciiStation(int nStation) { return ((nStation % 100) + 100) % 100; }

uint8_t AsciiChecksumChar(const uint8_t* pBytes, int nCount) {
    uint16_t wSum = 0;
    // For "006" the sum is 14 + 14 + 20 = 48 and the character is 48 + 34 = 82, "R". Results stay
    // within 34 to 125.
    for (int k = 0; k < nCount; ++k) wSum = static_cast<uint16_t>(wSum + (pBytes[k] - 34));
    return static_cast<uint8_t>(wSum % 92 + 34);
}

int BuildAsciiFrame(uint8_t* out, int nRoom, int nStation, uint8_t cCommand, const char* sData) {
    size_t nData = sData != nullptr ? strlen(sData) : 0;
    int n = static_cast<int>(nData) + 10;
    // The count field has three digits, which limits the data to 993 characters; a refusal leaves
    // out untouched.
    if (n > nRoom || n - 4 > 999) return 0;
    char sHead[8];
    FormatC(sHead, sizeof sHead, "!%03d%02d", n - 4, AsciiStation(nStation));
    memcpy(out, sHead, 6);
    out[6] = cCommand;
    if (nData > 0) memcpy(out + 7, sData, nData);
    // The checksum leaves out the "!" and runs to the last data character.
    out[n - 3] = AsciiChecksumChar(out + 1, n - 4);
    out[n - 2] = CR;
    out[n - 1] = LF;
    return n;
}

// The buffer needs room for eight bytes, the CRC included.
int BuildModbusFrame(uint8_t* out, uint8_t cSlave, uint8_t cFunction, uint16_t wFirst, uint16_t wSecond) {
    out[0] = cSlave;
    out[1] = cFunction;
    out[2] = static_cast<uint8_t>(wFirst >> 8);
    out[3] = static_cast<uint8_t>(wFirst);
    out[4] = static_cast<uint8_t>(wSecond >> 8);
    out[5] = static_cast<uint8_t>(wSecond);
    return AppendCRC16Modbus(out, 6);
}

RecvStep RecvModbusReply(LOCAL_PORT_STRUCT* pPort, const ReplyView& held) {
    // An exception can be shorter than the expected reply, and waiting for nRecvNeed would then
    // never complete.
    if (held.Size() >= MODBUS_EXCEPTION_LEN && (held.At(1) & MODBUS_EXCEPTION_BIT) != 0) return RecvStep::Complete;
    return held.Size() >= pPort->nRecvNeed ? RecvStep::Complete : RecvStep::More;
}

RecvStep RecvAsciiReply(LOCAL_PORT_STRUCT* pPort, const ReplyView& held) {
    SATEC_PRIVATE_STRUCT* pPriv = SatecPrivate(pPort);
    if (held.Size() < pPort->nRecvNeed) return RecvStep::More;
    if (pPriv->bLenKnown) return RecvStep::Complete;
    // The header's count gives the length of the rest of the frame.
    pPort->nRecvNeed = static_cast<int>(DecimalFieldValue(held, 1, 3)) + 4;
    pPriv->bLenKnown = 1;
    // The whole frame may already be held, so the new length is tested at once.
    return held.Size() >= pPort->nRecvNeed ? RecvStep::Complete : RecvStep::More;
}
