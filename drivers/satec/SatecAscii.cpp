// The meter's ASCII protocol.  A frame of n bytes: "!", n - 4 as three decimal
// digits, the station modulo 100 as two decimal digits, the command character,
// data, a checksum character, CR, LF.
#include <cstring>

#include "LinuxLib.h"
#include "SatecDecode.h"
#include "SatecForm.h"

namespace {

constexpr uint8_t CR = 0x0D;
constexpr uint8_t LF = 0x0A;
constexpr int HEADER_NEED = 5;       // "!", the count, the first station digit
constexpr int SHORTEST_FRAME = 10;   // "!", count, station, command, checksum, CR, LF
constexpr int COMMAND_POS = 6;
constexpr uint8_t ERROR_REPLY = 'X';

constexpr CODE_TEXT kAsciiErrors[] = {
    {'M', "Invalud Request Type or Illegal Operation."},
    {'P', "Invalud Data Address or Data Value, or Data is Not Available."},
    {'K', "The Instrument is in Program Mode."},
};

// Station number as it goes into a frame: modulo 100, never negative.
int AsciiStation(int nStation) { return ((nStation % 100) + 100) % 100; }

// (sum of (byte - 34), 16 bits) mod 92 + 34.
uint8_t AsciiChecksumChar(const uint8_t* pBytes, int nCount) {
    uint16_t wSum = 0;
    for (int k = 0; k < nCount; ++k) wSum = static_cast<uint16_t>(wSum + (pBytes[k] - 34));
    return static_cast<uint8_t>(wSum % 92 + 34);
}

// Builds the frame into out; its length, or 0 when it does not fit the room.
int BuildFrame(uint8_t* out, int nRoom, int nStation, uint8_t cCommand, const char* sData) {
    size_t nData = sData != nullptr ? strlen(sData) : 0;
    int n = static_cast<int>(nData) + 10;
    if (n > nRoom || n - 4 > 999) return 0;
    char sHead[8];
    FormatC(sHead, sizeof sHead, "!%03d%02d", n - 4, AsciiStation(nStation));
    memcpy(out, sHead, 6);
    out[COMMAND_POS] = cCommand;
    if (nData > 0) memcpy(out + 7, sData, nData);
    out[n - 3] = AsciiChecksumChar(out + 1, n - 4);
    out[n - 2] = CR;
    out[n - 1] = LF;
    return n;
}

// Sets the text of the error reply; returns PROTOCOL_ERROR.
int ExceptionCodeDisplay(LOCAL_PORT_STRUCT* pPort, const ReplyView& reply) {
    uint8_t cLetter = reply.At(8);
    if (const char* sText = CodeText(kAsciiErrors, cLetter, nullptr))
        PlcScanSetErrorString(pPort, "%s", sText);
    else
        PlcScanSetErrorString(pPort, "Unknown error Message. Error Code = %c, %c", reply.At(7), cLetter);
    return PROTOCOL_ERROR;
}

// Only address-form requests carry a size: within the kind's block, then its cap.
uint16_t ClampReadSize(const SatecKind& kind, uint16_t wAddress, uint16_t wSize) {
    if (kind.readForm != AsciiReadForm::Address) return wSize;
    wSize = LimitToBlock(wSize, wAddress, kind.wAsciiLimit);
    return kind.wAsciiCap != 0 && wSize > kind.wAsciiCap ? kind.wAsciiCap : wSize;
}

int BuildRead(LOCAL_PORT_STRUCT* pPort, const SCAN_METHOD_STRUCT* pMethod, const SatecKind& kind, uint16_t wSize) {
    uint16_t wAddress = static_cast<uint16_t>(pMethod->dwReadAddress);
    char sData[16] = "";
    switch (kind.readForm) {
        case AsciiReadForm::Plain: break;
        case AsciiReadForm::Setup: FormatC(sData, sizeof sData, "%s", setup_id[wAddress % SETUP_ID_COUNT]); break;
        case AsciiReadForm::Byte: FormatC(sData, sizeof sData, "%02X", wAddress & 0xFFu); break;
        case AsciiReadForm::Address: {
            unsigned nItem = static_cast<uint16_t>(kind.wAsciiOffset + wAddress);
            FormatC(sData, sizeof sData, "%04X%02X", nItem, wSize & 0xFFu);
            break;
        }
    }
    return BuildFrame(pPort->sendBuf, SEND_BUF_SIZE, pMethod->wStation, static_cast<uint8_t>(kind.wReadCode), sData);
}

int ReadReplyNeed(uint16_t) { return HEADER_NEED; }

// The frame length the header's count announces.
int AnnouncedLength(const ReplyView& header) { return static_cast<int>(DecimalFieldValue(header, 1, 3)) + 4; }

// The first five bytes, then the rest of the length the header's count gives.
RecvStep RecvRule(LOCAL_PORT_STRUCT* pPort, const ReplyView& held) {
    return HeldByHeader(pPort, held, HEADER_NEED, AnnouncedLength) ? RecvStep::Complete : RecvStep::More;
}

// Start code, station, CR LF, checksum character.
int CheckFrame(LOCAL_PORT_STRUCT* pPort, const ReplyView& reply, int nStation) {
    int n = reply.Size();
    if (reply.At(0) != '!') {
        PlcScanSetErrorString(pPort, "Recv Start Code Error. Code = %02X.", reply.At(0));
        return PROTOCOL_ERROR;
    }
    // A header that announces less than the shortest frame leaves no station,
    // command or checksum to check.
    if (n < SHORTEST_FRAME) return PROTOCOL_BAD_REPLY;
    long nRead = DecimalFieldValue(reply, 4, 2);
    if (nRead != AsciiStation(nStation)) {
        PlcScanSetErrorString(pPort, "Recv Satec Address Error. Read Addr = %02X, Want Addr = %02X.",
                              static_cast<unsigned>(nRead), static_cast<unsigned>(nStation));
        return PROTOCOL_ERROR;
    }
    if (reply.At(n - 2) != CR || reply.At(n - 1) != LF) return PROTOCOL_BAD_REPLY;
    uint8_t cWant = AsciiChecksumChar(reply.Bytes() + 1, n - 4);
    uint8_t cGot = reply.At(n - 3);
    if (cGot != cWant) {
        PlcScanSetErrorString(pPort, "CRC Code Error. recv Code = %c(%02d), CRC = %c(%02d).", cGot, cGot, cWant,
                              cWant);
        return PROTOCOL_ERROR;
    }
    return 0;
}

// The reply must answer the command that was sent (a late reply to an earlier
// request is not taken for this one), then an error reply gives its text.
int CheckContent(LOCAL_PORT_STRUCT* pPort, const ReplyView& reply, uint16_t wCode) {
    uint8_t cWant = static_cast<uint8_t>(wCode);
    uint8_t cGot = reply.At(COMMAND_POS);
    if (cGot != cWant) {
        PlcScanSetErrorString(pPort, "Recv Satec Command Error. Read Cmd = %c, Want Cmd = %c.", cGot, cWant);
        return PROTOCOL_ERROR;
    }
    if (reply.Size() > 11 && reply.At(7) == ERROR_REPLY) return ExceptionCodeDisplay(pPort, reply);
    return 0;
}

// The layout's values, into the WORD, DWORD and FLOAT buffers at once.
void Cells(const SCAN_METHOD_STRUCT& method, const SatecKind& kind, uint16_t wSize, VxMethodCells& cells) {
    AddNumberCells(cells, method.wBufAddress, static_cast<uint32_t>(LayoutValues(*kind.pLayout, wSize)));
}

// The decoders see the reply without its checksum character, CR and LF.
int Decode(LOCAL_PORT_STRUCT* pPort, const SCAN_METHOD_STRUCT* pMethod, const SatecKind& kind,
           const ReplyView& reply) {
    return DecodeAsciiLayout(pPort, pMethod, *kind.pLayout, reply.Prefix(reply.Size() - 3), pPort->nRecvNeed);
}

// A basic-setup index or reset function is given as hex digits meant as a
// decimal number, read from the 16-bit address; the other addresses are taken
// as given.
WRITE_ADDRESS WriteAddress(const SatecKind* pKind, uint32_t dwAddress) {
    if (pKind != nullptr && pKind->bSelector) return DecimalAddress(static_cast<uint16_t>(dwAddress));
    return AddressAsGiven(dwAddress);
}

int BuildWrite(LOCAL_PORT_STRUCT* pPort, const SatecKind& kind, const SatecWriteArgs& args) {
    char sData[64];
    int nResult = kind.WriteData(pPort, kind, args, sData, sizeof sData);
    if (nResult != 0) return nResult;
    pPort->nSendLen =
        BuildFrame(pPort->sendBuf, SEND_BUF_SIZE, args.nStation, static_cast<uint8_t>(kind.wWriteCode), sData);
    return 0;
}

}  // namespace

const SATEC_FORM kSatecAscii = {
    .ClampReadSize = ClampReadSize,
    .BuildRead = BuildRead,
    .ReadReplyNeed = ReadReplyNeed,
    .RecvRule = RecvRule,
    .CheckFrame = CheckFrame,
    .CheckContent = CheckContent,
    .Cells = Cells,
    .Decode = Decode,
    .WriteAddress = WriteAddress,
    .BuildWrite = BuildWrite,
    .nAckNeed = HEADER_NEED,
};
