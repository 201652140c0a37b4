#include "Jc2302Write.h"

#include <cstring>

#include "Jc2302Frame.h"
#include "LinuxLib.h"

namespace {

constexpr uint8_t BYTE_ARRAY = 1;

// Sends the request in sendBuf and awaits the answer, accepted by the kind's rule.
int Exchange(LOCAL_PORT_STRUCT* pPort, JC2302_PRIVATE_STRUCT* pPriv, const JcWriteKind& kind, uint8_t cStation) {
    pPriv->pAccept = &kind.accept;
    int nResult = SendAndAwait(pPort, REQUEST_RECV_NEED, 0, Jc2302WriteWait(pPort, pPriv));
    if (nResult != FRAME_COMPLETE) return nResult;
    return checkRecvCodeErrorSize(pPort, cStation);
}

// The address and value limits of the kind: 0, or 2007 with the kind's refusal.
int CheckLimits(LOCAL_PORT_STRUCT* pPort, const JcWriteKind& kind, const JcWriteArgs& args) {
    if (kind.nMaxAddress >= 0 && args.dwAddress > static_cast<uint32_t>(kind.nMaxAddress)) {
        PlcScanSetErrorString(pPort, "%s Control Write Address Input Error. Address = 0 ~ %d", kind.sLabel,
                              static_cast<int>(kind.nMaxAddress));
        return PROTOCOL_ERROR2;
    }
    int64_t nValue = TruncToInt64(args.dValue);
    if (kind.nMaxValue >= 0 && (nValue < 0 || nValue > kind.nMaxValue)) {
        PlcScanSetErrorString(pPort, "%s Control Write Value Input Error. %s Value = 0 ~ %d", kind.sLabel, kind.sLabel,
                              static_cast<int>(kind.nMaxValue));
        return PROTOCOL_ERROR2;
    }
    return 0;
}

}  // namespace

int WriteWord(LOCAL_PORT_STRUCT* pPort, int nStation, uint32_t dwAddress, double dValue, const char* sKind) {
    JC2302_PRIVATE_STRUCT* pPriv = Jc2302Private(pPort);
    const JcWriteKind* pKind = getWriteCommand(*pPriv->pForm, sKind, false);
    if (pKind == nullptr) {
        char sText[ERROR_TEXT_SIZE];
        WriteCommandText(*pPriv->pForm, sText, sizeof sText);
        PlcScanSetErrorString(pPort, "%s", sText);
        return PROTOCOL_ERROR2;
    }
    JcWriteArgs args {dwAddress, dValue};
    int nResult = CheckLimits(pPort, *pKind, args);
    if (nResult != 0) return nResult;
    uint8_t data[MOTION_VALUES];
    int nData = pKind->Data(args, data);
    uint8_t cStation = static_cast<uint8_t>(nStation);
    BuildRequest(pPort, cStation, pKind->cCommand, data, nData);
    return Exchange(pPort, pPriv, *pKind, cStation);
}

int showBlockWriteError(LOCAL_PORT_STRUCT* pPort, int16_t nBlockSize, uint8_t cBlockType) {
    PlcScanSetErrorString(pPort,
                          "Please input proper array type of array size for BLOCK Write. (block_size=%d, "
                          "block_type=%d(%s))",
                          static_cast<int>(nBlockSize), static_cast<int>(cBlockType), BlockTypeName(cBlockType));
    return PROTOCOL_ERROR;
}

int WriteMotionBlock(LOCAL_PORT_STRUCT* pPort, int nStation, const uint8_t* pData, int16_t nBlockSize,
                     uint8_t cBlockType, const char* sKind) {
    JC2302_PRIVATE_STRUCT* pPriv = Jc2302Private(pPort);
    if (cBlockType != BYTE_ARRAY) return showBlockWriteError(pPort, nBlockSize, cBlockType);
    const JcWriteKind* pKind = getWriteCommand(*pPriv->pForm, sKind, true);
    if (pKind == nullptr) {
        PlcScanSetErrorString(pPort, "%s", "Block write command error. Write command = MOTION.");
        return PROTOCOL_ERROR;
    }
    // A host that hands no array has no values to send.
    if (nBlockSize < MOTION_VALUES || pData == nullptr) {
        PlcScanSetErrorString(pPort, "%s", "Please input 64 writing data for Block Write.");
        return PROTOCOL_ERROR;
    }
    pPriv->nBlockCount = nBlockSize < BLOCK_STORE_SIZE ? nBlockSize : BLOCK_STORE_SIZE;
    memcpy(pPriv->blockData, pData, static_cast<size_t>(pPriv->nBlockCount));
    uint8_t cStation = static_cast<uint8_t>(nStation);
    BuildRequest(pPort, cStation, pKind->cCommand, pPriv->blockData, MOTION_VALUES);
    return Exchange(pPort, pPriv, *pKind, cStation);
}
