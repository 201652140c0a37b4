// GIMAC-IV power meter, kind "GIMAC4".  Every request carries two parameter
// bytes that the reply echoes; the data follow from byte 7.
#include "GmpcModule.h"

namespace {

using namespace gmpc_rows;

constexpr MODULE_REQUEST kRequests[] = {
    {Span(0, 5), 0, 2, P::Zero, P::Zero},
    {Span(6, 7), 0, 2, P::Extra2Low5, P::Zero},
    {Span(8, 15), 0, 2, P::Extra2Low5, P::Extra3Low5},
};

// r = 10, E2 = 1: two decimal bytes and two floats.
constexpr GMPC_FIELD kDecDecFloats[] = {
    {F::Dec, S::AllU16, 7}, {F::Dec, S::AllU16, 8}, {F::Float, S::AllFloat, 9}, {F::Float, S::AllFloat, 13}};
// r = 13, E2 = 1.
constexpr GMPC_FIELD kFloatsWord[] = {{F::Float, S::AllFloat, 7}, {F::Float, S::AllFloat, 11}, {F::Be16, S::AllU16, 15}};
// r = 13, E2 = 2, E3 = 0: four bytes and a float.
constexpr GMPC_FIELD kBytesFloat[] = {{F::Byte, S::AllU16, 7, 4}, {F::Float, S::AllFloat, 11}};
// r = 13, E2 = 2, E3 != 0: two bytes and a float, then a second such group in a reply of 21 bytes or more.
constexpr GMPC_FIELD kTwoGroups[] = {
    {F::Byte, S::AllU16, 7, 2}, {F::Float, S::AllFloat, 9},
    {.kind = F::Byte, .store = S::AllU16, .nPos = 13, .nCount = 2, .nMinLen = 21},
    {.kind = F::Float, .store = S::AllFloat, .nPos = 15, .nMinLen = 21}};

constexpr GMPC_LAYOUT kRows[] = {
    BYTES(Is(0)),
    FLOATS(Span(1, 5)),
    FLOATS(Is(7)),
    FLOATS(Is(9)),
    FLOAT_DEC(Is(6), Is(3)),
    FLOATS(Is(6)),
    DWORDS(Is(8), Is(8)),
    WORDS(Is(8), Is(9)),
    FLOATS(Is(8)),
    FLOATS(Is(10), Is(0)),
    {Is(10), Is(1), ANY, L::AtLeast, 19, kDecDecFloats},
    FLOAT_DEC(Is(10)),
    BYTES(Span(11, 12)),
    BYTES(Span(14, 15)),
    BYTES(Is(13), Is(0)),
    {Is(13), Is(1), ANY, L::AtLeast, 19, kFloatsWord},
    {Is(13), Is(2), Is(0), L::AtLeast, 17, kBytesFloat},
    {Is(13), Is(2), ANY, L::AtLeast, 15, kTwoGroups},
    WORDS(Is(13), Is(3), Is(0)),
    FLOATS(Is(13), Is(3), Is(1)),
    BYTES(Is(13), Is(3), Is(2)),
    BYTES(Is(13), Is(4), Span(0, 1)),
    FLOATS(Is(13), Is(4), Is(2)),
    WORDS(Is(13)),  // E2 = 3 or 4 with E3 >= 3, and every E2 >= 5
};

constexpr MODULE_ERROR_TABLE kErrors {"GIMAC-IV", kMeterReportBits, true, PROTOCOL_ERROR};

constexpr GMPC_LAYOUT_TABLE kLayouts {0x0F, GmpcSelector::Extra2, nullptr, kRows};

}  // namespace

// The module's record (named in the kind table).
extern const GMPC_MODULE kGimac4Module =
    ReportingModule(kRequests, kErrors, EchoParametersStationCommand, kLayouts, WriteBitSelectExecute);
