// Word writes: the dispatch by kind (the address already taken in decimal
// reading where the module says so, GMPCII.cpp), and the
// page exchanges of the GIMAC3 and the IMC2 (their pages are rows of the page
// table, GmpcPages.h).  A setting write reads the whole page into the port's
// cache, replaces the one entry and writes the page back.
#include "GmpcFrame.h"
#include "GmpcKinds.h"
#include "GmpcModule.h"
#include "GmpcPages.h"
#include "GmpcPrivate.h"
#include "GmpcWrite.h"
#include "LinuxLib.h"

namespace {

constexpr uint8_t CMD_READ_PAGE = 0x1D;
constexpr uint8_t CMD_WRITE_PAGE = 0x2D;
constexpr int UNANSWERED_WAIT_MS = 100;

// Sends the page read request and collects the reply against nLimit seconds;
// 1000 when it does not start FFh 00h or its checksum is wrong.
int ReadSettingPage(LOCAL_PORT_STRUCT* pPort, uint8_t cStation, int nPage, int nLimit) {
    uint8_t* q = pPort->sendBuf;
    BeginGmpcFrame(q, cStation);
    q[4] = CMD_READ_PAGE;
    q[5] = static_cast<uint8_t>(nPage);
    pPort->nSendLen = FinishGmpcFrame(q, 6);
    int nResult = SendAndAwait(pPort, GMPC_HEADER_LEN, EXCHANGE_CLEAR,
                               REPLY_WAIT {RecvGmpcHeader, nLimit, PortRecvArea(pPort)});
    if (nResult != FRAME_COMPLETE) return nResult;
    ReplyView reply = ReceivedReply(pPort);
    if (reply.At(0) != GMPC_START1 || reply.At(1) != GMPC_START2) return PROTOCOL_BAD_REPLY;
    if (!GmpcChecksumOk(reply, pPort->nRecvNeed)) return PROTOCOL_BAD_REPLY;
    return PROTOCOL_DONE;
}

// A page just read with one entry replaced, built into sendBuf as its write:
// 2Dh, page, the page's bytes, inner checksum.
void PatchPage(LOCAL_PORT_STRUCT* pPort, const SETTING_PAGE& page, uint8_t cStation, int nPage, uint32_t dwAddress,
              double dValue) {
    SetSettingEntry(pPort, page, dwAddress, dValue);
    uint8_t* q = pPort->sendBuf;
    BeginGmpcFrame(q, cStation);
    q[4] = CMD_WRITE_PAGE;
    q[5] = static_cast<uint8_t>(nPage);
    int k = PutSettingPage(pPort, page, q);
    q[k] = InnerChecksum(q, 4, k - 1);
    pPort->nSendLen = FinishGmpcFrame(q, k + 1);
}

}  // namespace

int GmpcWriteWord(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, double dValue, const char* sKind,
                  uint16_t wMode) {
    const GMPC_MODULE& module = *FindGmpcKind(sKind).pModule;
    if (module.WriteWord == nullptr) {
        PlcScanSetErrorString(pPort, "%s", "GMPC 에서 설정한 기종은 아날로그 출력이 없습니다.");
        return PROTOCOL_ERROR;
    }
    return module.WriteWord(pPort, nStation, dwAddress, dValue, sKind, wMode);
}

int ReadGiMac3SettingData(LOCAL_PORT_STRUCT* pPort, uint8_t cStation, int nPage) {
    int nResult = ReadSettingPage(pPort, cStation, nPage, pPort->nMaxTimeOutWrite);
    if (nResult != PROTOCOL_DONE) return nResult;
    return FillSettingPage(pPort, *FindSettingPage(PageDevice::Gimac3, nPage));
}

int ProtocolWriteWordGiMac3(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, double dValue, const char*,
                            uint16_t wMode) {
    int nPage = wMode & 1;
    const SETTING_PAGE& page = *FindSettingPage(PageDevice::Gimac3, nPage);
    if (dwAddress > page.dwMaxAddress) {
        PlcScanSetErrorString(pPort, "%s",
                              nPage == 0 ? "GIMAC3 Setting 1 Address Error. Address = 0 ~ 7"
                                         : "GIMAC3 Setting 2 Address Error. Address = 0 ~ 3");
        return PROTOCOL_ERROR;
    }
    uint8_t cStation = static_cast<uint8_t>(nStation);
    int nResult = ReadGiMac3SettingData(pPort, cStation, nPage);
    if (nResult != PROTOCOL_DONE) return nResult;
    PatchPage(pPort, page, cStation, nPage, dwAddress, dValue);
    SendUnanswered(pPort);
    Sleep(UNANSWERED_WAIT_MS);
    return PROTOCOL_DONE;
}

int ReadImc2SettingData(LOCAL_PORT_STRUCT* pPort, uint8_t cStation, int nPage) {
    int nResult = ReadSettingPage(pPort, cStation, nPage, pPort->nMaxTimeOutRead);
    if (nResult != PROTOCOL_DONE) return nResult;
    return FillSettingPage(pPort, *FindSettingPage(PageDevice::Imc2, nPage));
}

int ProtocolWriteWordImc2(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, uint16_t wValue, const char*,
                          uint16_t wPage) {
    const SETTING_PAGE* pPage = FindSettingPage(PageDevice::Imc2, wPage);
    if (pPage == nullptr) {
        PlcScanSetErrorString(pPort, "%s",
                              "IMC-II Setting Range Input Error.  Setting Range = Pannel 0 ~ 2 : Setting 1 ~ 3");
        return PROTOCOL_ERROR;
    }
    if (dwAddress > pPage->dwMaxAddress) {
        PlcScanSetErrorString(pPort, "%s",
                              wPage == 2 ? "IMC-II Setting 3 Address Error. Address = 0 ~ 2"
                                         : "IMC-II Setting 1, 2 Address Error. Address = 0 ~ 10");
        return PROTOCOL_ERROR;
    }
    uint8_t cStation = static_cast<uint8_t>(nStation);
    int nResult = ReadImc2SettingData(pPort, cStation, wPage);
    if (nResult != PROTOCOL_DONE) return nResult;
    PatchPage(pPort, *pPage, cStation, wPage, dwAddress, wValue);
    nResult = SendAndAwait(pPort, GMPC_HEADER_LEN, EXCHANGE_CLEAR, WriteReplyWait(pPort, RecvGmpcHeader));
    if (nResult != FRAME_COMPLETE) return nResult;
    return ReceivedReply(pPort).At(GMPC_COMMAND_POS) == GMPC_ACK ? PROTOCOL_DONE : PROTOCOL_BAD_REPLY;
}

int WriteWordImc2(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, double dValue, const char* sKind,
                  uint16_t wMode) {
    return ProtocolWriteWordImc2(pPort, nStation, dwAddress, static_cast<uint16_t>(TruncToInt64(dValue)), sKind, wMode);
}
