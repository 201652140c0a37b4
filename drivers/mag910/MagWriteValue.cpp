#include "MagWriteValue.h"

#include <cmath>
#include <cstring>

#include "CommaBlockString.h"
#include "LinuxLib.h"
#include "MagTables.h"

namespace {

constexpr int UNIT_ROOM = 6;  // a unit text is cut to at most five characters

// A value the text of the write cannot carry is refused before anything is sent.
int RefuseValue(LOCAL_PORT_STRUCT* pPort, const MAG910_COMMAND& cmd, double dValue, const char* sWhy) {
    char sValue[64];
    FormatC(sValue, sizeof sValue, "%.17g", dValue);
    PlcScanSetErrorString(pPort, "Write Value Error. %s value = %s %s", cmd.sEntry, sValue, sWhy);
    return PROTOCOL_ERROR;
}

}  // namespace

int ValueFixed6(LOCAL_PORT_STRUCT* pPort, const MAG910_COMMAND& cmd, const char*, double dValue, char* sOut,
                size_t nRoom) {
    if (!std::isfinite(dValue)) return RefuseValue(pPort, cmd, dValue, "is not a number.");
    int n = FormatC(sOut, nRoom, "%8.6f", dValue);
    if (n < 0 || static_cast<size_t>(n) >= nRoom) {
        sOut[0] = '\0';
        return RefuseValue(pPort, cmd, dValue, "is too long for the request.");
    }
    return 0;
}

int ValueInteger(LOCAL_PORT_STRUCT* pPort, const MAG910_COMMAND& cmd, const char*, double dValue, char* sOut,
                 size_t nRoom) {
    // The value goes out as a 32-bit integer, truncated toward zero.
    if (!(dValue > -2147483649.0 && dValue < 2147483648.0))
        return RefuseValue(pPort, cmd, dValue, "is out of range -2147483648 ~ 2147483647.");
    FormatC(sOut, nRoom, "%1d", static_cast<int>(dValue));
    return 0;
}

// The unit is the second "."-separated field of the kind text (FFU.m3/h sends m3/h).
int ValueUnit(LOCAL_PORT_STRUCT*, const MAG910_COMMAND&, const char* sKind, double, char* sOut, size_t nRoom) {
    CommaBlockString fields(sKind);
    fields.cSeparator = '.';
    fields.Skip();
    char sUnit[UNIT_ROOM];
    fields.GetString(sUnit, sizeof sUnit);
    FormatC(sOut, nRoom, "%s", sUnit);
    return 0;
}

// The meter's clock and calendar are set from the host's local time; the value is not used.
int ValueTime(LOCAL_PORT_STRUCT*, const MAG910_COMMAND&, const char*, double, char* sOut, size_t nRoom) {
    SYSTEMTIME now {};
    GetLocalTime(&now);
    FormatC(sOut, nRoom, "%02d:%02d:%02d", now.wHour, now.wMinute, now.wSecond);
    return 0;
}

int ValueDate(LOCAL_PORT_STRUCT*, const MAG910_COMMAND&, const char*, double, char* sOut, size_t nRoom) {
    SYSTEMTIME now {};
    GetLocalTime(&now);
    FormatC(sOut, nRoom, "%02d.%02d.%04d", now.wDay, now.wMonth, now.wYear);
    return 0;
}

int ValueNone(LOCAL_PORT_STRUCT*, const MAG910_COMMAND&, const char*, double, char* sOut, size_t nRoom) {
    if (nRoom > 0) sOut[0] = '\0';
    return 0;
}
