// GIPAM-2200 relay in its T form, kind "PAM2200T".  Its requests carry the
// selectors of more reads than the F form, and its layouts differ; the error
// report check is the one of the F form.
#include "GmpcModule.h"

namespace {

using namespace gmpc_rows;

constexpr MODULE_REQUEST kRequests[] = {
    {Is(0), 0, 2, P::Zero, P::Zero},
    {Is(6), 0, 2, P::Extra2Low5, P::Zero},
    {Is(8), 0, 2, P::Extra2Low5, P::Zero},
    {ANY, 0, 2, P::Extra2Low5, P::Extra3Low5},  // 1 to 5, 7, 9 to 15
};

// r = 8, E2 = 9, E3 = 0.
constexpr GMPC_FIELD kWordDword[] = {{F::Be16, S::AllU16, 7}, {F::Be32, S::AllU32, 9}};
// P3: two floats and a double word.
constexpr GMPC_FIELD kP3[] = {{F::Float, S::AllFloat, 7}, {F::Float, S::AllFloat, 11}, {F::Be32, S::AllU32, 15}};
// M5: word, two bytes, two words.
constexpr GMPC_FIELD kM5[] = {{F::Be16, S::AllU16, 7}, {F::Byte, S::AllU16, 9, 2}, {F::Be16, S::AllU16, 11, 2}};
// r = 13, E2 != 0.
constexpr GMPC_FIELD kMixed[] = {{F::Byte, S::AllU16, 7}, {F::Be16, S::AllU16, 8, 2}, {F::Byte, S::AllU16, 12, 3}};

constexpr GMPC_LAYOUT kRows[] = {
    BYTES(Is(0)),
    FLOATS(Is(1)),
    FLOATS(Is(6)),
    BYTES(Span(2, 5)),
    BYTES(Is(7)),
    {Is(8), Is(9), Is(0), L::AtLeast, 15, kWordDword},
    WORDS(Is(8)),
    BYTES(Span(9, 10)),
    BYTES(Is(12)),
    BYTES(Is(15)),
    {Is(11), Is(0), Is(1), L::AtLeast, 21, kP3},
    FLOATS(Is(11), Is(0)),
    WORDS(Is(11), Is(1)),
    FLOATS(Is(11), Span(2, 3)),
    WORDS(Is(11), Span(4, 5)),
    {Is(11), Is(6), ANY, L::AtLeast, 17, kM5},
    FLOATS(Is(11), Is(7)),
    WORDS(Is(11)),  // 8 and above
    WORDS(Is(13), Is(0), Is(0)),
    FLOATS(Is(13), Is(0)),
    {Is(13), ANY, ANY, L::AtLeast, 17, kMixed},
    WORDS(Is(14)),
};

constexpr GMPC_LAYOUT_TABLE kLayouts {0x0F, GmpcSelector::Extra2, nullptr, kRows};

}  // namespace

// The module's record (named in the kind table).
extern const GMPC_MODULE kPam2200TModule =
    ReportingModule(kRequests, kGipam2200Errors, EchoParametersStationCommand, kLayouts, WriteBitSelectExecute);
