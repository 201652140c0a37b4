// Per-port state of the SATEC RPT091 driver, reached through pDriverData.
#pragma once

#include "Driver.h"
#include "SatecForm.h"
#include "SatecKinds.h"

struct SATEC_PRIVATE_STRUCT {
    const SATEC_FORM* pForm;  // Modbus RTU or the meter's ASCII protocol
};

inline SATEC_PRIVATE_STRUCT* SatecPrivate(LOCAL_PORT_STRUCT* pPort) { return StateOf<SATEC_PRIVATE_STRUCT>(pPort); }
