#include "GmpcKinds.h"

#include <strings.h>

#include "GmpcDecode.h"
#include "GmpcFrame.h"
#include "GmpcModule.h"
#include "GmpcRequest.h"
#include "GmpcWrite.h"

namespace {

using namespace gmpc_rows;

// The GIPAM-2000 report: ID 3 by the first set bit of the code, from the top.
constexpr MODULE_REPORT_BIT kGipam2000Id3[] = {
    {1u << 15, "%s Shared Memory Access Error. Error ID = %02X, ErrorCode = %04X"},
    {1u << 14, "%s Shared Memory Write Error. Error ID = %02X, ErrorCode = %04X"},
    {1u << 10, "%s Remote/Local Error. Error ID = %02X, ErrorCode = %04X"},
    {1u << 9, "%s Command Not Executed. Error ID = %02X, ErrorCode = %04X"},
    {1u << 8, "%s Host Transfer Error. Error ID = %02X, ErrorCode = %04X"},
    {1u << 6, "%s Invalid Fault Information Request Method. Error ID = %02X, ErrorCode = %04X"},
    {1u << 5, "%s Select Timeout. Error. ID = %02X, ErrorCode = %04X"},
    {1u << 4, "%s Waveform Read Error 2. Error. ID = %02X, ErrorCode = %04X"},
    {1u << 3, "%s Waveform Read Error 1. Error. ID = %02X, ErrorCode = %04X"},
    {1u << 2, "%s Pre/Pose Wave Cycle Set Error. Error ID = %02X, ErrorCode = %04X"},
    {1u << 1, "%s Illegal Command. Error ID = %02X, ErrorCode = %04X"},
    {1u << 0, "%s Invalid Time. Error ID = %02X, ErrorCode = %04X"},
};

}  // namespace

constexpr MODULE_ERROR_TABLE kGipam2000Errors {
    .sDevice = "GIPAM-2000",
    .id3 = kGipam2000Id3,
    .bLowByteOnly = false,
    .nResult = PROTOCOL_ERROR,
    .nPairs = 1,
};

// The device modules, each a record in a file of its own.
extern const GMPC_MODULE kWdc3000Module;
extern const GMPC_MODULE kPam2200FModule;
extern const GMPC_MODULE kPam2200TModule;
extern const GMPC_MODULE kGimac4Module;
extern const GMPC_MODULE kPam115NModule;
extern const GMPC_MODULE kPam115FIModule;
extern const GMPC_MODULE kDprModule;
extern const GMPC_MODULE kGimac2PlusModule;

namespace {

// The kinds the read cycle serves itself: their request builders
// (GmpcRequest.cpp), layouts (GmpcLayouts.cpp) and writes (GmpcWriteBit.cpp,
// GmpcWriteWord.cpp).  "CB", "CBON", "CBOFF" and "GIPAM2" are write kinds; a
// scan method naming them reads like "GIPAM".
constexpr GMPC_MODULE GipamWith(WriteBitFn WriteBit) {
    // The requests stay empty on purpose: BuildModuleSendData calls makeSendData only then, and
    // rows given here would take precedence over it.
    return {.requests = {},
            .makeSendData = makeGipamSendData,
            .pReadErrors = nullptr,
            .pAckErrors = nullptr,
            .checkEcho = EchoStationCommand,
            .pLayouts = &kGipamLayouts,
            .WriteBit = WriteBit,
            .WriteWord = nullptr,
            .bDecimalAddress = false};
}

// Leaves both writes null, which the fallback for unknown texts depends on.
constexpr GMPC_MODULE kGipam = GipamWith(nullptr);
constexpr GMPC_MODULE kCB = GipamWith(WriteBitCB);
constexpr GMPC_MODULE kCBOn = GipamWith(WriteBitCBOn);
constexpr GMPC_MODULE kCBOff = GipamWith(WriteBitCBOff);
constexpr GMPC_MODULE kGipam2 = GipamWith(WriteBitGipam2);

// Has its own request builder and layouts but neither write, so this kind can only be read.
constexpr GMPC_MODULE kUrtu {
    .requests = {},
    .makeSendData = makeUrtuSendData,
    .pReadErrors = nullptr,
    .pAckErrors = nullptr,
    .checkEcho = EchoStationCommand,
    .pLayouts = &kUrtuLayouts,
    .WriteBit = nullptr,
    .WriteWord = nullptr,
    .bDecimalAddress = false,
};
// Shares the request builder of the GIPAM records but not their layouts; its layout table also
// brings a check for the device's error reply.
constexpr GMPC_MODULE kUrtu2 {
    .requests = {},
    .makeSendData = makeGipamSendData,
    .pReadErrors = nullptr,
    .pAckErrors = nullptr,
    .checkEcho = EchoStationCommand,
    .pLayouts = &kUrtu2Layouts,
    .WriteBit = ProtocolWriteBituRtu2,
    .WriteWord = nullptr,
    .bDecimalAddress = false,
};
// Its layouts select on a byte of the reply, while the other records in this file use tables that
// select on the method's Extra2.
constexpr GMPC_MODULE kGimac3 {
    .requests = {},
    .makeSendData = makeGimac3SendData,
    .pReadErrors = nullptr,
    .pAckErrors = nullptr,
    .checkEcho = EchoStationCommand,
    .pLayouts = &kGimac3Layouts,
    .WriteBit = ProtocolWriteGiMac3,
    .WriteWord = ProtocolWriteWordGiMac3,
    .bDecimalAddress = false,
};
// The one record in this file that sets bDecimalAddress, so an address given to its word write is
// read differently from one given to GIMAC3.
constexpr GMPC_MODULE kImc2 {
    .requests = {},
    .makeSendData = makeImc2SendData,
    .pReadErrors = nullptr,
    .pAckErrors = nullptr,
    .checkEcho = EchoStationCommand,
    .pLayouts = &kImc2Layouts,
    .WriteBit = ProtocolWriteImc2,
    .WriteWord = WriteWordImc2,
    .bDecimalAddress = true,
};
// The one record in this file with pReadErrors, so its read replies are also tested for a device
// error report. The acknowledgement check ends up at the same table through the null pAckErrors.
constexpr GMPC_MODULE kPam2000 {
    .requests = {},
    .makeSendData = makePam2000SendData,
    .pReadErrors = &kGipam2000Errors,
    .pAckErrors = nullptr,
    .checkEcho = EchoStationCommand,
    .pLayouts = &kPam2000Layouts,
    .WriteBit = ProtocolWritePam2000,
    .WriteWord = nullptr,
    .bDecimalAddress = false,
};

// The GIPAM row must stay first, because FindGmpcKind returns element 0 when nothing matches. The
// order of the others is free: whole texts are compared, so "CB" does not catch "CBON". A new kind
// needs a row here besides its record.
constexpr GMPC_KIND kKinds[] = {
    {"GIPAM", &kGipam},
    {"uRTU", &kUrtu},
    {"uRTU2", &kUrtu2},
    {"GIMAC3", &kGimac3},
    {"IMC2", &kImc2},
    {"PAM2000", &kPam2000},
    {"CB", &kCB},
    {"CBON", &kCBOn},
    {"CBOFF", &kCBOff},
    {"GIPAM2", &kGipam2},
    {"WDC3000", &kWdc3000Module},
    {"PAM2200F", &kPam2200FModule},
    {"PAM2200T", &kPam2200TModule},
    {"GIMAC4", &kGimac4Module},
    {"PAM115N", &kPam115NModule},
    {"PAM115FI", &kPam115FIModule},
    {"DPR", &kDprModule},
    {"GIMAC2P", &kGimac2PlusModule},
};

}  // namespace

// A null text skips the comparison and gets the fallback row, so callers always receive a valid
// reference into the constant table. Callers that must tell an unknown text from "GIPAM" have to
// compare the text themselves.
const GMPC_KIND& FindGmpcKind(const char* sKind) {
    if (sKind != nullptr)
        for (const GMPC_KIND& kind : kKinds)
            if (strcasecmp(sKind, kind.sKind) == 0) return kind;
    return kKinds[0];
}

// The frame carries one station byte, so wStation is cut to its low byte first: station 257
// accepts a reply from 1.
bool EchoStationCommand(LOCAL_PORT_STRUCT* pPort, const SCAN_METHOD_STRUCT* pMethod) {
    ReplyView reply = ReceivedReply(pPort);
    return reply.At(2) == static_cast<uint8_t>(pMethod->wStation) &&
           (reply.At(GMPC_COMMAND_POS) & 0x0F) == (pPort->sendBuf[GMPC_COMMAND_POS] & 0x0F);
}

// Both requests and replies must reach byte 6 for this comparison to mean anything, so it suits
// requests with two parameter bytes.
bool EchoParameters(LOCAL_PORT_STRUCT* pPort, const SCAN_METHOD_STRUCT*) {
    ReplyView reply = ReceivedReply(pPort);
    return reply.At(5) == pPort->sendBuf[5] && reply.At(6) == pPort->sendBuf[6];
}

bool EchoParametersStationCommand(LOCAL_PORT_STRUCT* pPort, const SCAN_METHOD_STRUCT* pMethod) {
    return EchoParameters(pPort, pMethod) && EchoStationCommand(pPort, pMethod);
}
