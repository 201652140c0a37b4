/*
 * Converts fixed-width hexadecimal text to numbers, most significant digit first, through one
 * shared loop.
 */
#include "HexBuf.h"

#include "CommaBlockString.h"

uint32_t HexBufToValue(const char* pBuf, int nCount) {
    uint32_t v = 0;
    // "1A" gives 1, then 16 + 10 = 26. Past eight digits, the earliest are shifted out.
    for (int k = 0; pBuf != nullptr && k < nCount; ++k) v = (v << 4) + HexDigitValue(pBuf[k]);
    return v;
}

uint8_t HexBufToBYTE(const char* pBuf) { return static_cast<uint8_t>(HexBufToValue(pBuf, 2)); }

uint16_t HexBufToWORD(const char* pBuf) { return static_cast<uint16_t>(HexBufToValue(pBuf, 4)); }

uint32_t HexBufToDWORD(const char* pBuf) {
    return (static_cast<uint32_t>(HexBufToWORD(pBuf)) << 16) + HexBufToWORD(pBuf + 4);
}
