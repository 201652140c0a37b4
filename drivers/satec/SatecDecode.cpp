#include "SatecDecode.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cstring>

#include "Driver.h"
#include "HexBuf.h"
#include "LinuxLib.h"

namespace {

using C = FieldConv;

// Positions count from the "!" at byte 0, so data starts at 7. The row {19, 5, 3, Decimal, 3}
// reads bytes 19-23, 24-28 and 29-33 into buffer offsets 3, 4 and 5. The groups follow each other
// without gaps up to byte 243, so changing one width moves every later start.
constexpr FieldGroup gMeasurementBlock[] = {
    {7, 4, 3, C::Decimal, 0},    {19, 5, 3, C::Decimal, 3},   {34, 6, 3, C::Decimal, 6},
    {52, 4, 3, C::Decimal, 9},   {64, 6, 1, C::Decimal, 12},  {70, 4, 1, C::Decimal, 13},
    {74, 6, 1, C::Decimal, 14},  {80, 5, 1, C::Decimal, 15},  {85, 4, 1, C::Decimal, 16},
    {89, 6, 11, C::Decimal, 17}, {155, 5, 3, C::Decimal, 28}, {170, 2, 1, C::Decimal, 31},
    {172, 6, 2, C::Decimal, 32}, {184, 4, 6, C::Decimal, 34}, {208, 8, 1, C::Decimal, 40},
    {216, 6, 2, C::Decimal, 41}, {228, 4, 4, C::Decimal, 43},
};
constexpr FieldGroup gSetupValue[] = {{14, 6, 1, C::Decimal, 0}};
constexpr FieldGroup gStatus[] = {{15, 2, 1, C::HexByte, 0}};
constexpr FieldGroup gVersion[] = {{7, 3, 1, C::Decimal, 0}};
constexpr FieldGroup gClock[] = {{7, 2, 7, C::Decimal, 0}};
constexpr FieldGroup gTwoBytes[] = {{7, 2, 1, C::HexByte, 0}, {9, 2, 1, C::HexByte, 1}};
constexpr FieldGroup gTwoBytesAndWord[] = {
    {7, 2, 1, C::HexByte, 0}, {9, 2, 1, C::HexByte, 1}, {11, 4, 1, C::HexWord, 2}};
constexpr FieldGroup gByteAndDoubleWords[] = {{7, 2, 1, C::HexByte, 0}, {9, 8, 3, C::HexDoubleWord, 1}};

// Lists start at reply byte 9.
constexpr int LIST_START = 9;
constexpr int LIST_OVERHEAD = 12;  // header, two leading data characters, checksum, CR, LF

// Casting a double beyond the range of float is undefined in C++, so such values become infinity
// first. NaN fails both comparisons and passes through the cast.
float NarrowToFloat(double d) {
    if (d > FLT_MAX) return __builtin_inff();
    if (d < -FLT_MAX) return -__builtin_inff();
    return static_cast<float>(d);
}

// Reads the longest decimal number at the start of the field: blanks, a sign,
// digits with a decimal point, an exponent.  No number at all gives 0.
double DecimalText(const char* sField) {
    const char* p = sField;
    while (*p == ' ' || *p == '\t') ++p;
    const char* pStart = p;
    if (*p == '+' || *p == '-') ++p;
    int nDigits = 0;
    while (isdigit(static_cast<unsigned char>(*p))) ++p, ++nDigits;
    if (*p == '.') {
        ++p;
        while (isdigit(static_cast<unsigned char>(*p))) ++p, ++nDigits;
    }
    // A blank field, a lone sign or a lone point has no digit and ends here.
    if (nDigits == 0) return 0.0;
    // The exponent is taken only when a digit follows it: "12E+" reads as 12, "12E+1" as 120.
    if (*p == 'e' || *p == 'E') {
        const char* q = p + 1;
        if (*q == '+' || *q == '-') ++q;
        if (isdigit(static_cast<unsigned char>(*q))) {
            while (isdigit(static_cast<unsigned char>(*q))) ++q;
            p = q;
        }
    }
    char sNumber[32];
    size_t n = static_cast<size_t>(p - pStart);
    // The copy ends the text where the scan stopped, so StrToDoubleC sees nothing after the
    // number; text beyond 31 characters is cut.
    if (n >= sizeof sNumber) n = sizeof sNumber - 1;
    memcpy(sNumber, pStart, n);
    sNumber[n] = '\0';
    return StrToDoubleC(sNumber, nullptr);
}

// Stores one field that the caller has checked to lie inside the data.
void StoreField(LOCAL_PORT_STRUCT* pPort, uint16_t wAddress, const ReplyView& data, int nPos, int nWidth,
                FieldConv conv) {
    // The layouts below use fields of at most 8 characters, which leaves room for the terminator;
    // a layout with wider fields must keep to this size.
    char sField[16];
    data.CopyText(nPos, nWidth, sField, sizeof sField);
    switch (conv) {
        case FieldConv::Decimal: StoreAll(pPort, wAddress, NarrowToFloat(DecimalText(sField))); break;
        case FieldConv::HexByte: StoreAll(pPort, wAddress, uint32_t {HexBufToBYTE(sField)}); break;
        case FieldConv::HexWord: StoreAll(pPort, wAddress, uint32_t {HexBufToWORD(sField)}); break;
        // A float holds whole numbers exactly only up to 16777216, so 16777217 is stored as
        // 16777216.
        case FieldConv::HexDoubleWord:
            StoreAll(pPort, wAddress, static_cast<float>(HexBufToDWORD(sField)));
            break;
    }
}

// Takes the group count from the array itself, so adding a row needs no second edit. The layout
// keeps a pointer to the array, which must therefore have static lifetime. The list width of 0 is
// what sends it to DecodeFixed.
template <size_t N>
constexpr SatecLayout Fixed(const FieldGroup (&groups)[N]) {
    return SatecLayout {groups, static_cast<int>(N), 0, FieldConv::Decimal};
}

int DecodeFixed(LOCAL_PORT_STRUCT* pPort, const SCAN_METHOD_STRUCT* pMethod, const SatecLayout& layout,
                const ReplyView& data) {
    // A reply that cannot hold the whole layout stores nothing.
    for (int k = 0; k < layout.nGroups; ++k) {
        const FieldGroup& g = layout.pGroups[k];
        if (!data.Has(g.nStart, g.nWidth * g.nCount)) return PROTOCOL_BAD_REPLY;
    }
    for (int k = 0; k < layout.nGroups; ++k) {
        const FieldGroup& g = layout.pGroups[k];
        for (int j = 0; j < g.nCount; ++j)
            StoreField(pPort, static_cast<uint16_t>(pMethod->wBufAddress + g.nBufOffset + j), data,
                       g.nStart + j * g.nWidth, g.nWidth, g.conv);
    }
    return PROTOCOL_DONE;
}

int DecodeList(LOCAL_PORT_STRUCT* pPort, const SCAN_METHOD_STRUCT* pMethod, const SatecLayout& layout,
               const ReplyView& data, int nRecvNeed) {
    int nWidth = layout.nListWidth;
    // An announced length of 30 with 8-character fields gives (30 - 12) / 8 = 2 items, the odd
    // characters being dropped. A length below 12 gives zero or less, and the loop then stores
    // nothing.
    int nItems = (nRecvNeed - LIST_OVERHEAD) / nWidth;
    // The announced length is only the header's claim; this counts the whole items really held, so
    // no field is read past the data.
    int nHeld = data.Size() > LIST_START ? (data.Size() - LIST_START) / nWidth : 0;
    if (nItems > nHeld) nItems = nHeld;
    // A reply with more items than were asked for would store into the buffer
    // addresses of other methods: only the items asked for are stored.
    if (nItems > pMethod->wReadSize) nItems = pMethod->wReadSize;
    for (int k = 0; k < nItems; ++k)
        StoreField(pPort, static_cast<uint16_t>(pMethod->wBufAddress + k), data, LIST_START + k * nWidth, nWidth,
                   layout.listConv);
    // An empty list also counts as done, unlike a fixed layout that is too short.
    return PROTOCOL_DONE;
}

}  // namespace

// The extern declarations in the header give these constants external linkage; constexpr alone
// would keep them local to this file.
constexpr SatecLayout kMeasurementBlock = Fixed(gMeasurementBlock);
constexpr SatecLayout kSetupValue = Fixed(gSetupValue);
constexpr SatecLayout kStatus = Fixed(gStatus);
constexpr SatecLayout kVersion = Fixed(gVersion);
constexpr SatecLayout kClock = Fixed(gClock);
constexpr SatecLayout kTwoBytes = Fixed(gTwoBytes);
constexpr SatecLayout kTwoBytesAndWord = Fixed(gTwoBytesAndWord);
constexpr SatecLayout kByteAndDoubleWords = Fixed(gByteAndDoubleWords);
constexpr SatecLayout kDoubleWordList = {nullptr, 0, 8, FieldConv::HexDoubleWord};
constexpr SatecLayout kWordList = {nullptr, 0, 4, FieldConv::HexWord};
constexpr SatecLayout kByteList = {nullptr, 0, 2, FieldConv::HexByte};

int LayoutValues(const SatecLayout& layout, int nAsked) {
    if (layout.nListWidth > 0) return nAsked;
    int nValues = 0;
    for (int k = 0; k < layout.nGroups; ++k)
        nValues = std::max(nValues, layout.pGroups[k].nBufOffset + layout.pGroups[k].nCount);
    return nValues;
}

int DecodeAsciiLayout(LOCAL_PORT_STRUCT* pPort, const SCAN_METHOD_STRUCT* pMethod, const SatecLayout& layout,
                      const ReplyView& data, int nRecvNeed) {
    return layout.nListWidth > 0 ? DecodeList(pPort, pMethod, layout, data, nRecvNeed)
                                 : DecodeFixed(pPort, pMethod, layout, data);
}

int DecodeModbusRegisters(LOCAL_PORT_STRUCT* pPort, const SCAN_METHOD_STRUCT* pMethod, int nCount,
                          const ReplyView& reply) {
    // The registers follow the slave, function and byte count bytes.
    if (!reply.Has(3, 2 * nCount)) return PROTOCOL_BAD_REPLY;
    for (int j = 0; j < nCount; ++j) {
        // Bytes 0x01 0x2C give 1 * 256 + 44 = 300.
        uint16_t wValue = static_cast<uint16_t>(reply.At(3 + 2 * j) * 256 + reply.At(4 + 2 * j));
        PokeValue(pPort, pMethod, static_cast<uint16_t>(pMethod->wBufAddress + j), wValue);
    }
    return PROTOCOL_DONE;
}
