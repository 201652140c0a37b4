#include "SatecWrite.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "LinuxLib.h"
#include "SatecPrivate.h"
#include "Exchange.h"

namespace {

constexpr int RESET_WAIT_MS = 2000;
constexpr int SETUP_VALUE_WIDTH = 6;
constexpr uint32_t SETUP_U14 = 1;  // the one basic setup written with a decimal point
constexpr int NAMES_ON_FIRST_LINE = 5;  // the list breaks once, after the fifth name

uint32_t Low32(double d) { return static_cast<uint32_t>(TruncToInt64(d)); }
unsigned Low16(double d) { return static_cast<uint16_t>(TruncToInt64(d)); }
unsigned Low8(double d) { return static_cast<uint8_t>(TruncToInt64(d)); }

unsigned OffsetAddress(const SatecKind& kind, const SatecWriteArgs& args) {
    return static_cast<uint16_t>(kind.wAsciiOffset + args.wAddress);
}

// Identifiers k and k + 1 that differ only in a last digit one higher.
bool RunContinues(const char* sPrev, const char* sNext) {
    size_t n = strlen(sPrev);
    return n > 1 && strlen(sNext) == n && strncmp(sPrev, sNext, n - 1) == 0 && sNext[n - 1] == sPrev[n - 1] + 1;
}

// "0 = W40, 1 = U14, ..., 8 ~ 10 = Q51 ~ 53": the identifiers by index, runs of
// three or more that count up shown as one range.
void AppendSetupList(char* sOut, size_t nRoom) {
    size_t nLen = strlen(sOut);
    for (int k = 0; k < SETUP_ID_COUNT;) {
        int nEnd = k;
        while (nEnd + 1 < SETUP_ID_COUNT && RunContinues(setup_id[nEnd], setup_id[nEnd + 1])) ++nEnd;
        const char* sSep = k == 0 ? "" : ", ";
        if (nEnd - k >= 2) {
            size_t nPrefix = strlen(setup_id[k]) - 2;
            nLen += snprintf(sOut + nLen, nRoom - nLen, "%s%d ~ %d = %s ~ %s", sSep, k, nEnd, setup_id[k],
                             setup_id[nEnd] + nPrefix);
            k = nEnd + 1;
        } else {
            nLen += snprintf(sOut + nLen, nRoom - nLen, "%s%d = %s", sSep, k, setup_id[k]);
            ++k;
        }
        if (nLen >= nRoom) return;
    }
}

}  // namespace

int CheckSetup(LOCAL_PORT_STRUCT* pPort, const SatecWriteArgs& args) {
    if (args.wAddress < SETUP_ID_COUNT) return 0;
    char sText[ERROR_TEXT_SIZE];
    snprintf(sText, sizeof sText, "Basic Setup Address Error. address = 0 ~ %d. \n(", SETUP_ID_COUNT - 1);
    AppendSetupList(sText, sizeof sText);
    PlcScanSetErrorString(pPort, "%s", sText);
    return PROTOCOL_ERROR;
}

int CheckClear(LOCAL_PORT_STRUCT* pPort, const SatecWriteArgs& args) {
    uint32_t dwFunction = args.wAddress;
    if (dwFunction == 1 || dwFunction == 2) return 0;
    PlcScanSetErrorString(pPort, "%s",
                          "Reset Function Error. address = 1 or 2. Function 1 = Enegry, 2 = Maximum Demands.");
    return PROTOCOL_ERROR;
}

int SetupData(LOCAL_PORT_STRUCT* pPort, const SatecKind&, const SatecWriteArgs& args, char* sData, size_t nRoom) {
    uint32_t dwSetup = args.wAddress;
    char sValue[64];
    if (dwSetup == SETUP_U14) {
        FormatC(sValue, sizeof sValue, "%06.1f", args.dValue);
        // The field is six characters wide; a value that needs more would shift the frame.
        if (!std::isfinite(args.dValue) || strlen(sValue) != SETUP_VALUE_WIDTH) {
            PlcScanSetErrorString(pPort, "Basic Setup Value Error. U14 value = %s does not fit 6 characters.", sValue);
            return PROTOCOL_ERROR;
        }
    } else {
        FormatC(sValue, sizeof sValue, "%06ld", static_cast<long>(Low32(args.dValue) % 1000000u));
    }
    FormatC(sData, nRoom, "%s0000%s", setup_id[dwSetup], sValue);
    return 0;
}

int ClearData(LOCAL_PORT_STRUCT*, const SatecKind&, const SatecWriteArgs& args, char* sData, size_t nRoom) {
    FormatC(sData, nRoom, "%01d", static_cast<int>(args.wAddress));
    return 0;
}

int NoData(LOCAL_PORT_STRUCT*, const SatecKind&, const SatecWriteArgs&, char* sData, size_t) {
    sData[0] = '\0';
    return 0;
}

int DoubleWordData(LOCAL_PORT_STRUCT*, const SatecKind& cmd, const SatecWriteArgs& args, char* sData,
                    size_t nRoom) {
    FormatC(sData, nRoom, "%04X%08X", OffsetAddress(cmd, args), static_cast<unsigned>(Low32(args.dValue)));
    return 0;
}

int WordData(LOCAL_PORT_STRUCT*, const SatecKind& cmd, const SatecWriteArgs& args, char* sData, size_t nRoom) {
    FormatC(sData, nRoom, "%04X01%04X", OffsetAddress(cmd, args), Low16(args.dValue));
    return 0;
}

// The mode gives the width of the value: 1 a word, 2 a double word, else a byte.
int VariableData(LOCAL_PORT_STRUCT*, const SatecKind&, const SatecWriteArgs& args, char* sData, size_t nRoom) {
    unsigned nAddress = args.wAddress;
    if (args.wMode == 1)
        FormatC(sData, nRoom, "%04X01%04X", nAddress, Low16(args.dValue));
    else if (args.wMode == 2)
        FormatC(sData, nRoom, "%04X01%08X", nAddress, static_cast<unsigned>(Low32(args.dValue)));
    else
        FormatC(sData, nRoom, "%04X01%02X", nAddress, Low8(args.dValue));
    return 0;
}

int DigitalOutData(LOCAL_PORT_STRUCT*, const SatecKind&, const SatecWriteArgs& args, char* sData, size_t nRoom) {
    FormatC(sData, nRoom, "%02X%02X", args.wAddress & 0xFFu, Low8(args.dValue));
    return 0;
}

int PulseData(LOCAL_PORT_STRUCT*, const SatecKind&, const SatecWriteArgs& args, char* sData, size_t nRoom) {
    FormatC(sData, nRoom, "%02X%02X%04X", args.wAddress & 0xFFu, args.wMode & 0xFFu, Low16(args.dValue));
    return 0;
}

// The meter's clock is set to the host's local time; the value is not used.
int ClockData(LOCAL_PORT_STRUCT*, const SatecKind&, const SatecWriteArgs&, char* sData, size_t nRoom) {
    SYSTEMTIME now {};
    GetLocalTime(&now);
    FormatC(sData, nRoom, "%02d%02d%02d%02d%02d%02d%02d", now.wSecond % 60, now.wMinute % 60, now.wHour % 24,
            now.wDay % 32, now.wMonth % 13, now.wYear % 100, now.wDayOfWeek % 7 + 1);
    return 0;
}

int WriteWord(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, double dValue, const char* sKind,
              uint16_t wMode) {
    SATEC_PRIVATE_STRUCT* pPriv = SatecPrivate(pPort);
    const SATEC_FORM& form = *pPriv->pForm;
    const SatecKind* pKind = FindWriteKind(sKind);
    if (pKind == nullptr) {
        const char* sNames[32];
        int nNames = WriteKindNames(sNames, 32);
        char sText[ERROR_TEXT_SIZE] = "Write Command Error. Command = ";
        for (int k = 0; k < nNames; ++k) {
            const char* sSep = k == 0 ? "" : (k == NAMES_ON_FIRST_LINE ? ", \n" : ", ");
            strncat(sText, sSep, sizeof sText - strlen(sText) - 1);
            strncat(sText, sNames[k], sizeof sText - strlen(sText) - 1);
        }
        strncat(sText, ".", sizeof sText - strlen(sText) - 1);
        PlcScanSetErrorString(pPort, "%s", sText);
        return PROTOCOL_ERROR;
    }
    SatecWriteArgs args {nStation, static_cast<uint16_t>(dwAddress), dValue, wMode};
    int nResult = pKind->WriteCheck != nullptr ? pKind->WriteCheck(pPort, args) : 0;
    if (nResult == 0) nResult = form.BuildWrite(pPort, *pKind, args);
    if (nResult != 0) return nResult;

    if (!pKind->bAnswered) {
        StartExchange(pPort, form.nAckNeed, EXCHANGE_CLEAR);
        Sleep(RESET_WAIT_MS);
        return PROTOCOL_DONE;
    }
    nResult = SendAndAwait(pPort, form.nAckNeed, EXCHANGE_CLEAR, WriteReplyWait(pPort, form.RecvRule));
    if (nResult != FRAME_COMPLETE) return nResult;
    ReplyView reply = ReceivedReply(pPort);
    nResult = form.CheckFrame(pPort, reply, nStation);
    if (nResult == 0) nResult = form.CheckContent(pPort, reply, pKind->wWriteCode);
    return nResult != 0 ? nResult : PROTOCOL_DONE;
}

WRITE_ADDRESS SatecWriteAddress(const void* pForm, int nOperation, const char* sKind, uint32_t dwAddress) {
    if (nOperation == VX_WRITE_BLOCK) return AddressAsGiven(dwAddress);
    return static_cast<const SATEC_FORM*>(pForm)->WriteAddress(FindWriteKind(sKind), dwAddress);
}

uint16_t LimitToBlock(uint16_t wSize, uint16_t wAddress, uint16_t wLimit) {
    if (wLimit != 0 && wAddress + wSize > wLimit && wAddress < wLimit) return static_cast<uint16_t>(wLimit - wAddress);
    return wSize;
}
