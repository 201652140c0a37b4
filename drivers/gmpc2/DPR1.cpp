// DPR protection relay, kind "DPR".  Its requests carry one parameter byte or
// none, and its replies carry their data from byte 5, 6 or 7.  It has no
// control write of its own (a bit write takes the plain control command);
// its word writes are the setting panels 0 to 5, read, patched and written
// back whole, and the fixed command of panel 255.
#include "Exchange.h"
#include "GmpcFrame.h"
#include "GmpcModule.h"
#include "GmpcPrivate.h"
#include "LinuxLib.h"

namespace {

using namespace gmpc_rows;

constexpr MODULE_REQUEST kRequests[] = {
    {Span(0, 1), 0, 0, P::Zero, P::Zero},
    {Span(5, 6), 0, 0, P::Zero, P::Zero},
    {Is(15), 0x1F, 1, P::Extra2Low5Top, P::Zero},
    {ANY, 0, 1, P::Extra2Low5, P::Zero},  // 2 to 4, 7 to 14
};

// Reads above 8 must answer with the low 7 bits of byte 5 as sent.
constexpr uint32_t ECHO_BYTE5_ABOVE = 8;

constexpr GMPC_FIELD kBytesFrom5[] = {{F::Byte, S::AllU16, 5, 1, C::Rest}};
constexpr GMPC_FIELD kFloatsFrom5[] = {{F::Float, S::AllFloat, 5, 1, C::Rest}};
constexpr GMPC_FIELD kBytesFrom6[] = {{F::Byte, S::AllU16, 6, 1, C::Rest}};
// r = 9: a time of day in the low 27 bits of D[7..10], then two bytes.
constexpr GMPC_FIELD kTime[] = {
    {F::Hours, S::AllU32, 7, 1, C::Fixed, 0, 27},   {F::Minutes, S::AllU32, 7, 1, C::Fixed, 0, 27},
    {F::Seconds, S::AllU32, 7, 1, C::Fixed, 0, 27}, {F::Millis, S::AllU32, 7, 1, C::Fixed, 0, 27},
    {F::Byte, S::AllU16, 11, 2}};
// r = 10: the bytes from 5 up to the frame checksum alone.
constexpr GMPC_FIELD kBytesTo5[] = {{.kind = F::Byte, .store = S::AllU16, .nPos = 5, .count = C::Rest, .nTail = 1}};
// r = 14: floats from 7, as many as (nRecvLen - 7) / 4.
constexpr GMPC_FIELD kFloatsFrom7[] = {
    {.kind = F::Float, .store = S::AllFloat, .nPos = 7, .count = C::Rest, .nTail = 0}};
// r = 13 by e = E2 & 1Fh.
constexpr GMPC_FIELD kSet01[] = {
    {F::Byte, S::AllU16, 7, 2}, {F::Be16, S::AllU16, 9, 2}, {F::Byte, S::AllU16, 13, 3}};
constexpr GMPC_FIELD kSet2[] = {{F::Byte, S::AllU16, 6}, {F::Be16, S::AllU16, 7, 2}, {F::Byte, S::AllU16, 11, 2}};
constexpr GMPC_FIELD kSet34[] = {{F::Byte, S::AllU16, 6, 2}, {F::Be16, S::AllU16, 8, 4}, {F::Byte, S::AllU16, 16}};
constexpr GMPC_FIELD kSet5[] = {{F::Byte, S::AllU16, 6, 2}, {F::Be16, S::AllU16, 8, 2}, {F::Byte, S::AllU16, 12, 3}};
// r = 15 by e.
constexpr GMPC_FIELD kInfo0[] = {{F::Byte, S::AllU16, 6}, {F::Be16, S::AllU16, 7, 5}};
constexpr GMPC_FIELD kInfoText[] = {{F::Text, S::AllU16, 7}};

constexpr GMPC_LAYOUT kRows[] = {
    {Is(0), ANY, ANY, L::AtLeast, 8, kBytesFrom5},
    {Is(1), ANY, ANY, L::AtLeast, 11, kFloatsFrom5},
    {Span(5, 6), ANY, ANY, L::AtLeast, 11, kFloatsFrom5},
    {Span(2, 4), ANY, ANY, L::AtLeast, 9, kBytesFrom6},
    {Span(7, 8), ANY, ANY, L::AtLeast, 9, kBytesFrom6},
    {Span(11, 12), ANY, ANY, L::AtLeast, 9, kBytesFrom6},
    {Is(9), ANY, ANY, L::AtLeast, 14, kTime},
    {Is(10), ANY, ANY, L::AtLeast, 7, kBytesTo5},
    {Is(14), ANY, ANY, L::AtLeast, 11, kFloatsFrom7},
    {Is(13), Span(0, 1), ANY, L::AtLeast, 18, kSet01},
    {Is(13), Is(2), ANY, L::AtLeast, 15, kSet2},
    {Is(13), Span(3, 4), ANY, L::AtLeast, 19, kSet34},
    {Is(13), Is(5), ANY, L::AtLeast, 18, kSet5},
    {Is(13), ANY, ANY, L::Any, 0, NOTHING},
    {Is(15), Is(0), ANY, L::AtLeast, 19, kInfo0},
    {Is(15), Span(1, 2), ANY, L::AtLeast, 8, kInfoText},
    {Is(15), ANY, ANY, L::AtLeast, 9, kBytesFrom6},
};

constexpr MODULE_ERROR_TABLE kErrors {"DPR", kRelayReportBits, false, PROTOCOL_ERROR};

// Setting panels 0 to 5 (the page table, GmpcPages.cpp); the read request has no pad byte.
constexpr SETTING_PANELS kPanels {PageDevice::Dpr, false};

// Panel 255: a fixed command, no page read; the address and the value play no part.
constexpr int PANEL_FIXED = 255;
constexpr uint8_t kFixedCommand[] = {0x2C, 0x1A, 0x02, 0x10, 0x04};

constexpr GMPC_LAYOUT_TABLE kLayouts {0x0F, GmpcSelector::Extra2, nullptr, kRows, 0x1F};

bool EchoDPR1(LOCAL_PORT_STRUCT* pPort, const SCAN_METHOD_STRUCT* pMethod) {
    if (!EchoStationCommand(pPort, pMethod)) return false;
    if ((pMethod->dwReadAddress & 0x0F) <= ECHO_BYTE5_ABOVE) return true;
    return (ReceivedReply(pPort).At(5) & 0x7F) == (pPort->sendBuf[5] & 0x7F);
}

int ProtocolWriteWordDPR(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, double dValue, const char*,
                         uint16_t wPanel) {
    int nPanel = wPanel & 0xFF;
    uint8_t cStation = static_cast<uint8_t>(nStation);
    if (nPanel == PANEL_FIXED) {
        BuildPanelCommand(pPort, cStation, kFixedCommand);
        return SendPanelWrite(pPort, cStation);
    }
    const SETTING_PAGE* pPage = FindSettingPage(kPanels.device, nPanel);
    if (pPage == nullptr) {
        PlcScanSetErrorString(pPort, "%s", "DPR Sub Command( pannel ) Input Error.  Sub Command = Pannel 0 ~ 5");
        return PROTOCOL_ERROR;
    }
    return PatchSettingPanel(pPort, cStation, nPanel, kPanels, *pPage, dwAddress, dValue);
}

}  // namespace

// The module's record (named in the kind table).
extern const GMPC_MODULE kDprModule = {
    .requests = kRequests,
    .makeSendData = nullptr,
    .pReadErrors = &kErrors,
    .pAckErrors = nullptr,
    .checkEcho = EchoDPR1,
    .pLayouts = &kLayouts,
    .WriteBit = nullptr,
    .WriteWord = ProtocolWriteWordDPR,
    .bDecimalAddress = true,
};
