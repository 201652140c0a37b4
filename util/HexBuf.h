// Numbers carried as hexadecimal characters, and the bit-mask tables.
#pragma once

#include <cstdint>

// Exactly nCount characters: '0'..'9' and 'A'..'F' are digits, every other character counts 0.
uint32_t HexBufToValue(const char* pBuf, int nCount);
uint8_t HexBufToBYTE(const char* pBuf);
uint16_t HexBufToWORD(const char* pBuf);
uint32_t HexBufToDWORD(const char* pBuf);
