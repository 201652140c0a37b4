/*
 * Computes 8-bit sums and reflected CRC-16 values, the CRC by two routes: through two lookup
 * tables built at compile time, or bit by bit. Both routes yield the same CRC, but the table route
 * returns it with its two bytes exchanged. The Modbus frame functions build on the table route and
 * swap the bytes back, so that the low byte can be stored first and compared on receipt.
 */
#include "Checksum.h"

#include <array>

namespace {

// Runs one byte value through eight shift steps; for 1 the result is C0C1h.
constexpr uint16_t ReflectedStep(unsigned i) {
    uint16_t c = static_cast<uint16_t>(i);
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? static_cast<uint16_t>((c >> 1) ^ 0xA001u) : static_cast<uint16_t>(c >> 1);
    return c;
}

template <bool High>
constexpr std::array<uint8_t, 256> MakeTable() {
    std::array<uint8_t, 256> t {};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t v = ReflectedStep(i);
        t[i] = High ? static_cast<uint8_t>(v & 0xFF) : static_cast<uint8_t>(v >> 8);
    }
    return t;
}

// Here a is the low byte of the running CRC and b the high byte. Moving b into a replaces the
// shift by eight bits. A null pointer or a length of 0 or less returns the initial value.
uint16_t CrcTable(const uint8_t* pData, int nLen, uint8_t init) {
    uint8_t a = init, b = init;
    for (int k = 0; pData != nullptr && k < nLen; ++k) {
        uint8_t i = static_cast<uint8_t>(a ^ pData[k]);
        a = static_cast<uint8_t>(b ^ auchCRCHi[i]);
        b = auchCRCLo[i];
    }
    return static_cast<uint16_t>(a * 256 + b);
}

uint16_t CrcBits(const uint8_t* pData, int nLen, uint16_t init) {
    uint16_t c = init;
    for (int k = 0; pData != nullptr && k < nLen; ++k) {
        // Takes the bits of each byte lowest first, as the reflected polynomial requires.
        for (unsigned mask = 1; mask < 256; mask <<= 1) {
            unsigned f = ((pData[k] & mask) ? 1u : 0u) ^ (c & 1u);
            c = static_cast<uint16_t>(c >> 1);
            if (f) c ^= 0xA001u;
        }
    }
    return c;
}

}  // namespace

// Tables of the table-driven Modbus CRC: Hi[i] is the low byte of the step value of i.
extern constexpr std::array<uint8_t, 256> auchCRCHi = MakeTable<true>();
extern constexpr std::array<uint8_t, 256> auchCRCLo = MakeTable<false>();

uint8_t GetCRC_SumBYTE(const uint8_t* pData, int nLen) {
    uint8_t s = 0;
    for (int k = 0; pData != nullptr && k < nLen; ++k) s = static_cast<uint8_t>(s + pData[k]);
    return s;
}

uint8_t GetCRC_SUM8(const uint8_t* pData, int nLen) { return GetCRC_SumBYTE(pData, nLen); }

uint16_t GetCRC_16_15_2_1(const uint8_t* pData, int nLen) { return CrcTable(pData, nLen, 0xFF); }
uint16_t GetCRC_16_15_2_1_0000(const uint8_t* pData, int nLen) { return CrcTable(pData, nLen, 0x00); }
uint16_t GetCRC_16_15_13_1(const uint8_t* pData, int nLen) { return CrcBits(pData, nLen, 0xFFFF); }
uint16_t GetCRC_16_15_13_1_0000(const uint8_t* pData, int nLen) { return CrcBits(pData, nLen, 0x0000); }

uint16_t CRC16ModbusOf(const uint8_t* pData, int nLen) {
    uint16_t w = GetCRC_16_15_2_1(pData, nLen);
    return static_cast<uint16_t>((w >> 8) | (w << 8));
}

// The buffer must have room for two bytes beyond nLen. For 01 03 00 00 00 0A the value is CDC5h,
// so C5h and then CDh are appended.
int AppendCRC16Modbus(uint8_t* pFrame, int nLen) {
    uint16_t wCrc = CRC16ModbusOf(pFrame, nLen);
    pFrame[nLen] = static_cast<uint8_t>(wCrc);
    pFrame[nLen + 1] = static_cast<uint8_t>(wCrc >> 8);
    return nLen + 2;
}

uint16_t ReceivedCRC16Modbus(const uint8_t* pFrame, int nLen) {
    if (pFrame == nullptr || nLen < 2) return 0;
    return static_cast<uint16_t>(pFrame[nLen - 1] * 256u + pFrame[nLen - 2]);
}

bool CRC16ModbusOk(const uint8_t* pFrame, int nLen) {
    // A frame of exactly two bytes is compared with the CRC of no bytes, FFFFh. A null frame
    // fails, since 0 is compared with FFFFh.
    return nLen >= 2 && ReceivedCRC16Modbus(pFrame, nLen) == CRC16ModbusOf(pFrame, nLen - 2);
}
