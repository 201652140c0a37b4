// GIMAC-II Plus power meter, kind "GIMAC2P".  Requests carry two parameter
// bytes that the reply echoes; the data follow from byte 7.  Its error
// reports end a read with 2007.
#include "GmpcModule.h"

namespace {

using namespace gmpc_rows;

constexpr MODULE_REQUEST kRequests[] = {
    {Span(0, 5), 0, 2, P::Zero, P::Zero},
    {Span(6, 8), 0, 2, P::Extra2Low5, P::Zero},
    {Span(9, 11), 0, 2, P::Extra2Low5, P::Extra3Mod48},
    {Is(13), 0, 2, P::Extra2Low5, P::Extra3Mod48},
    {Is(12), 0, 2, P::Extra2Low5, P::Extra3Low5},
    {Span(14, 15), 0, 2, P::Extra2Low5, P::Extra3Low5},
};

// r = 11, E2 = 2, E3 = 0: every data byte in decimal reading.
constexpr GMPC_FIELD kDecBytes[] = {{F::Dec, S::AllU16, 7, 1, C::Rest}};
// r = 13, E2 = 0.
constexpr GMPC_FIELD kBytesWord[] = {{F::Byte, S::AllU16, 7, 2}, {F::Be16, S::AllU16, 9}};
// r = 13, E2 = 4.
constexpr GMPC_FIELD kOneWord[] = {{F::Be16, S::AllU16, 7}};
// r = 13, other E2: every 16-bit word in decimal reading.
constexpr GMPC_FIELD kDecWords[] = {{F::Dec16, S::AllU16, 7, 1, C::Rest}};

constexpr GMPC_LAYOUT kRows[] = {
    BYTES(Is(0)),
    FLOATS(Span(1, 5)),
    FLOATS(Span(7, 9)),
    FLOAT_DEC(Is(6), Is(3)),
    FLOATS(Is(6)),
    FLOAT_DEC(Is(10), Span(2, 3)),
    FLOATS(Is(10)),
    {Is(11), Is(2), Is(0), L::AtLeast, 10, kDecBytes},
    DWORDS(Is(11)),
    BYTES(Is(12)),
    BYTES(Span(14, 15)),
    {Is(13), Is(0), ANY, L::AtLeast, 13, kBytesWord},
    FLOATS(Is(13), Is(1)),
    {Is(13), Is(4), ANY, L::AtLeast, 11, kOneWord},
    {Is(13), ANY, ANY, L::AtLeast, 11, kDecWords},
};

constexpr MODULE_ERROR_TABLE kErrors {"GIMAC-II Plus", kMeterReportBits, true, PROTOCOL_ERROR2};

constexpr GMPC_LAYOUT_TABLE kLayouts {0x0F, GmpcSelector::Extra2, nullptr, kRows};

}  // namespace

// The module's record (named in the kind table).
extern const GMPC_MODULE kGimac2PlusModule =
    ReportingModule(kRequests, kErrors, EchoParametersStationCommand, kLayouts, WriteBitSelectExecute);
