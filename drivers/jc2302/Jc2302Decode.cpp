#include "Jc2302Decode.h"

#include "Garray.h"
#include "Jc2302Frame.h"

namespace {

constexpr int GROUP_BITS = 10;

// A layout stores only from replies longer than nShortest; nWidth bytes make
// one value (0: 10-bit groups of the bit stream).
struct JcDecodeRow {
    JcLayout layout;
    int nShortest;
    int nWidth;
};

constexpr JcDecodeRow kDecodeRows[] = {
    {JcLayout::TenBitGroups, 7, 0},
    {JcLayout::Bytes, 7, 1},
    {JcLayout::Words, 8, 2},
    {JcLayout::DoubleWords, 10, 4},
};

uint16_t BufAddress(const SCAN_METHOD_STRUCT* pMethod, int k) {
    return static_cast<uint16_t>(pMethod->wBufAddress + k);
}

// Bit i of the stream is bit i % 8 of data byte i / 8; every 10 bits form one
// value, the first its bit 0.  A last group of fewer bits is stored too.
void StoreTenBitGroups(LOCAL_PORT_STRUCT* pPort, const SCAN_METHOD_STRUCT* pMethod, const ReplyView& data) {
    int nBits = data.Size() * 8;
    for (int k = 0; k * GROUP_BITS < nBits; ++k) {
        uint16_t wValue = 0;
        for (int j = 0; j < GROUP_BITS && k * GROUP_BITS + j < nBits; ++j) {
            int i = k * GROUP_BITS + j;
            if (data.At(i / 8) & WORD_MASK[i % 8]) wValue = static_cast<uint16_t>(wValue | WORD_MASK[j]);
        }
        PokeValue(pPort, pMethod, BufAddress(pMethod, k), wValue);
    }
}

// Unsigned big-endian values of nWidth bytes; an incomplete last one is left out.
void StoreWide(LOCAL_PORT_STRUCT* pPort, const SCAN_METHOD_STRUCT* pMethod, const ReplyView& data, int nWidth) {
    for (int k = 0; (k + 1) * nWidth <= data.Size(); ++k) {
        uint32_t dwValue = 0;
        for (int j = 0; j < nWidth; ++j) dwValue = dwValue << 8 | data.At(k * nWidth + j);
        PokeValue(pPort, pMethod, BufAddress(pMethod, k), dwValue);
    }
}

}  // namespace

int MostValues(JcLayout layout) {
    for (const JcDecodeRow& row : kDecodeRows)
        if (row.layout == layout)
            return row.nWidth == 0 ? (MOST_DATA * 8 + GROUP_BITS - 1) / GROUP_BITS : MOST_DATA / row.nWidth;
    return 0;
}

int readDataToMemory(LOCAL_PORT_STRUCT* pPort, const SCAN_METHOD_STRUCT* pMethod, JcLayout layout,
                     const ReplyView& reply) {
    int n = reply.Size();
    ReplyView data = reply.From(DATA_POS).Prefix(n - FRAME_OVERHEAD);
    for (const JcDecodeRow& row : kDecodeRows) {
        if (row.layout != layout || n <= row.nShortest) continue;
        if (row.nWidth == 0)
            StoreTenBitGroups(pPort, pMethod, data);
        else
            StoreWide(pPort, pMethod, data, row.nWidth);
    }
    return PROTOCOL_DONE;
}
