#include "GmpcDecode.h"

#include "Driver.h"
#include "GmpcFrame.h"
#include "ReplyView.h"

namespace {

// Bytes a field element is built from, which is also the distance between
// consecutive elements.
int FieldWidth(GmpcField kind) {
    // The width is also the number of bytes checked for presence before FieldValue runs, so a kind
    // that reads past D[k] must be listed here and not fall to the default of 1.
    switch (kind) {
        case GmpcField::Le16:
        case GmpcField::Be16:
        case GmpcField::Dec16:
        case GmpcField::NibBcd01:
        case GmpcField::XX:
        case GmpcField::Mag15: return 2;
        // Three bytes, although the middle one plays no part in the value.
        case GmpcField::HiLoSkip: return 3;
        case GmpcField::Be32:
        case GmpcField::Float:
        case GmpcField::Bits:
        case GmpcField::Hours:
        case GmpcField::Minutes:
        case GmpcField::Seconds:
        case GmpcField::Millis: return 4;
        default: return 1;
    }
}

// Packed decimal digits read as a decimal text: 59h gives 59, 1Ah gives 1, A1h gives 0.
int DecReading(uint8_t x) {
    int hi = x >> 4;
    int lo = x & 0x0F;
    if (hi > 9) return 0;
    if (lo > 9) return hi;
    return hi * 10 + lo;
}

// The same for a 16-bit value: its hex digits, leading zeros aside, read as decimal.
int Dec16Reading(uint16_t v) {
    int n = 0;
    for (int shift = 12; shift >= 0; shift -= 4) {
        int digit = (v >> shift) & 0x0F;
        // 12A4h stops at the A and gives 12.
        if (digit > 9) return n;
        n = n * 10 + digit;
    }
    return n;
}

// Milliseconds of the day in the low nWidth bits of a 32-bit value.
uint32_t TimeOfDay(uint32_t dw, uint8_t nWidth) {
    // Widths of 0 and of 32 or more skip the mask, since shifting a 32-bit 1 by 32 is undefined. A
    // width of 27 keeps values up to 134217727, enough for the 86399999 of a full day.
    return nWidth == 0 || nWidth >= 32 ? dw : dw & ((1u << nWidth) - 1u);
}

// A double holds every 32-bit integer exactly, so one return type serves all kinds. The caller
// must have checked that the element's bytes arrived.
double FieldValue(const GMPC_FIELD& field, const ReplyView& d, int k) {
    switch (field.kind) {
        case GmpcField::Byte: return d.At(k);
        case GmpcField::Le16: return d.At(k) + d.At(k + 1) * 256;
        case GmpcField::Be16: return d.BE16(k);
        case GmpcField::Be32: return d.BE32(k);
        case GmpcField::Float: return BufToFloatData(d.Bytes() + k);
        case GmpcField::Bcd: return Bcd(d.At(k));
        case GmpcField::Bcd01: return Bcd(d.At(k)) * 0.01;
        case GmpcField::Nib: return d.At(k) & 0x0F;
        case GmpcField::NibTenth: return (d.At(k) >> 4) + (d.At(k) & 0x0F) * 0.1;
        case GmpcField::NibBcd01: return (d.At(k) & 0x0F) + Bcd(d.At(k + 1)) * 0.01;
        case GmpcField::XX: return TwoByteToXX_XX(d.At(k), d.At(k + 1));
        case GmpcField::Sign7: return d.At(k) >> 7;
        case GmpcField::Mag15: return d.BE16(k) & 0x7FFF;
        // With nShift 4 and nWidth 3, B5h becomes 0Bh and then 3.
        case GmpcField::Bits: return (d.BE32(k) >> field.nShift) & ((1u << field.nWidth) - 1u);
        case GmpcField::HiLoSkip: return d.At(k + 2) * 256 + d.At(k);
        case GmpcField::Dec: return DecReading(d.At(k));
        case GmpcField::Dec16: return Dec16Reading(d.BE16(k));
        // 45296789 splits into 12, 34, 56 and 789; the hours are not reduced modulo 24.
        case GmpcField::Hours: return TimeOfDay(d.BE32(k), field.nWidth) / 3600000u;
        case GmpcField::Minutes: return TimeOfDay(d.BE32(k), field.nWidth) / 60000u % 60u;
        case GmpcField::Seconds: return TimeOfDay(d.BE32(k), field.nWidth) / 1000u % 60u;
        case GmpcField::Millis: return TimeOfDay(d.BE32(k), field.nWidth) % 1000u;
        case GmpcField::Text: return 0;
    }
    return 0;
}

void StoreValue(LOCAL_PORT_STRUCT* pPort, const SCAN_METHOD_STRUCT* pMethod, GmpcStore store, uint16_t wAddress,
                double dValue) {
    switch (store) {
        case GmpcStore::Int: PokeValue(pPort, pMethod, wAddress, TruncToInt64(dValue)); break;
        case GmpcStore::Real: PokeValue(pPort, pMethod, wAddress, dValue); break;
        // Narrowing from an integer keeps the low 16 bits, so 70000 is stored as 4464; a direct
        // cast from an out-of-range double would be undefined.
        case GmpcStore::AllU16: PokeValueAll(pPort, wAddress, static_cast<unsigned short>(TruncToInt64(dValue))); break;
        case GmpcStore::AllU32: PokeValueAll(pPort, wAddress, static_cast<unsigned int>(TruncToInt64(dValue))); break;
        case GmpcStore::AllFloat: PokeValueAll(pPort, wAddress, static_cast<float>(dValue)); break;
    }
}

int ElementCount(const GMPC_FIELD& field, const SCAN_METHOD_STRUCT* pMethod, int nRecvLen) {
    switch (field.count) {
        case GmpcCount::Fixed: return field.nCount;
        case GmpcCount::UpToSize: return pMethod->wReadSize < field.nCount ? pMethod->wReadSize : field.nCount;
        case GmpcCount::Rest: {
            // 19 bytes received, nPos 7 and nTail 2 leave 10 bytes: two floats, with the odd two
            // bytes ignored.
            int n = (nRecvLen - field.nTail - field.nPos) / FieldWidth(field.kind);
            return n > 0 ? n : 0;
        }
    }
    return 0;
}

// The text of the bytes from the field's position up to its tail, ending at a zero byte.
void StoreText(LOCAL_PORT_STRUCT* pPort, const GMPC_FIELD& field, const ReplyView& d, uint16_t wAddress) {
    char sText[RECV_BUF_SIZE + 1];
    int n = d.Size() - field.nTail - field.nPos;
    if (n < 0) n = 0;
    // A failed copy still stores an empty text, so the address does not keep its former content.
    if (!d.CopyText(field.nPos, n, sText, sizeof sText)) sText[0] = '\0';
    PokeSTRING(pPort, wAddress, sText);
}

// The cells of one row's fields, at consecutive buffer addresses from B.
void RowCells(const SCAN_METHOD_STRUCT& method, const GMPC_LAYOUT& row, VxMethodCells& cells) {
    uint32_t dwAt = method.wBufAddress;
    for (const GMPC_FIELD& field : row.fields) {
        if (field.kind == GmpcField::Text) {
            AddCells(cells, VX_BUFFER_STRING, dwAt++, 1);
            continue;
        }
        auto nCount = static_cast<uint32_t>(ElementCount(field, &method, GMPC_MOST_FRAME));
        bool bUpTo = field.count == GmpcCount::Rest;
        if (field.store == GmpcStore::Int || field.store == GmpcStore::Real)
            AddCells(cells, MethodBuffer(&method), dwAt, nCount, bUpTo);
        else
            AddNumberCells(cells, dwAt, nCount, bUpTo);
        dwAt += nCount;
    }
}

bool LengthHolds(const GMPC_LAYOUT& row, int nRecvLen) {
    switch (row.length) {
        case GmpcLength::Any: return true;
        case GmpcLength::AtLeast: return nRecvLen >= row.nLength;
        case GmpcLength::Exactly: return nRecvLen == row.nLength;
    }
    return false;
}

}  // namespace

int DecodeLayouts(LOCAL_PORT_STRUCT* pPort, SCAN_METHOD_STRUCT* pMethod, const GMPC_LAYOUT_TABLE& table) {
    if (table.checkReply != nullptr) {
        int nResult = table.checkReply(pPort);
        if (nResult != PROTOCOL_DONE) return nResult;
    }
    ReplyView reply = ReceivedReply(pPort);
    uint32_t r = pMethod->dwReadAddress & table.dwReadMask;
    uint32_t s1 = (table.sel1 == GmpcSelector::Extra2 ? pMethod->dwExtra2 : reply.At(5)) & table.dwSel1Mask;
    uint32_t s2 = pMethod->dwExtra3 & table.dwSel2Mask;
    for (const GMPC_LAYOUT& row : table.rows) {
        if (!row.read.Holds(r) || !row.sel1.Holds(s1) || !row.sel2.Holds(s2)) continue;
        // A reply too short for its row still counts as done, and no later row is tried.
        if (!LengthHolds(row, reply.Size())) return PROTOCOL_DONE;
        int nIndex = 0;
        for (const GMPC_FIELD& field : row.fields) {
            if (reply.Size() < field.nMinLen) break;  // this group and the ones after it need a longer reply
            if (field.kind == GmpcField::Text) {
                StoreText(pPort, field, reply, static_cast<uint16_t>(pMethod->wBufAddress + nIndex++));
                continue;
            }
            int nWidth = FieldWidth(field.kind);
            int nCount = ElementCount(field, pMethod, reply.Size());
            // The index advances for skipped elements too, so a missing value never shifts the
            // addresses of those after it.
            for (int i = 0; i < nCount; ++i, ++nIndex) {
                int k = field.nPos + i * nWidth;
                if (!reply.Has(k, nWidth)) continue;  // bytes that did not arrive build no value
                StoreValue(pPort, pMethod, field.store, static_cast<uint16_t>(pMethod->wBufAddress + nIndex),
                           FieldValue(field, reply, k));
            }
        }
        return PROTOCOL_DONE;
    }
    // An unmatched case stores nothing and is not an error.
    return PROTOCOL_DONE;
}

void LayoutCells(const SCAN_METHOD_STRUCT& method, const GMPC_LAYOUT_TABLE& table, VxMethodCells& cells) {
    uint32_t r = method.dwReadAddress & table.dwReadMask;
    uint32_t s2 = method.dwExtra3 & table.dwSel2Mask;
    // A selector the method gives picks one row; reply byte 5 may pick any
    // row up to the first that holds whatever the byte is.
    const bool bKnown = table.sel1 == GmpcSelector::Extra2;
    uint32_t s1 = method.dwExtra2 & table.dwSel1Mask;
    for (const GMPC_LAYOUT& row : table.rows) {
        if (!row.read.Holds(r) || !row.sel2.Holds(s2) || (bKnown && !row.sel1.Holds(s1))) continue;
        RowCells(method, row, cells);
        if (bKnown || (row.sel1.dwFirst == 0 && row.sel1.dwLast >= 0xFF)) return;
    }
}
