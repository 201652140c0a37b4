// Word writes: the dispatch by kind, the decimal reading of addresses, and the
// setting pages of the GIMAC3 and the IMC2.  A setting write reads the whole
// page into the port's cache, replaces the one entry and writes the page back.
#include <cstdlib>
#include <cstring>
#include <span>

#include "GmpcFrame.h"
#include "GmpcKinds.h"
#include "GmpcModule.h"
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

// A setting value as the page carries it: truncated toward zero.
int64_t Whole(float f) { return TruncToInt64(f); }

void PutBE16(uint8_t* q, int k, int64_t n) {
    q[k] = static_cast<uint8_t>(n >> 8);
    q[k + 1] = static_cast<uint8_t>(n);
}

// Cache entry nEntry of a GIMAC3 page from reply bytes, kept as it was when
// the bytes did not arrive.
struct Gimac3Entry {
    uint8_t nEntry;
    uint8_t nPos;
    enum class Form : uint8_t { Byte, Be16, Float } form;
};
constexpr Gimac3Entry kGimac3Page0[] = {
    {0, 9, Gimac3Entry::Form::Byte},   {1, 10, Gimac3Entry::Form::Byte},  {2, 11, Gimac3Entry::Form::Byte},
    {3, 12, Gimac3Entry::Form::Byte},  {4, 13, Gimac3Entry::Form::Byte},  {5, 14, Gimac3Entry::Form::Be16},
    {6, 16, Gimac3Entry::Form::Be16},  {7, 18, Gimac3Entry::Form::Be16},
};
constexpr Gimac3Entry kGimac3Page1[] = {
    {0, 7, Gimac3Entry::Form::Byte},
    {1, 8, Gimac3Entry::Form::Be16},
    {2, 10, Gimac3Entry::Form::Float},
    {3, 14, Gimac3Entry::Form::Be16},
};

}  // namespace

int GmpcWriteWord(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, double dValue, const char* sKind,
                  uint16_t wMode) {
    const GMPC_MODULE& module = *FindGmpcKind(sKind).pModule;
    if (module.WriteWord == nullptr) {
        PlcScanSetErrorString(pPort, "%s", "GMPC 에서 설정한 기종은 아날로그 출력이 없습니다.");
        return PROTOCOL_ERROR;
    }
    uint32_t dwTarget = module.bDecimalAddress ? DecimalReading(dwAddress) : dwAddress;
    return module.WriteWord(pPort, nStation, dwTarget, dValue, sKind, wMode);
}

int ReadGiMac3SettingData(LOCAL_PORT_STRUCT* pPort, uint8_t cStation, int nPage) {
    int nResult = ReadSettingPage(pPort, cStation, nPage, pPort->nMaxTimeOutWrite);
    if (nResult != PROTOCOL_DONE) return nResult;
    GMPC_PRIVATE_STRUCT* pPriv = GmpcPrivate(pPort);
    ReplyView reply = ReceivedReply(pPort);
    for (const Gimac3Entry& e : nPage == 0 ? std::span<const Gimac3Entry>(kGimac3Page0)
                                           : std::span<const Gimac3Entry>(kGimac3Page1)) {
        float& f = pPriv->fGimac3Setting[e.nEntry];
        switch (e.form) {
            case Gimac3Entry::Form::Byte:
                if (reply.Has(e.nPos, 1)) f = reply.At(e.nPos);
                break;
            case Gimac3Entry::Form::Be16:
                if (reply.Has(e.nPos, 2)) f = reply.BE16(e.nPos);
                break;
            case Gimac3Entry::Form::Float:
                if (reply.Has(e.nPos, 4)) f = BufToFloatData(reply.Bytes() + e.nPos);
                break;
        }
    }
    return PROTOCOL_DONE;
}

int ProtocolWriteWordGiMac3(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, double dValue, const char*,
                            uint16_t wMode) {
    int nPage = wMode & 1;
    if (nPage == 0 && dwAddress > 7) {
        PlcScanSetErrorString(pPort, "%s", "GIMAC3 Setting 1 Address Error. Address = 0 ~ 7");
        return PROTOCOL_ERROR;
    }
    if (nPage == 1 && dwAddress > 3) {
        PlcScanSetErrorString(pPort, "%s", "GIMAC3 Setting 2 Address Error. Address = 0 ~ 3");
        return PROTOCOL_ERROR;
    }
    uint8_t cStation = static_cast<uint8_t>(nStation);
    int nResult = ReadGiMac3SettingData(pPort, cStation, nPage);
    if (nResult != PROTOCOL_DONE) return nResult;
    float* e = GmpcPrivate(pPort)->fGimac3Setting;
    e[dwAddress % GIMAC3_SETTING_COUNT] = static_cast<float>(dValue);

    uint8_t* q = pPort->sendBuf;
    BeginGmpcFrame(q, cStation);
    q[4] = CMD_WRITE_PAGE;
    q[5] = static_cast<uint8_t>(nPage);
    int k;
    if (nPage == 0) {
        q[6] = 0x01;
        q[7] = 0x0A;
        for (int i = 0; i < 5; ++i) q[8 + i] = static_cast<uint8_t>(Whole(e[i]));
        PutBE16(q, 13, Whole(e[5]));
        PutBE16(q, 15, Whole(e[6]));
        PutBE16(q, 17, Whole(e[7]));
        k = 19;
    } else {
        PutBE16(q, 6, Whole(e[0]));
        PutBE16(q, 8, Whole(e[1]));
        uint32_t dw;
        static_assert(sizeof dw == sizeof e[2]);
        memcpy(&dw, &e[2], sizeof dw);
        q[10] = static_cast<uint8_t>(dw >> 24);
        q[11] = static_cast<uint8_t>(dw >> 16);
        q[12] = static_cast<uint8_t>(dw >> 8);
        q[13] = static_cast<uint8_t>(dw);
        PutBE16(q, 14, Whole(e[3]));
        k = 16;
    }
    q[k] = InnerChecksum(q, 4, k - 1);
    pPort->nSendLen = FinishGmpcFrame(q, k + 1);
    SendUnanswered(pPort);
    Sleep(UNANSWERED_WAIT_MS);
    return PROTOCOL_DONE;
}

int ReadImc2SettingData(LOCAL_PORT_STRUCT* pPort, uint8_t cStation, int nPage) {
    int nResult = ReadSettingPage(pPort, cStation, nPage, pPort->nMaxTimeOutRead);
    if (nResult != PROTOCOL_DONE) return nResult;
    int nLen = pPort->nRecvLen;
    if (nLen <= (nPage == 2 ? 14 : 20)) return PROTOCOL_BAD_REPLY;
    GMPC_PRIVATE_STRUCT* pPriv = GmpcPrivate(pPort);
    pPriv->nImc2SettingLen = nLen - 9 < IMC2_SETTING_SIZE ? nLen - 9 : IMC2_SETTING_SIZE;
    ReplyView reply = ReceivedReply(pPort);
    for (int i = 0; i < pPriv->nImc2SettingLen; ++i) pPriv->byImc2Setting[i] = reply.At(7 + i);
    return PROTOCOL_DONE;
}

int ProtocolWriteWordImc2(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, uint16_t wValue, const char*,
                          uint16_t wPage) {
    if (wPage >= 3) {
        PlcScanSetErrorString(pPort, "%s",
                              "IMC-II Setting Range Input Error.  Setting Range = Pannel 0 ~ 2 : Setting 1 ~ 3");
        return PROTOCOL_ERROR;
    }
    if (wPage == 2 && dwAddress > 2) {
        PlcScanSetErrorString(pPort, "%s", "IMC-II Setting 3 Address Error. Address = 0 ~ 2");
        return PROTOCOL_ERROR;
    }
    if (dwAddress > 10) {
        PlcScanSetErrorString(pPort, "%s", "IMC-II Setting 1, 2 Address Error. Address = 0 ~ 10");
        return PROTOCOL_ERROR;
    }
    uint8_t cStation = static_cast<uint8_t>(nStation);
    int nResult = ReadImc2SettingData(pPort, cStation, wPage);
    if (nResult != PROTOCOL_DONE) return nResult;

    GMPC_PRIVATE_STRUCT* pPriv = GmpcPrivate(pPort);
    uint8_t* s = pPriv->byImc2Setting;
    uint8_t hi = static_cast<uint8_t>(wValue >> 8);
    uint8_t lo = static_cast<uint8_t>(wValue);
    int a = static_cast<int>(dwAddress);
    // Where each address sits in the page: single bytes, and the two 16-bit settings.
    if (wPage == 0) {
        if (a == 0) s[0] = lo;
        else if (a == 1) s[1] = hi, s[2] = lo;
        else s[a + 1] = lo;
    } else if (wPage == 1) {
        if (a <= 8) s[a] = lo;
        else if (a == 9) s[9] = hi, s[10] = lo;
        else s[11] = lo;
    } else {
        s[2 * a] = hi;
        s[2 * a + 1] = lo;
    }

    int n = pPriv->nImc2SettingLen;
    uint8_t* q = pPort->sendBuf;
    BeginGmpcFrame(q, cStation);
    q[4] = CMD_WRITE_PAGE;
    q[5] = static_cast<uint8_t>(wPage);
    memcpy(q + 6, s, static_cast<size_t>(n));
    q[6 + n] = InnerChecksum(q, 4, 5 + n);
    pPort->nSendLen = FinishGmpcFrame(q, 7 + n);
    nResult = SendAndAwait(pPort, GMPC_HEADER_LEN, EXCHANGE_CLEAR, WriteReplyWait(pPort, RecvGmpcHeader));
    if (nResult != FRAME_COMPLETE) return nResult;
    return ReceivedReply(pPort).At(GMPC_COMMAND_POS) == GMPC_ACK ? PROTOCOL_DONE : PROTOCOL_BAD_REPLY;
}

int WriteWordImc2(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, double dValue, const char* sKind,
                  uint16_t wMode) {
    return ProtocolWriteWordImc2(pPort, nStation, dwAddress, static_cast<uint16_t>(TruncToInt64(dValue)), sKind, wMode);
}
