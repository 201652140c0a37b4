#include "GmpcKinds.h"

#include <strings.h>

#include "GmpcDecode.h"
#include "GmpcFrame.h"
#include "GmpcModules.h"
#include "GmpcRequest.h"
#include "GmpcWrite.h"

namespace {

// One row per kind text.  The device modules (WDC3000, PAM2200F, PAM2200T,
// GIMAC4, PAM115N, PAM115FI, DPR, GIMAC2P) each add a row here naming the
// functions of their own file: makeXxxSendData, checkXxxErrorCode (also as the
// write acknowledgement's check where the device reports errors to writes),
// the echo check (EchoParametersStationCommand for the modules whose requests
// carry two parameter bytes), ReadXxxData, ProtocolWriteXxx and, for DPR and
// WDC3000, their word write with bDecimalAddress set.
//
// "CB", "CBON", "CBOFF" and "GIPAM2" are write kinds; a scan method naming
// them reads like "GIPAM".
constexpr GMPC_KIND kKinds[] = {
    // text      request             error check   ack check  echo                 layouts           decoder  bit write               word write             decimal
    {"GIPAM",    makeGipamSendData,  nullptr,      nullptr,   EchoStationCommand,  &kGipamLayouts,   nullptr, nullptr,                nullptr,               false},
    {"uRTU",     makeUrtuSendData,   nullptr,      nullptr,   EchoStationCommand,  &kUrtuLayouts,    nullptr, nullptr,                nullptr,               false},
    {"uRTU2",    makeGipamSendData,  nullptr,      nullptr,   EchoStationCommand,  &kUrtu2Layouts,   nullptr, ProtocolWriteBituRtu2,  nullptr,               false},
    {"GIMAC3",   makeGimac3SendData, nullptr,      nullptr,   EchoStationCommand,  &kGimac3Layouts,  nullptr, ProtocolWriteGiMac3,    ProtocolWriteWordGiMac3, false},
    {"IMC2",     makeImc2SendData,   nullptr,      nullptr,   EchoStationCommand,  &kImc2Layouts,    nullptr, ProtocolWriteImc2,      WriteWordImc2,         true},
    {"PAM2000",  makePam2000SendData, checkGipam2000ErrorCode, nullptr, EchoStationCommand, &kPam2000Layouts, nullptr, ProtocolWritePam2000, nullptr,         false},
    {"CB",       makeGipamSendData,  nullptr,      nullptr,   EchoStationCommand,  &kGipamLayouts,   nullptr, WriteBitCB,             nullptr,               false},
    {"CBON",     makeGipamSendData,  nullptr,      nullptr,   EchoStationCommand,  &kGipamLayouts,   nullptr, WriteBitCBOn,           nullptr,               false},
    {"CBOFF",    makeGipamSendData,  nullptr,      nullptr,   EchoStationCommand,  &kGipamLayouts,   nullptr, WriteBitCBOff,          nullptr,               false},
    {"GIPAM2",   makeGipamSendData,  nullptr,      nullptr,   EchoStationCommand,  &kGipamLayouts,   nullptr, WriteBitGipam2,         nullptr,               false},
    // The device modules, each in a file of its own.  The DPR and the WDC 3000
    // answer writes with the GIPAM-2000 error report (no ack check of their own).
    {"WDC3000",  makeWdc3000SendData,    nullptr,                  nullptr,                  EchoWdc3000,
     &kWdc3000Layouts,    nullptr, ProtocolWriteWdc3000,    ProtocolWriteWordWdc3000, true},
    {"PAM2200F", makePam2200FSendData,   checkGipam2200ErrorCode,  checkGipam2200ErrorCode,  EchoParametersStationCommand,
     &kPam2200FLayouts,   nullptr, ProtocolWritePam2200F,   nullptr,                  false},
    {"PAM2200T", makePam2200TSendData,   checkGipam2200ErrorCode,  checkGipam2200ErrorCode,  EchoParametersStationCommand,
     &kPam2200TLayouts,   nullptr, ProtocolWritePam2200T,   nullptr,                  false},
    {"GIMAC4",   makeGimac4SendData,     checkGimac4ErrorCode,     checkGimac4ErrorCode,     EchoParametersStationCommand,
     &kGimac4Layouts,     nullptr, ProtocolWriteGimac4,     nullptr,                  false},
    {"PAM115N",  makePam115NSendData,    checkGipam115NErrorCode,  checkGipam115NErrorCode,  EchoStationCommand,
     &kPam115NLayouts,    nullptr, WriteBitPam115N,         nullptr,                  false},
    {"PAM115FI", makePam115FISendData,   checkGipam115FIErrorCode, checkGipam115FIErrorCode, EchoStationCommand,
     &kPam115FILayouts,   nullptr, ProtocolWritePam115FI,   nullptr,                  false},
    {"DPR",      makeDPR1SendData,       checkDPR1ErrorCode,       nullptr,                  EchoDPR1,
     &kDPR1Layouts,       nullptr, nullptr,                 ProtocolWriteWordDPR,     true},
    {"GIMAC2P",  makeGimac2PlusSendData, checkGimac2PlusErrorCode, checkGimac2PlusErrorCode, EchoParametersStationCommand,
     &kGimac2PlusLayouts, nullptr, ProtocolWriteGimac2Plus, nullptr,                  false},
};

}  // namespace

const GMPC_KIND& FindGmpcKind(const char* sKind) {
    if (sKind != nullptr)
        for (const GMPC_KIND& kind : kKinds)
            if (strcasecmp(sKind, kind.sKind) == 0) return kind;
    return kKinds[0];
}

bool EchoStationCommand(LOCAL_PORT_STRUCT* pPort, const SCAN_METHOD_STRUCT* pMethod) {
    ReplyView reply = ReceivedReply(pPort);
    return reply.At(2) == static_cast<uint8_t>(pMethod->wStation) &&
           (reply.At(GMPC_COMMAND_POS) & 0x0F) == (pPort->sendBuf[GMPC_COMMAND_POS] & 0x0F);
}

bool EchoParameters(LOCAL_PORT_STRUCT* pPort, const SCAN_METHOD_STRUCT*) {
    ReplyView reply = ReceivedReply(pPort);
    return reply.At(5) == pPort->sendBuf[5] && reply.At(6) == pPort->sendBuf[6];
}

bool EchoParametersStationCommand(LOCAL_PORT_STRUCT* pPort, const SCAN_METHOD_STRUCT* pMethod) {
    return EchoParameters(pPort, pMethod) && EchoStationCommand(pPort, pMethod);
}
