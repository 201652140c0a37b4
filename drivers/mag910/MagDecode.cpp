#include "MagDecode.h"

#include <cmath>
#include <cstring>
#include <iterator>

#include "CommaBlockString.h"
#include "LinuxLib.h"
#include "MagFrame.h"
#include "MagPrivate.h"
#include "MagTables.h"
#include "Driver.h"

namespace {

constexpr int STAMP_ROOM = 80;          // the time stamp field is read with at most 79 characters
constexpr int STAMP_SHORTEST = 16;      // "hh:mm dd.mm.yyyy"
constexpr int LIST_MOST = 10;           // numbers of a list reply that are stored

// The low 32 bits of d truncated toward zero; 0 for a value that is no number.
uint32_t Low32OfTruncated(double d) {
    if (!std::isfinite(d)) return 0;
    constexpr double kTwo32 = 4294967296.0;
    double r = std::fmod(std::trunc(d), kTwo32);
    if (r < 0) r += kTwo32;
    return static_cast<uint32_t>(r);
}

// A number field: WORD and DWORD its truncated low bits, FLOAT the number.
void StoreNumber(LOCAL_PORT_STRUCT* pPort, uint16_t wAddress, double d) {
    uint32_t dw = Low32OfTruncated(d);
    PokeWORD(pPort, wAddress, static_cast<uint16_t>(dw));
    PokeDWORD(pPort, wAddress, dw);
    PokeFLOAT(pPort, wAddress, static_cast<float>(d));
}

// A digit field: its integer in all three buffers, unsigned in the FLOAT.
void StoreDigits(LOCAL_PORT_STRUCT* pPort, uint16_t wAddress, long v) {
    StoreAll(pPort, wAddress, static_cast<uint32_t>(v));
}

// The digit fields of the layout from B on; a field that does not lie wholly
// within the text is not stored.
void StoreDigitFields(LOCAL_PORT_STRUCT* pPort, const MAG910_LAYOUT& layout, const char* sText, uint16_t wBuf) {
    ReplyView text(reinterpret_cast<const uint8_t*>(sText), static_cast<int>(strlen(sText)));
    for (int k = 0; k < layout.nFields; ++k) {
        const MAG910_DIGIT_FIELD& f = layout.pFields[k];
        if (!text.Has(f.nPos, f.nCount)) continue;
        StoreDigits(pPort, static_cast<uint16_t>(wBuf + k), DecimalFieldValue(text, f.nPos, f.nCount));
    }
}

void DecodeSingle(LOCAL_PORT_STRUCT* pPort, const MAG910_LAYOUT&, const char* sData, uint16_t wBuf) {
    StoreNumber(pPort, wBuf, StrToDoubleC(sData, nullptr));
}

void DecodeDigits(LOCAL_PORT_STRUCT* pPort, const MAG910_LAYOUT& layout, const char* sData, uint16_t wBuf) {
    StoreDigitFields(pPort, layout, sData, wBuf);
}

// "value,hh:mm dd.mm.yyyy": the value at B, the time stamp from B + 1 when it is complete.
void DecodeStamp(LOCAL_PORT_STRUCT* pPort, const MAG910_LAYOUT& layout, const char* sData, uint16_t wBuf) {
    CommaBlockString fields(sData);
    if (fields.nPos >= fields.nLen) return;
    StoreNumber(pPort, wBuf, fields.GetDouble());
    if (fields.nPos >= fields.nLen) return;
    char sStamp[STAMP_ROOM];
    fields.GetString(sStamp, sizeof sStamp);
    if (strlen(sStamp) < STAMP_SHORTEST) return;
    StoreDigitFields(pPort, layout, sStamp, static_cast<uint16_t>(wBuf + 1));
}

void DecodeList(LOCAL_PORT_STRUCT* pPort, const MAG910_LAYOUT& layout, const char* sData, uint16_t wBuf) {
    CommaBlockString fields(sData);
    for (int k = 0; k < layout.nValues && fields.nPos < fields.nLen; ++k)
        StoreNumber(pPort, static_cast<uint16_t>(wBuf + k), fields.GetDouble());
}

constexpr MAG910_DIGIT_FIELD kTimeFields[] = {{0, 2}, {3, 2}, {6, 2}};
constexpr MAG910_DIGIT_FIELD kDateFields[] = {{0, 2}, {3, 2}, {6, 4}};
constexpr MAG910_DIGIT_FIELD kStampFields[] = {{0, 2}, {3, 2}, {6, 2}, {9, 2}, {12, 4}};

constexpr int Fields(const auto& fields) { return static_cast<int>(std::size(fields)); }

}  // namespace

// The time stamp's five fields follow the value at B.
const MAG910_LAYOUT kSingleLayout = {DecodeSingle, nullptr, 0, 1};
const MAG910_LAYOUT kTimeLayout = {DecodeDigits, kTimeFields, Fields(kTimeFields), Fields(kTimeFields)};
const MAG910_LAYOUT kDateLayout = {DecodeDigits, kDateFields, Fields(kDateFields), Fields(kDateFields)};
const MAG910_LAYOUT kStampLayout = {DecodeStamp, kStampFields, Fields(kStampFields), 1 + Fields(kStampFields)};
const MAG910_LAYOUT kListLayout = {DecodeList, nullptr, 0, LIST_MOST};

void LayoutCells(const MAG910_LAYOUT& layout, uint16_t wBuf, VxMethodCells& cells) {
    AddNumberCells(cells, wBuf, static_cast<uint32_t>(layout.nValues));
    AddCells(cells, VX_BUFFER_STRING, wBuf, 1);
}

int readDataToMemoryAll(LOCAL_PORT_STRUCT* pPort, SCAN_METHOD_STRUCT* pMethod, const MAG910_LAYOUT& layout) {
    MAG910_PRIVATE_STRUCT* pPriv = MagPrivate(pPort);
    ReplyView reply = ReceivedReply(pPort);
    if (reply.Size() <= 2) return PROTOCOL_DONE;
    // The text runs from after the station to before the final CR, and ends
    // at a zero byte if one came.
    int nStart = pPriv->pForm->nDataStart;
    int nCount = reply.Size() - 1 - nStart;
    char sData[RECV_BUF_SIZE];
    if (nCount < 0 || !reply.CopyText(nStart, nCount, sData, sizeof sData)) sData[0] = '\0';
    layout.Decode(pPort, layout, sData, pMethod->wBufAddress);
    PokeSTRING(pPort, pMethod->wBufAddress, sData);
    return PROTOCOL_DONE;
}
