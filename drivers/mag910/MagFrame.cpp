/*
 * Builds the request lines, decides when a reply line is complete and checks whose reply it is.
 * Lines with and without a station differ in two functions and an offset, gathered in a form that
 * the port's private state points to, so the shared code has no branch for them. The station check
 * reads fixed reply bytes and therefore belongs after RecvMagReply has reported a complete reply.
 */
#include "MagFrame.h"

#include <cstring>

#include "HexBuf.h"
#include "LinuxLib.h"
#include "MagPrivate.h"

namespace {

constexpr uint8_t REPLY_START = '>';
constexpr uint8_t CR = 0x0D;

// The station is the low byte of the number, as two upper-case hex digits.
int PutHexStation(char* out, size_t nRoom, int nStation) {
    return FormatC(out, nRoom, "%02X", static_cast<unsigned>(static_cast<uint8_t>(nStation)));
}

int PutNoStation(char* out, size_t nRoom, int) {
    if (nRoom > 0) out[0] = '\0';
    return 0;
}

int CheckHexStation(LOCAL_PORT_STRUCT* pPort, uint8_t cStation) {
    ReplyView reply = ReceivedReply(pPort);
    char sStation[3] = {static_cast<char>(reply.At(1)), static_cast<char>(reply.At(2)), '\0'};
    // The two digits are compared as a number with the station byte. The error text quotes the
    // wanted digits from sendBuf, so the request must still be there.
    if (HexBufToBYTE(sStation) == cStation) return PROTOCOL_DONE;
    PlcScanSetErrorString(pPort, "Received Station Error. Need Station = %c%c, Received Station = %c%c",
                          pPort->sendBuf[1], pPort->sendBuf[2], reply.At(1), reply.At(2));
    return PROTOCOL_ERROR2;
}

int CheckNoStation(LOCAL_PORT_STRUCT*, uint8_t) { return PROTOCOL_DONE; }

}  // namespace

// The reply text starts at byte 3 after ">" and two digits, or at byte 1 after ">" alone.
const MAG910_FORM kStationForm = {PutHexStation, CheckHexStation, 3};
const MAG910_FORM kNoStationForm = {PutNoStation, CheckNoStation, 1};

bool BuildRequest(LOCAL_PORT_STRUCT* pPort, int nStation, const char* sLetters, const char* sValue) {
    const MAG910_FORM* pForm = MagPrivate(pPort)->pForm;
    char sStation[8];
    pForm->PutStation(sStation, sizeof sStation, nStation);
    size_t nStationLen = strlen(sStation);
    size_t nLetters = strlen(sLetters);
    size_t nValue = strlen(sValue);
    // Station 10 with letters SFO and value "?" gives "#0ASFO?" and CR: 1 + 2 + 3 + 1 + 1 = 8
    // bytes. The sum is tested before the first byte is written, so a refusal leaves the old
    // request and nSendLen untouched.
    size_t n = 1 + nStationLen + nLetters + nValue + 1;
    if (n > SEND_BUF_SIZE) return false;
    uint8_t* p = pPort->sendBuf;
    *p++ = '#';
    memcpy(p, sStation, nStationLen);
    p += nStationLen;
    memcpy(p, sLetters, nLetters);
    p += nLetters;
    memcpy(p, sValue, nValue);
    p += nValue;
    *p = CR;
    pPort->nSendLen = static_cast<int>(n);
    return true;
}

RecvStep RecvMagReply(LOCAL_PORT_STRUCT* pPort, const ReplyView& held) {
    if (held.Size() == 1 && held.At(0) != REPLY_START) {
        // Emptying the buffer makes the next byte the first one again, so stray bytes are skipped
        // until ">" arrives.
        pPort->nRecvLen = 0;
        return RecvStep::More;
    }
    if (held.Size() >= pPort->nRecvNeed && held.At(held.Size() - 1) == CR) return RecvStep::Complete;
    return RecvStep::More;
}

int checkErrorMessage(LOCAL_PORT_STRUCT* pPort, uint8_t cStation) {
    return MagPrivate(pPort)->pForm->CheckStation(pPort, cStation);
}
