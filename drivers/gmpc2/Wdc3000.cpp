// WDC 3000 controller, kind "WDC3000".  Reads carry two parameter bytes and
// have no device error report; the word writes are the setting panels 0 to
// 9 and 16 to 18 (read, patched, written back whole) and, on panel 255, the
// report read: five parameters that another program leaves in the file
// <work project>\SCAN\comm<port>.ini are sent, and the report is stored from
// the write's address.
#include <cstdio>

#include "CommaBlockString.h"
#include "Exchange.h"
#include "FindFileIgnoreCase.h"
#include "GmpcFrame.h"
#include "GmpcModule.h"
#include "GmpcPrivate.h"
#include "GmpcWrite.h"
#include "LinuxLib.h"
#include "TextGetOneLine.h"
#include "TotalCfg9.h"

namespace {

using namespace gmpc_rows;

constexpr MODULE_REQUEST kRequests[] = {
    {Span(0, 8), 0, 2, P::Zero, P::Zero},
    {Is(13), 0, 2, P::Extra2Low5, P::Zero},
    {Is(14), 0, 2, P::Extra2Low5, P::Extra3WhenExtra2Is1},
    {ANY, 0, 2, P::Extra2Low4, P::Extra3Low4},  // 9 to 12, 15
};

constexpr GMPC_FIELD kBytesFrom5[] = {{F::Byte, S::AllU16, 5, 1, C::Rest}};
constexpr GMPC_FIELD kFloatsFrom5[] = {{F::Float, S::AllFloat, 5, 1, C::Rest}};
constexpr GMPC_FIELD kWordsBytes[] = {{F::Be16, S::AllU16, 5, 2}, {F::Byte, S::AllU16, 9, 1, C::Rest}};
constexpr GMPC_FIELD kFloatsFrom6[] = {{F::Float, S::AllFloat, 6, 1, C::Rest}};
// r = 13, E2 = 8: bytes 7 and 9 as one value (byte 8 skipped), a word, four bytes.
constexpr GMPC_FIELD kPanel8[] = {{F::HiLoSkip, S::AllU32, 7}, {F::Be16, S::AllU16, 10}, {F::Byte, S::AllU16, 12, 4}};
constexpr GMPC_FIELD kPanel9[] = {{F::Byte, S::AllU16, 6, 2}, {F::Be16, S::AllU16, 8, 3}};
constexpr GMPC_FIELD kBytesFrom6[] = {{F::Byte, S::AllU16, 6, 1, C::Rest}};
constexpr GMPC_FIELD kOneByte6[] = {{F::Byte, S::AllU16, 6}};
constexpr GMPC_FIELD kByteWordBytes[] = {
    {F::Byte, S::AllU16, 6}, {F::Be16, S::AllU16, 7}, {F::Byte, S::AllU16, 9, 1, C::Rest}};

constexpr GMPC_LAYOUT kRows[] = {
    {Is(0), ANY, ANY, L::AtLeast, 8, kBytesFrom5},
    {Span(3, 8), ANY, ANY, L::AtLeast, 8, kBytesFrom5},
    {Is(1), ANY, ANY, L::AtLeast, 11, kFloatsFrom5},
    {Is(2), ANY, ANY, L::AtLeast, 11, kWordsBytes},
    BYTES(Span(9, 12)),
    BYTES(Is(15)),
    {Is(13), Span(0, 7), ANY, L::AtLeast, 12, kFloatsFrom6},
    {Is(13), Is(8), ANY, L::AtLeast, 18, kPanel8},
    {Is(13), Is(9), ANY, L::AtLeast, 16, kPanel9},
    {Is(13), Span(16, 18), ANY, L::AtLeast, 9, kBytesFrom6},
    {Is(13), ANY, ANY, L::Any, 0, NOTHING},
    {Is(14), Is(0), ANY, L::AtLeast, 9, kOneByte6},
    {Is(14), Is(1), ANY, L::AtLeast, 11, kByteWordBytes},
    {Is(14), ANY, ANY, L::Any, 0, NOTHING},
};

// Control: write mode 1 is command 29h alone; otherwise 28h with FFh (on) or
// 00h (off) and the address.  Answered A0h, or A1h with an error number.
constexpr uint8_t CMD_CONTROL_MODE1 = 0x29;
constexpr uint8_t CMD_CONTROL = 0x28;
constexpr uint8_t CONTROL_NAK = 0xA1;

// Setting panels 0 to 9 and 16 to 18 (the page table, GmpcPages.cpp); the
// read request carries 00h after the panel.
constexpr SETTING_PANELS kPanels {PageDevice::Wdc3000, true};

// Panel 255: the report read.
constexpr int PANEL_REPORT = 255;
constexpr uint8_t CMD_REPORT = 0x1A;
constexpr int REPORT_PARAMS = 5;
constexpr int PATH_TEXT_SIZE = 1000;
constexpr int PARAM_LINE_SIZE = 260;
constexpr int REPORT_MIN_LEN = 21;

// Reads the five report parameters of the port's parameter file into S0 to
// S4 and deletes the file; 1, or 2007 with the file's name.
int getFileDataToMemory(LOCAL_PORT_STRUCT* pPort) {
    char sPath[PATH_TEXT_SIZE];
    FormatC(sPath, sizeof sPath, "%s\\SCAN\\comm%03d.ini", sDirWork, pPort->nPort);
    FindFileIgnoreCase(sPath);
    FILE* fp = fopen(sPath, "r");
    if (fp == nullptr) {
        PlcScanSetErrorString(pPort, "WDC 3000 Report Data Read Parameter File Does Not Exist. \nFilename = %s", sPath);
        return PROTOCOL_ERROR2;
    }
    char sLine[PARAM_LINE_SIZE];
    int nCount = 0;
    if (TextGetOneLine(fp, sLine, sizeof sLine)) {
        CommaBlockString reader(sLine);
        int32_t* s = GmpcPrivate(pPort)->nPanelSetting;
        while (reader.nPos < reader.nLen && nCount < REPORT_PARAMS)
            s[nCount++] = static_cast<int32_t>(reader.GetDWORD());
    }
    fclose(fp);
    DeleteFile(sPath);
    if (nCount < REPORT_PARAMS) {
        PlcScanSetErrorString(pPort, "WDC 3000 Report Data Read Parameter Items are < 5. \nFilename = %s", sPath);
        return PROTOCOL_ERROR2;
    }
    return PROTOCOL_DONE;
}

// The report of a panel-255 read from the write's address: a word, four bytes, two floats.
int saveReadReportData(LOCAL_PORT_STRUCT* pPort, int nAddress) {
    ReplyView d = ReceivedReply(pPort);
    if (d.Size() < REPORT_MIN_LEN) return PROTOCOL_DONE;
    PokeValueAll(pPort, nAddress, static_cast<unsigned short>(d.BE16(5)));
    for (int i = 0; i < 4; ++i) PokeValueAll(pPort, nAddress + 1 + i, static_cast<unsigned short>(d.At(7 + i)));
    PokeValueAll(pPort, nAddress + 5, BufToFloatData(d.Bytes() + 11));
    PokeValueAll(pPort, nAddress + 6, BufToFloatData(d.Bytes() + 15));
    return PROTOCOL_DONE;
}

int ReadReport(LOCAL_PORT_STRUCT* pPort, uint8_t cStation, uint32_t dwAddress) {
    int nResult = getFileDataToMemory(pPort);
    if (nResult != PROTOCOL_DONE) return nResult;
    const int32_t* s = GmpcPrivate(pPort)->nPanelSetting;
    const uint8_t body[] = {CMD_REPORT,
                            static_cast<uint8_t>(s[0] >> 8),
                            static_cast<uint8_t>(s[0]),
                            static_cast<uint8_t>(s[1]),
                            static_cast<uint8_t>(s[2]),
                            static_cast<uint8_t>(s[3]),
                            static_cast<uint8_t>(s[4])};
    BuildPanelCommand(pPort, cStation, body);
    nResult = SendPanelCommand(pPort, cStation, 1);
    if (nResult != PROTOCOL_DONE) return nResult;
    return saveReadReportData(pPort, static_cast<int>(dwAddress));
}

constexpr GMPC_LAYOUT_TABLE kLayouts {0x0F, GmpcSelector::Extra2, nullptr, kRows};

bool EchoWdc3000(LOCAL_PORT_STRUCT* pPort, const SCAN_METHOD_STRUCT* pMethod) {
    if (!EchoStationCommand(pPort, pMethod)) return false;
    int nSub = pPort->sendBuf[GMPC_COMMAND_POS] & 0x0F;
    if (nSub != 13 && nSub != 14) return true;
    return ReceivedReply(pPort).At(5) == pPort->sendBuf[5];
}

int ProtocolWriteWdc3000(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, uint16_t wValue,
                         const char* sKind, uint16_t wMode) {
    int nResult;
    if (wMode == 1)
        nResult = sendWriteCommandAndReadAck(pPort, nStation, CMD_CONTROL_MODE1, 0x00, 0x00, GMPC_ACK, sKind);
    else
        nResult = sendWriteCommandAndReadAck(pPort, nStation, CMD_CONTROL, wValue != 0 ? 0xFF : 0x00,
                                             static_cast<uint8_t>(dwAddress), GMPC_ACK, sKind);
    // A complete answer other than A0h: A1h carries the device's error number.
    if (nResult == PROTOCOL_BAD_REPLY && ReceivedReply(pPort).At(GMPC_COMMAND_POS) == CONTROL_NAK)
        return writeErrorMessage(pPort);
    return nResult;
}

int ProtocolWriteWordWdc3000(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, double dValue, const char*,
                             uint16_t wPanel) {
    int nPanel = wPanel & 0xFF;
    uint8_t cStation = static_cast<uint8_t>(nStation);
    const SETTING_PAGE* pPage = FindSettingPage(kPanels.device, nPanel);
    if (pPage == nullptr && nPanel != PANEL_REPORT) {
        PlcScanSetErrorString(
            pPort, "%s", "WDC 3000 Sub Command( pannel ) Input Error.  Sub Command = Pannel 0 ~ 9, 16, 17, 18, 255");
        return PROTOCOL_ERROR;
    }
    if (nPanel == PANEL_REPORT) return ReadReport(pPort, cStation, dwAddress);
    return PatchSettingPanel(pPort, cStation, nPanel, kPanels, *pPage, dwAddress, dValue);
}

}  // namespace

// The module's record (named in the kind table).
extern const GMPC_MODULE kWdc3000Module = {
    .requests = kRequests,
    .makeSendData = nullptr,
    .pReadErrors = nullptr,
    .pAckErrors = nullptr,
    .checkEcho = EchoWdc3000,
    .pLayouts = &kLayouts,
    .WriteBit = ProtocolWriteWdc3000,
    .WriteWord = ProtocolWriteWordWdc3000,
    .bDecimalAddress = true,
};
