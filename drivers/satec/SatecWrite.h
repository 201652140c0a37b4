// Operator writes: one request per call in the port's protocol form, with its
// acknowledgement awaited inside the call.
#pragma once

#include <cstdint>

#include "dll_lib.h"

// The address written as at least four hex digits and read back as a decimal
// number, up to the first character that is not a decimal digit (0010h -> 10).
uint32_t DecimalReading(uint32_t dwAddress);

// Builds, sends and acknowledges one write.  Results: 1, 1000, 1001, 2003, 2006.
int WriteWord(LOCAL_PORT_STRUCT* pPort, int nStation, uint16_t wAddress, double dValue, const char* sKind,
              uint16_t wMode);
