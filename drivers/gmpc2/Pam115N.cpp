// GIPAM-115N protection relay, kind "PAM115N".  Its replies carry their data
// from byte 5 or 6; the read cycle checks station and command nibble only.
#include "GmpcFrame.h"
#include "GmpcModule.h"
#include "GmpcWrite.h"

namespace {

using namespace gmpc_rows;

constexpr MODULE_REQUEST kRequests[] = {
    {Span(0, 6), 0, 2, P::Zero, P::Zero},
    {Is(7), 0x17, 2, P::Zero, P::Extra3Low5},
    {Is(9), 0x19, 2, P::Extra2Low5, P::Zero},
    {ANY, 0, 2, P::Extra2Low5, P::Extra3Low5},  // 8, 10 to 15
};

constexpr GMPC_FIELD kBytesFrom6[] = {{F::Byte, S::AllU16, 6, 1, C::Rest}};
constexpr GMPC_FIELD kFloatsFrom5[] = {{F::Float, S::AllFloat, 5, 1, C::Rest}};
constexpr GMPC_FIELD kBytesFrom5[] = {{F::Byte, S::AllU16, 5, 1, C::Rest}};
// r = 9: all 32 bits of D[7..10] are milliseconds of the day; then bytes from 11.
constexpr GMPC_FIELD kTime[] = {
    {F::Hours, S::AllU32, 7}, {F::Minutes, S::AllU32, 7}, {F::Seconds, S::AllU32, 7}, {F::Millis, S::AllU32, 7},
    {F::Byte, S::AllU16, 11, 1, C::Rest}};

constexpr GMPC_LAYOUT kRows[] = {
    {Is(0), ANY, ANY, L::AtLeast, 9, kBytesFrom6},
    {Span(1, 7), ANY, ANY, L::AtLeast, 11, kFloatsFrom5},
    {Is(9), ANY, ANY, L::AtLeast, 13, kTime},
    {ANY, ANY, ANY, L::AtLeast, 8, kBytesFrom5},  // 8, 10 to 15
};

constexpr MODULE_ERROR_TABLE kErrors {"GIPAM-115N", kRelayReportBits, false, PROTOCOL_ERROR};

// Control commands by address: the two mode commands 19h (answered 09h) and
// the plain command 28h with the address (answered A0h).
struct ControlRow {
    GMPC_RANGE address;
    uint8_t cCommand;
    uint8_t d1;  // 0: the address's low byte
    uint8_t cExpected;
};
constexpr ControlRow kControls[] = {
    {Is(0x98), 0x19, 0x02, 0x09},
    {Is(0x99), 0x19, 0x03, 0x09},
    {ANY, 0x28, 0x00, GMPC_ACK},
};

constexpr GMPC_LAYOUT_TABLE kLayouts {0x0F, GmpcSelector::Extra2, nullptr, kRows};

int ProtocolWritePam115N(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, uint16_t, const char* sKind,
                         uint16_t) {
    for (const ControlRow& row : kControls)
        if (row.address.Holds(dwAddress)) {
            uint8_t d1 = row.d1 != 0 ? row.d1 : static_cast<uint8_t>(dwAddress);
            return sendWriteCommandAndReadAck(pPort, nStation, row.cCommand, d1, 0x00, row.cExpected, sKind);
        }
    return PROTOCOL_BAD_REPLY;
}

int WriteBitPam115N(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, uint16_t wValue, const char* sKind,
                    uint16_t wMode) {
    if (dwAddress <= 1) return ProtocolWriteBitSoeGipamCB(pPort, nStation, static_cast<int>(dwAddress));
    return ProtocolWritePam115N(pPort, nStation, dwAddress, wValue, sKind, wMode);
}

}  // namespace

// The module's record (named in the kind table).
extern const GMPC_MODULE kPam115NModule =
    ReportingModule(kRequests, kErrors, EchoStationCommand, kLayouts, WriteBitPam115N);
