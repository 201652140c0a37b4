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

// Modbus RTU frame check, table method: appends the CRC of the first nLen bytes
// (low byte first) and returns the new length; a frame of nLen bytes ending in
// its CRC passes when CRC16ModbusOk.  CRC16ModbusOf gives the value in the
// order it travels read as a number (received byte nLen-1 * 256 + byte nLen-2).
uint16_t CRC16ModbusOf(const uint8_t* pData, int nLen);
int AppendCRC16Modbus(uint8_t* pFrame, int nLen);
uint16_t ReceivedCRC16Modbus(const uint8_t* pFrame, int nLen);
bool CRC16ModbusOk(const uint8_t* pFrame, int nLen);
