// Reply layouts: a decoder is a table of rows, each row a case (read address
// range, selectors, length condition) and the fields it stores, in buffer
// order from the method's wBufAddress.  The decoder walks the rows; the first
// row whose case matches decides, and its length condition alone decides
// whether anything is stored.  A value is stored only when every byte it is
// built from lies inside the current reply: a field that reaches past the
// received bytes is skipped (its buffer address is left as it was), the
// fields before and after it are stored.
#pragma once

#include <cstdint>
#include <span>

#include "GmpcKinds.h"
#include "dll_lib.h"

// How a field builds its value from reply bytes D[k] (k = its position).
enum class GmpcField : uint8_t {
    Byte,      // D[k]
    Le16,      // D[k] + D[k+1] * 256
    Be16,      // D[k] * 256 + D[k+1]
    Be32,      // D[k..k+3], most significant first
    Float,     // IEEE single in D[k..k+3], most significant first
    Bcd,       // bcd(D[k]) = (D[k] >> 4) * 10 + (D[k] & 0Fh)
    Bcd01,     // bcd(D[k]) * 0.01
    Nib,       // D[k] & 0Fh
    NibTenth,  // (D[k] >> 4) + (D[k] & 0Fh) * 0.1
    NibBcd01,  // (D[k] & 0Fh) + bcd(D[k+1]) * 0.01
    XX,        // bcd(D[k]) + bcd(D[k+1]) * 0.01
    Sign7,     // D[k] >> 7
    Mag15,     // (D[k] * 256 + D[k+1]) & 7FFFh
    Bits,      // a bit field of D[k..k+3] taken as a 32-bit value: (value >> nShift), nWidth bits
    HiLoSkip,  // D[k+2] * 256 + D[k]
    Dec,       // D[k] as two hex digits read back as a decimal number up to the first non-digit
    Dec16,     // D[k] * 256 + D[k+1] as hex digits read back the same way: 1234h gives 1234
    // A time of day in milliseconds, the low nWidth bits (0: all 32) of D[k..k+3]
    // most significant first, split into its hours, minutes, seconds and milliseconds.
    Hours,
    Minutes,
    Seconds,
    Millis,
    Text,      // the bytes from D[k] up to the nTail bytes before the frame's end, ending at a zero byte
};

// Which store receives the value.
enum class GmpcStore : uint8_t {
    Int,       // PokeValue, integer: the method's cValueType chooses the buffer
    Real,      // PokeValue, double
    AllU16,    // PokeValueAll, 16-bit unsigned, into WORD, DWORD and FLOAT
    AllU32,    // PokeValueAll, 32-bit unsigned
    AllFloat,  // PokeValueAll, float
};

// How many elements a field stores (consecutive positions, each the field's width apart).
enum class GmpcCount : uint8_t {
    Fixed,     // nCount
    UpToSize,  // nCount, but no more than the method's wReadSize
    Rest,      // as many as fit from nPos up to the nTail last bytes: (nRecvLen - nTail - nPos) / width
};

struct GMPC_FIELD {
    GmpcField kind;
    GmpcStore store;
    uint8_t nPos;
    uint8_t nCount = 1;
    GmpcCount count = GmpcCount::Fixed;
    uint8_t nShift = 0;  // Bits only
    uint8_t nWidth = 0;  // Bits and the time fields only
    uint8_t nTail = 2;   // Rest and Text: bytes at the frame's end that are no data (inner and frame checksum)
    uint8_t nMinLen = 0; // the field is stored only when the reply has at least this many bytes
};

enum class GmpcLength : uint8_t { Any, AtLeast, Exactly };

// An inclusive range of 32-bit values.
struct GMPC_RANGE {
    uint32_t dwFirst;
    uint32_t dwLast;
    constexpr bool Holds(uint32_t v) const { return v >= dwFirst && v <= dwLast; }
};
constexpr GMPC_RANGE ANY {0, 0xFFFFFFFFu};
constexpr GMPC_RANGE Is(uint32_t v) { return {v, v}; }
constexpr GMPC_RANGE From(uint32_t v) { return {v, 0xFFFFFFFFu}; }
constexpr GMPC_RANGE Span(uint32_t a, uint32_t b) { return {a, b}; }

struct GMPC_LAYOUT {
    GMPC_RANGE read;  // the read address, after the table's mask
    GMPC_RANGE sel1;  // the table's first selector
    GMPC_RANGE sel2;  // the method's dwExtra3
    GmpcLength length;
    int nLength;      // frame length the condition compares nRecvLen with
    std::span<const GMPC_FIELD> fields;  // empty: the case stores nothing
};

// What a table's first selector is.
enum class GmpcSelector : uint8_t {
    Extra2,      // the method's dwExtra2
    ReplyByte5,  // reply byte 5 (the GIMAC3 sub-code)
};

struct GMPC_LAYOUT_TABLE {
    uint32_t dwReadMask;  // the read address is masked before the rows are matched
    GmpcSelector sel1;
    // Looked at before the rows: 1 to go on, any other result ends the read (text set).
    int (*checkReply)(LOCAL_PORT_STRUCT* pPort);
    std::span<const GMPC_LAYOUT> rows;
    // The selectors are masked before the rows are matched.
    uint32_t dwSel1Mask = 0xFFFFFFFFu;
    uint32_t dwSel2Mask = 0xFFFFFFFFu;
};

// Stores the reply's values by the table; 1, or the result of checkReply.
int DecodeLayouts(LOCAL_PORT_STRUCT* pPort, SCAN_METHOD_STRUCT* pMethod, const GMPC_LAYOUT_TABLE& table);

// The cells a read of the method stores by the table: those of the row its
// read address and extras choose (where a reply byte chooses, of each row it
// may choose), a field of as many values as the reply holds counted as many
// as the longest frame holds.
void LayoutCells(const SCAN_METHOD_STRUCT& method, const GMPC_LAYOUT_TABLE& table, VxMethodCells& cells);

// Layout tables of the kinds the read cycle decodes itself.
extern const GMPC_LAYOUT_TABLE kUrtuLayouts;
extern const GMPC_LAYOUT_TABLE kUrtu2Layouts;
extern const GMPC_LAYOUT_TABLE kGimac3Layouts;
extern const GMPC_LAYOUT_TABLE kImc2Layouts;
extern const GMPC_LAYOUT_TABLE kPam2000Layouts;
extern const GMPC_LAYOUT_TABLE kGipamLayouts;
