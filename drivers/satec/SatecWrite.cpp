#include "SatecWrite.h"

#include <cmath>
#include <cstring>
#include <strings.h>

#include "LinuxLib.h"
#include "SatecFrame.h"
#include "SatecPrivate.h"
#include "SatecRead.h"
#include "SatecTables.h"

namespace {

constexpr uint8_t MODBUS_WRITE_SINGLE = 0x06;
constexpr int MODBUS_ACK_LEN = 8;
constexpr int ASCII_HEADER_NEED = 5;
constexpr int RESET_WAIT_MS = 2000;
constexpr int SETUP_VALUE_WIDTH = 6;
constexpr uint32_t SETUP_U14 = 1;  // the one basic setup written with a decimal point

struct WriteArgs {
    int nStation;
    uint16_t wAddress;
    double dValue;
    uint16_t wMode;
    bool bModbus;
};

struct SatecWriteCommand;

// Parameter check before anything is sent: 0, or the result with its text.
using CheckFn = int (*)(LOCAL_PORT_STRUCT* pPort, const WriteArgs& args);
// Data of the ASCII request into sData: 0, or the result of a refusal with its text.
using BuildFn = int (*)(LOCAL_PORT_STRUCT* pPort, const SatecWriteCommand& cmd, const WriteArgs& args, char* sData,
                        size_t nRoom);

struct SatecWriteCommand {
    const char* sEntry;
    int nCompare;  // leading characters compared, without regard to case
    uint16_t wCode;
    CheckFn Check;
    BuildFn BuildAscii;
    bool bAnswered;  // false: the meter restarts and sends no acknowledgement
};

uint32_t Low32(double d) { return static_cast<uint32_t>(TruncToInt64(d)); }
unsigned Low16(double d) { return static_cast<uint16_t>(TruncToInt64(d)); }
unsigned Low8(double d) { return static_cast<uint8_t>(TruncToInt64(d)); }

// The address a basic-setup or reset-function write means.
uint32_t SelectorAddress(const WriteArgs& args) {
    return args.bModbus ? args.wAddress : DecimalReading(args.wAddress);
}

int CheckSetup(LOCAL_PORT_STRUCT* pPort, const WriteArgs& args) {
    if (SelectorAddress(args) < SETUP_ID_COUNT) return 0;
    PlcScanSetErrorString(pPort, "%s",
                          "Basic Setup Address Error. address = 0 ~ 10. \n(0 = W40, 1 = U14, 2 = I17, 3 = D11, "
                          "4 = F47, 5 = C12, 6 = S41, 7 = R42, 8 ~ 10 = Q51 ~ 53");
    return PROTOCOL_ERROR;
}

int CheckClear(LOCAL_PORT_STRUCT* pPort, const WriteArgs& args) {
    uint32_t dwFunction = SelectorAddress(args);
    if (dwFunction == 1 || dwFunction == 2) return 0;
    PlcScanSetErrorString(pPort, "%s",
                          "Reset Function Error. address = 1 or 2. Function 1 = Enegry, 2 = Maximum Demands.");
    return PROTOCOL_ERROR;
}

int BuildSetup(LOCAL_PORT_STRUCT* pPort, const SatecWriteCommand&, const WriteArgs& args, char* sData, size_t nRoom) {
    uint32_t dwSetup = DecimalReading(args.wAddress);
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

int BuildClear(LOCAL_PORT_STRUCT*, const SatecWriteCommand&, const WriteArgs& args, char* sData, size_t nRoom) {
    FormatC(sData, nRoom, "%01d", static_cast<int>(DecimalReading(args.wAddress)));
    return 0;
}

int BuildNoData(LOCAL_PORT_STRUCT*, const SatecWriteCommand&, const WriteArgs&, char* sData, size_t) {
    sData[0] = '\0';
    return 0;
}

unsigned OffsetAddress(const SatecWriteCommand& cmd, const WriteArgs& args) {
    return static_cast<uint16_t>(getBaseAddress(cmd.wCode) + args.wAddress);
}

int BuildDoubleWord(LOCAL_PORT_STRUCT*, const SatecWriteCommand& cmd, const WriteArgs& args, char* sData,
                    size_t nRoom) {
    FormatC(sData, nRoom, "%04X%08X", OffsetAddress(cmd, args), static_cast<unsigned>(Low32(args.dValue)));
    return 0;
}

int BuildWord(LOCAL_PORT_STRUCT*, const SatecWriteCommand& cmd, const WriteArgs& args, char* sData, size_t nRoom) {
    FormatC(sData, nRoom, "%04X01%04X", OffsetAddress(cmd, args), Low16(args.dValue));
    return 0;
}

// The mode gives the width of the value: 1 a word, 2 a double word, else a byte.
int BuildVariable(LOCAL_PORT_STRUCT*, const SatecWriteCommand&, const WriteArgs& args, char* sData, size_t nRoom) {
    unsigned nAddress = args.wAddress;
    if (args.wMode == 1)
        FormatC(sData, nRoom, "%04X01%04X", nAddress, Low16(args.dValue));
    else if (args.wMode == 2)
        FormatC(sData, nRoom, "%04X01%08X", nAddress, static_cast<unsigned>(Low32(args.dValue)));
    else
        FormatC(sData, nRoom, "%04X01%02X", nAddress, Low8(args.dValue));
    return 0;
}

int BuildDigitalOut(LOCAL_PORT_STRUCT*, const SatecWriteCommand&, const WriteArgs& args, char* sData, size_t nRoom) {
    FormatC(sData, nRoom, "%02X%02X", args.wAddress & 0xFFu, Low8(args.dValue));
    return 0;
}

int BuildPulse(LOCAL_PORT_STRUCT*, const SatecWriteCommand&, const WriteArgs& args, char* sData, size_t nRoom) {
    FormatC(sData, nRoom, "%02X%02X%04X", args.wAddress & 0xFFu, args.wMode & 0xFFu, Low16(args.dValue));
    return 0;
}

// The meter's clock is set to the host's local time; the value is not used.
int BuildClock(LOCAL_PORT_STRUCT*, const SatecWriteCommand&, const WriteArgs&, char* sData, size_t nRoom) {
    SYSTEMTIME now {};
    GetLocalTime(&now);
    FormatC(sData, nRoom, "%02d%02d%02d%02d%02d%02d%02d", now.wSecond % 60, now.wMinute % 60, now.wHour % 24,
            now.wDay % 32, now.wMonth % 13, now.wYear % 100, now.wDayOfWeek % 7 + 1);
    return 0;
}

// Write commands in their order of test.
constexpr SatecWriteCommand kWriteCommands[] = {
    {"SETUP", 5, '2', CheckSetup, BuildSetup, true},
    {"CLEAR", 5, '4', CheckClear, BuildClear, true},
    {"RESET", 5, '8', nullptr, BuildNoData, false},
    {"DIRECT", 6, 'a', nullptr, BuildDoubleWord, true},
    {"RELAY", 5, 0x178, nullptr, BuildWord, true},
    {"DI", 2, 'd', nullptr, BuildDigitalOut, true},
    {"PULSE", 5, 'g', nullptr, BuildPulse, true},
    {"RTC", 3, 'T', nullptr, BuildClock, true},
    {"VARIABLE", 7, 'x', nullptr, BuildVariable, true},
    {"DEFINE", 6, 0x161, nullptr, BuildDoubleWord, true},
    {"MAP", 3, 0x278, nullptr, BuildWord, true},
    {"ALARM", 6, 0x261, nullptr, BuildDoubleWord, true},
    {"COMM", 4, 0x378, nullptr, BuildWord, true},
    {"OPTION", 6, 0x478, nullptr, BuildWord, true},
    {"ASR", 3, 0x678, nullptr, BuildWord, true},
};

const SatecWriteCommand* FindWriteCommand(const char* sKind) {
    if (sKind == nullptr) return nullptr;
    for (const SatecWriteCommand& cmd : kWriteCommands)
        if (strncasecmp(sKind, cmd.sEntry, static_cast<size_t>(cmd.nCompare)) == 0) return &cmd;
    return nullptr;
}

// The request in sendBuf; 0 or the result of a refusal.
int BuildWriteRequest(LOCAL_PORT_STRUCT* pPort, const SatecWriteCommand& cmd, const WriteArgs& args) {
    if (args.bModbus) {
        uint16_t wRegister = static_cast<uint16_t>(getBaseAddressModbus(cmd.wCode) + args.wAddress);
        pPort->nSendLen = BuildModbusFrame(pPort->sendBuf, static_cast<uint8_t>(args.nStation), MODBUS_WRITE_SINGLE,
                                           wRegister, static_cast<uint16_t>(Low16(args.dValue)));
        return 0;
    }
    char sData[64];
    int nResult = cmd.BuildAscii(pPort, cmd, args, sData, sizeof sData);
    if (nResult != 0) return nResult;
    pPort->nSendLen =
        BuildAsciiFrame(pPort->sendBuf, SEND_BUF_SIZE, args.nStation, static_cast<uint8_t>(cmd.wCode), sData);
    return 0;
}

}  // namespace

uint32_t DecimalReading(uint32_t dwAddress) {
    char sHex[16];
    FormatC(sHex, sizeof sHex, "%04X", static_cast<unsigned>(dwAddress));
    uint32_t dwValue = 0;
    for (const char* p = sHex; *p >= '0' && *p <= '9'; ++p) dwValue = dwValue * 10 + static_cast<uint32_t>(*p - '0');
    return dwValue;
}

int WriteWord(LOCAL_PORT_STRUCT* pPort, int nStation, uint16_t wAddress, double dValue, const char* sKind,
              uint16_t wMode) {
    SATEC_PRIVATE_STRUCT* pPriv = SatecPrivate(pPort);
    const SatecWriteCommand* pCmd = FindWriteCommand(sKind);
    if (pCmd == nullptr) {
        PlcScanSetErrorString(pPort, "%s",
                              "Write Command Error. Command = ALARM, ASR, CLEAR, COMM, DEFINE, \nDI, DIRECT, MAP, "
                              "OPTION, PULSE, RELAY, RESET, RTC, SETUP, VARIABLE.");
        return PROTOCOL_ERROR;
    }
    WriteArgs args {nStation, wAddress, dValue, wMode, pPriv->bModbus != 0};
    int nResult = pCmd->Check != nullptr ? pCmd->Check(pPort, args) : 0;
    if (nResult == 0) nResult = BuildWriteRequest(pPort, *pCmd, args);
    if (nResult != 0) return nResult;

    TimeOutClass timer;
    pPriv->bLenKnown = 0;
    StartExchange(pPort, args.bModbus ? MODBUS_ACK_LEN : ASCII_HEADER_NEED, EXCHANGE_CLEAR, &timer);
    if (!pCmd->bAnswered) {
        Sleep(RESET_WAIT_MS);
        return PROTOCOL_DONE;
    }

    nResult = CollectReply(pPort, args.bModbus ? RecvModbusReply : RecvAsciiReply, timer, pPort->nMaxTimeOutWrite,
                           RecvWait::Poll);
    if (nResult != FRAME_COMPLETE) return nResult;
    nResult = args.bModbus ? CheckModbusReply(pPort, nStation) : CheckAsciiReply(pPort, nStation);
    return nResult != 0 ? nResult : PROTOCOL_DONE;
}
