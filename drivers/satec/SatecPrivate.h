// Per-port state of the SATEC RPT091 driver, reached through pDriverData.
#pragma once

#include <cstdint>
#include <vector>

#include "SatecForm.h"
#include "SatecKinds.h"
#include "dll_lib.h"

struct SATEC_PRIVATE_STRUCT {
    int32_t bLenKnown;  // ASCII form: the reply length has been taken from its header
    uint8_t bModbus;    // 1 = Modbus RTU, 0 = the meter's ASCII protocol
    const SATEC_FORM* pForm;
    // The read kind of each scan method, looked up once when the port starts.
    std::vector<const SatecKind*> readKinds;
};

inline SATEC_PRIVATE_STRUCT* SatecPrivate(LOCAL_PORT_STRUCT* pPort) {
    return static_cast<SATEC_PRIVATE_STRUCT*>(pPort->pDriverData);
}
