// Per-port state of the SATEC RPT091 driver, reached through pDriverData.
#pragma once

#include "Driver.h"
#include "SatecForm.h"
#include "SatecKinds.h"

struct SATEC_PRIVATE_STRUCT {
    const SATEC_FORM* pForm;  // Modbus RTU or the meter's ASCII protocol
    // The read kind of each scan method, resolved whenever the table changes.
    METHOD_KINDS<SatecKind, FindReadKind> readKinds;
};

inline SATEC_PRIVATE_STRUCT* SatecPrivate(LOCAL_PORT_STRUCT* pPort) { return StateOf<SATEC_PRIVATE_STRUCT>(pPort); }
