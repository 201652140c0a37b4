// GIPAM-2200 relay in its F form, kind "PAM2200F", and the error report check
// both GIPAM-2200 forms share.  Requests carry two parameter bytes that the
// reply echoes; the data follow from byte 7.
#include "GmpcModule.h"

namespace {

using namespace gmpc_rows;

constexpr MODULE_REQUEST kRequests[] = {
    {Span(0, 2), 0, 2, P::Zero, P::Zero},
    {Span(4, 5), 0, 2, P::Zero, P::Zero},
    {Is(3), 0, 2, P::Extra2Low5, P::Zero},
    {Span(6, 7), 0, 2, P::Extra2Low5, P::Zero},
    {Span(8, 15), 0, 2, P::Extra2Low5, P::Extra3Low5},
};

// r = 8, E2 = 9.
constexpr GMPC_FIELD kDwordWord[] = {{F::Be32, S::AllU32, 7}, {F::Be16, S::AllU16, 11}};
// P3: two floats and a double word.
constexpr GMPC_FIELD kP3[] = {{F::Float, S::AllFloat, 7}, {F::Float, S::AllFloat, 11}, {F::Be32, S::AllU32, 15}};
// M5: word, two bytes, two words.
constexpr GMPC_FIELD kM5[] = {{F::Be16, S::AllU16, 7}, {F::Byte, S::AllU16, 9, 2}, {F::Be16, S::AllU16, 11, 2}};
// r = 13, E2 = 0, E3 = 5 or 6.
constexpr GMPC_FIELD kFloatsWord[] = {{F::Float, S::AllFloat, 7, 2}, {F::Be16, S::AllU16, 15}};
// r = 13, E2 != 0 (and E2 = 0 with E3 >= 7).
constexpr GMPC_FIELD kMixed[] = {{F::Byte, S::AllU16, 7}, {F::Be16, S::AllU16, 8, 2}, {F::Byte, S::AllU16, 12},
                                 {F::Be16, S::AllU16, 13}};

constexpr GMPC_LAYOUT kRows[] = {
    BYTES(Is(0)),
    FLOATS(Is(1)),
    FLOATS(Is(6)),
    FLOATS(Is(2)),
    FLOATS(Span(4, 5)),
    FLOATS(Is(7)),
    FLOATS(Is(3), Is(0), Is(0)),
    WORDS(Is(3)),
    FLOATS(Is(8), Is(3)),
    FLOATS(Is(8), Is(5)),
    {Is(8), Is(9), ANY, L::AtLeast, 15, kDwordWord},
    WORDS(Is(8)),
    BYTES(Span(9, 10)),
    BYTES(Is(12)),
    BYTES(Is(15)),
    {Is(11), Is(0), ANY, L::AtLeast, 21, kP3},
    FLOATS(Is(11), Span(1, 3)),
    WORDS(Is(11), Span(4, 5)),
    {Is(11), Is(6), ANY, L::AtLeast, 17, kM5},
    WORDS(Is(11)),  // 7 and above
    WORDS(Is(13), Is(0), Is(0)),
    FLOATS(Is(13), Is(0), Span(1, 4)),
    {Is(13), Is(0), Span(5, 6), L::AtLeast, 19, kFloatsWord},
    {Is(13), ANY, ANY, L::AtLeast, 17, kMixed},
    WORDS(Is(14)),
};

// Bits of the whole code, tested from the top; bits 2, 3, 4, 7, 8 and 11 to 14 are not tested.
constexpr MODULE_REPORT_BIT kId3[] = {
    {0x8000, "%s Shared Memory Access Error. Error ID = %02X, ErrorCode = %04X"},
    {0x0400, "%s Remote/Local Error. Error ID = %02X, ErrorCode = %04X"},
    {0x0200, "%s Command Not Executed. Error ID = %02X, ErrorCode = %04X"},
    {0x0040, "%s Invalid Fault Information Request Method. Error ID = %02X, ErrorCode = %04X"},
    {0x0020, "%s Select Timeout. Error. ID = %02X, ErrorCode = %04X"},
    {0x0002, "%s Illegal Command. Error. ID = %02X, ErrorCode = %04X"},
    {0x0001, "%s Invalid Time. Error. ID = %02X, ErrorCode = %04X"},
};

constexpr GMPC_LAYOUT_TABLE kLayouts {0x0F, GmpcSelector::Extra2, nullptr, kRows};

}  // namespace

// Shared with the GIPAM-2200 T module.
constexpr MODULE_ERROR_TABLE kGipam2200Errors {"GIPAM-2200", kId3, false, PROTOCOL_ERROR};

// The module's record (named in the kind table).
extern const GMPC_MODULE kPam2200FModule =
    ReportingModule(kRequests, kGipam2200Errors, EchoParametersStationCommand, kLayouts, WriteBitSelectExecute);
