// Method-typed stores: the scan method's cValueType (taken as an unsigned byte)
// chooses the host buffer; 0 and every value above 5 is the WORD buffer.
#include <cmath>
#include <cstdio>
#include <limits>

#include "LinuxLib.h"
#include "dll_lib.h"

namespace {

enum ValueType : uint8_t {
    TYPE_WORD = VX_BUFFER_WORD,
    TYPE_FLOAT = VX_BUFFER_FLOAT,
    TYPE_DWORD = VX_BUFFER_DWORD,
    TYPE_STRING = VX_BUFFER_STRING,
    TYPE_DOUBLE = VX_BUFFER_DOUBLE,
    TYPE_INT64 = VX_BUFFER_INT64
};

uint8_t TypeOf(const SCAN_METHOD_STRUCT* pMethod) { return static_cast<uint8_t>(MethodBuffer(pMethod)); }

int PokeFixedText(LOCAL_PORT_STRUCT* pPort, uint16_t wAddress, double dValue) {
    char sText[400];
    FormatC(sText, sizeof sText, "%f", dValue);
    return PokeSTRING(pPort, wAddress, sText);
}

}  // namespace

int MethodBuffer(const SCAN_METHOD_STRUCT* pMethod) {
    uint8_t t = pMethod != nullptr ? static_cast<uint8_t>(pMethod->cValueType) : 0;
    return t > TYPE_INT64 ? static_cast<int>(TYPE_WORD) : t;
}

int64_t TruncToInt64(double dValue) {
    if (std::isnan(dValue)) return 0;
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    if (dValue >= kLimit) return std::numeric_limits<int64_t>::max();
    if (dValue < -kLimit) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(dValue);
}

int PokeValue(LOCAL_PORT_STRUCT* pPort, const SCAN_METHOD_STRUCT* pMethod, uint16_t wAddress, const char* sText) {
    if (TypeOf(pMethod) != TYPE_STRING) return 0;
    return PokeSTRING(pPort, wAddress, sText);
}

int PokeValue(LOCAL_PORT_STRUCT* pPort, const SCAN_METHOD_STRUCT* pMethod, uint16_t wAddress, double dValue) {
    switch (TypeOf(pMethod)) {
        case TYPE_FLOAT: return PokeFLOAT(pPort, wAddress, static_cast<float>(dValue));
        case TYPE_DWORD: return PokeDWORD(pPort, wAddress, static_cast<uint32_t>(TruncToInt64(dValue)));
        case TYPE_STRING: return PokeFixedText(pPort, wAddress, dValue);
        case TYPE_DOUBLE: return PokeDOUBLE(pPort, wAddress, dValue);
        case TYPE_INT64: return PokeINT64(pPort, wAddress, TruncToInt64(dValue));
        default: return PokeWORD(pPort, wAddress, static_cast<uint16_t>(TruncToInt64(dValue)));
    }
}

int PokeValueInt64(LOCAL_PORT_STRUCT* pPort, const SCAN_METHOD_STRUCT* pMethod, uint16_t wAddress, int64_t nValue) {
    switch (TypeOf(pMethod)) {
        case TYPE_FLOAT: return PokeFLOAT(pPort, wAddress, static_cast<float>(nValue));
        case TYPE_DWORD: return PokeDWORD(pPort, wAddress, static_cast<uint32_t>(nValue));
        case TYPE_STRING: return PokeFixedText(pPort, wAddress, static_cast<double>(static_cast<float>(nValue)));
        case TYPE_DOUBLE: return PokeDOUBLE(pPort, wAddress, static_cast<double>(nValue));
        case TYPE_INT64: return PokeINT64(pPort, wAddress, nValue);
        default: return PokeWORD(pPort, wAddress, static_cast<uint16_t>(nValue));
    }
}
