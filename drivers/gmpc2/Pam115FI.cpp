// GIPAM-115FI protection relay, kind "PAM115FI".  Three reads use commands
// outside the 10h | r pattern (17h, 33h, 1Eh, 31h); the data follow from byte 7.
// Its control write is chosen by the point address, not the write mode.
#include "GmpcModule.h"

namespace {

using namespace gmpc_rows;

constexpr MODULE_REQUEST kRequests[] = {
    {Span(0, 6), 0, 2, P::Zero, P::Zero},
    {Is(8), 0, 2, P::Zero, P::Zero},
    {Is(13), 0, 2, P::Zero, P::Zero},
    {Is(7), 0x17, 2, P::Zero, P::Extra3Low5},
    {Span(9, 11), 0, 2, P::Extra2Low5, P::Extra3Low5},
    {Is(12), 0x33, 2, P::Zero, P::Zero},
    {Is(14), 0x1E, 2, P::Extra2Low5, P::Zero},
    {Is(15), 0x31, 2, P::Zero, P::Extra3Low5},
};

// r = 8: a word, then a double word in a reply of 15 bytes or more.
constexpr GMPC_FIELD kWordDword[] = {{F::Be16, S::AllU16, 7},
                                     {.kind = F::Be32, .store = S::AllU32, .nPos = 9, .nMinLen = 15}};
// r = 12 (and 15 with E3 & 1Fh = 0): two words, then the time stamp of D[11..14]:
// its top five bits a field of their own, its low 27 bits milliseconds of the day.
constexpr GMPC_FIELD kTimeStamp[] = {
    {F::Be16, S::AllU16, 7, 2},
    {F::Bits, S::AllU16, 11, 1, C::Fixed, 27, 5},
    {F::Hours, S::AllU32, 11, 1, C::Fixed, 0, 27},
    {F::Minutes, S::AllU32, 11, 1, C::Fixed, 0, 27},
    {F::Seconds, S::AllU32, 11, 1, C::Fixed, 0, 27},
    {F::Millis, S::AllU32, 11, 1, C::Fixed, 0, 27},
};
// r = 13.
constexpr GMPC_FIELD kStatus[] = {{F::Byte, S::AllU16, 7, 2}, {F::Be16, S::AllU16, 9}, {F::Byte, S::AllU16, 11},
                                  {F::Be32, S::AllU32, 12}, {F::Byte, S::AllU16, 16}};
// r = 14 by e = E2 & 1Fh.
constexpr GMPC_FIELD kSet1[] = {{F::Byte, S::AllU16, 7}, {F::Be16, S::AllU16, 8, 3}, {F::Byte, S::AllU16, 14, 3}};
constexpr GMPC_FIELD kSet2[] = {{F::Byte, S::AllU16, 7},  {F::Be16, S::AllU16, 8},  {F::Byte, S::AllU16, 10, 2},
                                {F::Be16, S::AllU16, 12}, {F::Byte, S::AllU16, 14}, {F::Be16, S::AllU16, 15},
                                {F::Byte, S::AllU16, 17, 2}};
constexpr GMPC_FIELD kSet35[] = {{F::Byte, S::AllU16, 7, 3}, {F::Be16, S::AllU16, 10, 2}, {F::Byte, S::AllU16, 14}};
constexpr GMPC_FIELD kSet4[] = {{F::Byte, S::AllU16, 7, 4}, {F::Be16, S::AllU16, 11, 2}, {F::Byte, S::AllU16, 15}};
constexpr GMPC_FIELD kSet6[] = {{F::Byte, S::AllU16, 7, 3}, {F::Be16, S::AllU16, 10, 3}, {F::Byte, S::AllU16, 16}};
constexpr GMPC_FIELD kSet7[] = {{F::Byte, S::AllU16, 7}, {F::Be16, S::AllU16, 8, 4}, {F::Byte, S::AllU16, 16}};

// Selectors: e = E2 & 1Fh (r = 14) and E3 & 1Fh (r = 15).
constexpr GMPC_LAYOUT kRows[] = {
    BYTES(Is(0)),
    FLOATS(Span(1, 7)),
    {Is(8), ANY, ANY, L::AtLeast, 11, kWordDword},
    BYTES(Span(9, 11)),
    {Is(12), ANY, ANY, L::AtLeast, 17, kTimeStamp},
    {Is(13), ANY, ANY, L::AtLeast, 19, kStatus},
    {Is(14), Is(1), ANY, L::AtLeast, 19, kSet1},
    {Is(14), Is(2), ANY, L::AtLeast, 21, kSet2},
    {Is(14), Is(3), ANY, L::AtLeast, 17, kSet35},
    {Is(14), Is(5), ANY, L::AtLeast, 17, kSet35},
    {Is(14), Is(4), ANY, L::AtLeast, 18, kSet4},
    {Is(14), Is(6), ANY, L::AtLeast, 19, kSet6},
    {Is(14), Is(7), ANY, L::AtLeast, 19, kSet7},
    {Is(14), ANY, ANY, L::Any, 0, NOTHING},  // 0, and 8 and above
    {Is(15), ANY, Is(0), L::AtLeast, 17, kTimeStamp},
    FLOATS(Is(15)),
};

constexpr MODULE_ERROR_TABLE kErrors {"GIPAM-115FI", kRelayReportBits, false, PROTOCOL_ERROR};

constexpr GMPC_LAYOUT_TABLE kLayouts {0x0F, GmpcSelector::Extra2, nullptr, kRows, 0x1F, 0x1F};

// Addresses 0 and 1 are selected and executed as points 1 and 2; the others
// are one control command with the address.
int ProtocolWritePam115FI(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, uint16_t, const char* sKind,
                          uint16_t) {
    if (dwAddress <= 1)
        return WriteSelectExecute(pPort, nStation, static_cast<uint8_t>(dwAddress + 1), sKind, 0);
    return WriteSelectExecute(pPort, nStation, static_cast<uint8_t>(dwAddress), sKind, 1);
}

}  // namespace

// The module's record (named in the kind table).
extern const GMPC_MODULE kPam115FIModule =
    ReportingModule(kRequests, kErrors, EchoStationCommand, kLayouts, ProtocolWritePam115FI);
