// Frame checks: 8-bit sum and the CRC-16 variants (reflected polynomial A001h).
#pragma once

#include <array>
#include <cstdint>

extern const std::array<uint8_t, 256> auchCRCHi;
extern const std::array<uint8_t, 256> auchCRCLo;

uint8_t GetCRC_SumBYTE(const uint8_t* pData, int nLen);
uint8_t GetCRC_SUM8(const uint8_t* pData, int nLen);
// Table method, result with its two bytes exchanged (high byte = first sent).
uint16_t GetCRC_16_15_2_1(const uint8_t* pData, int nLen);       // CRC-16/MODBUS
uint16_t GetCRC_16_15_2_1_0000(const uint8_t* pData, int nLen);  // CRC-16/ARC
// Bit method, standard result (low byte = first sent).
uint16_t GetCRC_16_15_13_1(const uint8_t* pData, int nLen);       // CRC-16/MODBUS
uint16_t GetCRC_16_15_13_1_0000(const uint8_t* pData, int nLen);  // CRC-16/ARC
