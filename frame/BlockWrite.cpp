// The refusal of block writes by a protocol that has none.
#include <cstdint>

#include "dll_lib.h"

namespace {

struct BlockTypeRow {
    uint8_t cType;
    const char* sName;
};

constexpr BlockTypeRow kBlockTypes[] = {
    {VX_BLOCK_BYTE, "byte"},   {VX_BLOCK_USHORT, "ushort"}, {VX_BLOCK_UINT, "uint"},
    {VX_BLOCK_ULONG, "ulong"}, {VX_BLOCK_FLOAT, "float"},   {VX_BLOCK_DOUBLE, "double"},
    {VX_BLOCK_STRING, "string"},
};

}  // namespace

const char* BlockTypeName(uint8_t cBlockType) {
    for (const BlockTypeRow& row : kBlockTypes)
        if (row.cType == cBlockType) return row.sName;
    return "unknown type";
}

int RefuseBlockWrite(LOCAL_PORT_STRUCT* pPort, int16_t nBlockSize, uint8_t cBlockType) {
    PlcScanSetErrorString(pPort, "This protocol is not supported BLOCK Write. (block_size=%d, block_type=%d(%s))",
                          static_cast<int>(nBlockSize), static_cast<int>(cBlockType), BlockTypeName(cBlockType));
    return PROTOCOL_ERROR;
}
